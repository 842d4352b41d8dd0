/*
 * Makes a unique directory under the system temp path with mkdtemp, throwing if that fails, and
 * deletes the whole tree on destruction, ignoring errors.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <string>

namespace velmora::test_support {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vv-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace velmora::test_support
