#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace velmora::test_support {

// The client library that tests load: Debian's, found by the system's library search. With a
// file path as the database string it runs the engine inside the test process (no server).
inline constexpr const char* kTestFbClient = "libfbclient.so.2";

// Points the embedded engine at a lock folder of the tests' own; call before the first attach.
void use_embedded_firebird();

// A database file built by isql-fb from a SQL script (the CREATE DATABASE with the WIN1250
// default character set is added in front; the script is read as UTF-8), copied for one test.
// The built file is kept per script and shared between test processes; each test gets its own
// copy because the embedded engine lets one process hold a file.
class FirebirdDatabase {
 public:
  explicit FirebirdDatabase(std::string_view script);
  const std::filesystem::path& path() const { return path_; }

 private:
  TempDir dir_;
  std::filesystem::path path_;
};

// Reads a file of tests/<area>/fixtures.
std::string read_fixture(const std::filesystem::path& path);

}  // namespace velmora::test_support
