#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/result.h"

// Where an installed copy lives, per user:
//   <root>/versions/<version>/bin/<program>   one folder per installed version
//   <root>/current  -> versions/<version>     the version that runs, swapped atomically
//   <root>/previous -> versions/<version>     the one before it, kept
//   <root>/<program>-launcher                 starts current, and goes back to previous when a
//                                             new version fails to start; installed once, never
//                                             replaced by an update
namespace velmora::update {

struct InstallLayout {
  std::filesystem::path root;

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path previous() const { return root / "previous"; }
  std::filesystem::path launcher() const;
};

// The program inside a version folder (or any application folder).
std::filesystem::path program_in(const std::filesystem::path& app_folder);

// The version a link of the layout points at ("versions/0.3.1" gives "0.3.1"), when it is one.
std::optional<std::string> linked_version(const std::filesystem::path& link);

// Points `link` at `target` atomically: a new link beside it renamed over it.
Result<void> point_link(const std::filesystem::path& link, const std::filesystem::path& target);

// The layout that holds `program` (the running program's resolved path), or the Polish text
// saying that this copy cannot update itself.
Result<InstallLayout> locate_install_layout(const std::filesystem::path& program);

// The running program's resolved path.
Result<std::filesystem::path> running_program();

// The layout that holds the running program, or the Polish text saying that this copy cannot
// update itself.
Result<InstallLayout> locate_running_install();

}  // namespace velmora::update
