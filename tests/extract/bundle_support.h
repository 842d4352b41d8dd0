/*
 * Shared helpers for the extract tests: fixture files read from the fixtures folder, the combined
 * legacy SQL script, splitting of output into lines, and a clock that never moves.
 */
#pragma once

#include <string>
#include <vector>

#include "common/clock.h"
#include "engine.h"
#include "extract/pass_engine.h"

namespace velmora::extract::test_support {

inline std::string fixture(const char* name) {
  return velmora::test_support::read_fixture(std::filesystem::path(VV_EXTRACT_FIXTURES) / name);
}

// The legacy tables with their rows.
inline std::string legacy_script() {
  // Schema files come before their row files, so every table exists before the inserts that fill
  // it.
  return fixture("legacy_schema.sql") + fixture("legacy_rows.sql") +
         fixture("clinical_schema.sql") + fixture("clinical_rows.sql");
}

// Splits at each '\n' and drops it, so a final newline adds no empty entry and golden files
// compare line by line.
inline std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto end = bytes.find('\n', at);
    lines.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// A wall clock fixed at a given moment.
class FixedClock : public Clock {
 public:
  // now_ms always returns the given moment; the monotonic clock is default-constructed, sleep_for
  // returns at once and the local hour is always 0.
  explicit FixedClock(int64_t ms) : ms_(ms) {}
  int64_t now_ms() const override { return ms_; }
  Monotonic monotonic() const override { return {}; }
  void sleep_for(std::chrono::milliseconds) override {}
  int local_hour() const override { return 0; }

 private:
  int64_t ms_;
};

}  // namespace velmora::extract::test_support
