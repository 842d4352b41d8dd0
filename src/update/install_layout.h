#pragma once

#include <filesystem>

#include "common/result.h"

// Where an installed copy lives, per user:
//   <root>/versions/<version>/bin/<program>   one folder per installed version
//   <root>/current  -> versions/<version>     the version that runs, swapped atomically
//   <root>/previous -> versions/<version>     the one before it, kept
namespace velmora::update {

struct InstallLayout {
  std::filesystem::path root;

  std::filesystem::path versions() const { return root / "versions"; }
  std::filesystem::path current() const { return root / "current"; }
  std::filesystem::path previous() const { return root / "previous"; }
};

// The program inside a version folder (or any application folder).
std::filesystem::path program_in(const std::filesystem::path& app_folder);

// The layout that holds `program` (the running program's resolved path), or the Polish text
// saying that this copy cannot update itself.
Result<InstallLayout> locate_install_layout(const std::filesystem::path& program);

// The running program's resolved path.
Result<std::filesystem::path> running_program();

}  // namespace velmora::update
