#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "update/install_layout.h"
#include "update/persisted.h"

// The launcher: the program that the menu and autostart entries run and that an install restarts
// through. A new version confirms in update.json that it has run a minute with its threads up; a
// version that has not confirmed is started and watched, and after two failed starts in a row
// the launcher goes back to `previous` and records why. It lives outside the version folders, so
// a broken version cannot take it down.
namespace velmora::update {

inline constexpr int kFailedStartsBeforeFallback = 2;

struct LaunchChoice {
  enum class Kind {
    Run,        // start current in place of the launcher: confirmed, or nothing to go back to
    Supervise,  // start current as a child and watch how its start ends
    FallBack,   // current failed its starts: go back to previous first
  };
  Kind kind = Kind::Run;
  std::string version;   // current's
  std::string previous;  // previous's, when there is one to go back to
};

// What a start does, from the links of the layout and the record of starts.
Result<LaunchChoice> choose_launch(const InstallLayout& layout, const Persisted& state);

// Points current at previous, removes previous (a second failure never goes back and forth) and
// records the version given up with the reason of its last failed start.
Result<void> fall_back(const InstallLayout& layout, const std::filesystem::path& state_file,
                       const LaunchChoice& choice);

// Counts a failed start of `version` (a start of another version starts the count afresh).
void record_failed_start(const std::filesystem::path& state_file, const std::string& version,
                         const std::string& reason);

// The launcher's whole run with the program's arguments. `state_file` is update.json, absent
// when the configuration folder is unknown (current then just runs). Answers the launcher's exit
// status, or does not return when the program takes the launcher's place.
int run_launcher(const InstallLayout& layout,
                 const std::optional<std::filesystem::path>& state_file,
                 const std::vector<std::string>& arguments);

}  // namespace velmora::update
