#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/clock.h"

// update.json: the last successful check, the start of the seven-day count, the last start-up
// install attempt. Every read-change-write of the file runs under one process-wide lock.
namespace velmora::update {

struct StartupAttempt {
  std::string version;
  std::string from;
  bool operator==(const StartupAttempt&) const = default;
};

struct Persisted {
  std::optional<int64_t> last_success_ms;
  std::optional<int64_t> tracking_since_ms;
  std::optional<StartupAttempt> startup_attempt;
  bool operator==(const Persisted&) const = default;
};

inline constexpr const char* kUpdateStateFile = "update.json";
// Failed checks turn from "offline" into "error" after this long without a success.
inline constexpr int64_t kStaleAfterMs = 7LL * 24 * 3600 * 1000;

// The configuration folder followed by update.json; nothing is created.
std::optional<std::filesystem::path> update_state_path(const App& app);

// Strict reading: any refused content gives an empty record.
Persisted parse_persisted(std::string_view text);
// Pretty-printed, all three keys always present.
std::string persisted_to_text(const Persisted& persisted);

Persisted load_persisted(const App& app);
void record_check_success(const App& app, int64_t time_ms);
void record_startup_attempt(const App& app, const std::string& version, const std::string& from);
bool should_attempt_startup_install(const std::optional<StartupAttempt>& attempt,
                                    const std::string& version);

// After a failed check: starts the seven-day count when nothing is recorded, then sets
// "offline", "error" or (with a downloaded update waiting) "ready".
void note_check_failure(App& app, const std::string& error, int64_t now);

// The wall clock in milliseconds since the epoch; 0 before it.
int64_t now_ms(const Clock& clock);

}  // namespace velmora::update
