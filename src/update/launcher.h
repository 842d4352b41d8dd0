#pragma once

#include <chrono>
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
// the launcher goes back to `previous` and records why. The failed starts it saw itself count
// too, so it goes back even when update.json cannot be saved. It lives outside the version
// folders, so a broken version cannot take it down.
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
  std::string reason;    // how current's last failed start ended, when going back
};

// A version whose start failed is started again only after a pause, so that a cause that passes
// (a desktop not up yet at log-in) is not taken for a broken release and no fault burns a
// processor; each further failed start of it doubles the pause, up to the longest.
inline constexpr std::chrono::milliseconds kFirstRestartPause{3000};
inline constexpr std::chrono::milliseconds kLongestRestartPause{60000};
// In test builds only: the first pause in milliseconds, so that tests need not wait it out.
inline constexpr const char* kRestartPauseVariable = "VEVUDIZIZU_LAUNCHER_PAUSE_MS";

// The pause before the start that follows `failures` failed starts of one version.
std::chrono::milliseconds restart_pause(int64_t failures, std::chrono::milliseconds first);

// What a start does, from the links of the layout and the record of starts.
Result<LaunchChoice> choose_launch(const InstallLayout& layout, const Persisted& state);

// Points current at previous and removes previous (a second failure never goes back and forth).
Result<void> fall_back(const InstallLayout& layout, const LaunchChoice& choice);

// Records the version given up with the reason of its last failed start.
Result<void> record_given_up(const std::filesystem::path& state_file, const LaunchChoice& choice);

// Counts a failed start of `version` (a start of another version starts the count afresh).
Result<void> record_failed_start(const std::filesystem::path& state_file,
                                 const std::string& version, const std::string& reason);

// The launcher's whole run with the program's arguments. `state_file` is update.json, absent
// when the configuration folder is unknown (current then just runs). Answers the launcher's exit
// status, or does not return when the program takes the launcher's place.
int run_launcher(const InstallLayout& layout,
                 const std::optional<std::filesystem::path>& state_file,
                 const std::vector<std::string>& arguments,
                 std::chrono::milliseconds first_pause = kFirstRestartPause);

}  // namespace velmora::update
