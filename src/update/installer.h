#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/result.h"
#include "update/install_layout.h"
#include "update/release.h"

namespace velmora::update {

// How long a new program gets to answer --version.
inline constexpr std::chrono::seconds kVersionCheckTimeout{20};

// Puts a package in place in an install layout: unpacked into a staging folder inside the root,
// its program checked, then `current` swapped atomically with the old target kept as `previous`.
class Installer {
 public:
  explicit Installer(InstallLayout layout,
                     std::chrono::milliseconds check_timeout = kVersionCheckTimeout)
      : layout_(std::move(layout)), check_timeout_(check_timeout) {}

  // The program to start after the swap (<root>/current/bin/<program>). A refusal leaves the
  // tree as it was.
  Result<std::filesystem::path> install(std::string_view package, std::string_view version);
  // Undoes the last install: `current` and `previous` point where they did, its folder goes.
  Result<void> roll_back();

 private:
  struct Swap {
    std::filesystem::path version_dir;
    std::filesystem::path old_current;  // the link's text
    std::optional<std::filesystem::path> old_previous;
  };

  InstallLayout layout_;
  std::chrono::milliseconds check_timeout_;
  std::optional<Swap> swap_;
};

// Runs `program --version`; it must end well within `timeout` and name `version` (a leading "v"
// ignored) as the last word of its first line.
Result<void> check_new_program(const std::filesystem::path& program, std::string_view version,
                               std::chrono::milliseconds timeout);

// The whole install for the gate, in `layout`: install, then restart into the new program through
// the shell. Returns only on failure, after rolling back, with the failure's text.
std::string install_and_restart(App& app, const PendingUpdate& update, const InstallLayout& layout);

}  // namespace velmora::update
