#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"

// update.json: the last successful check, the start of the seven-day count, the last start-up
// install attempt. Every read-change-write of the file runs under one process-wide lock.
namespace velmora::update {

struct StartupAttempt {
  std::string version;
  std::string from;
  bool operator==(const StartupAttempt&) const = default;
};

// Starts in a row of a version that has not confirmed, each ended by a failure (the launcher's).
struct FailedStarts {
  std::string version;
  int64_t count = 0;
  std::string reason;  // how the last one ended: "kod wyjścia 1", "sygnał 11"
  bool operator==(const FailedStarts&) const = default;
};

// A version that the launcher gave up after its failed starts, going back to `back_to`.
struct GivenUp {
  std::string version;
  std::string back_to;
  std::string reason;
  bool operator==(const GivenUp&) const = default;
};

struct Persisted {
  std::optional<int64_t> last_success_ms;
  std::optional<int64_t> tracking_since_ms;
  std::optional<StartupAttempt> startup_attempt;
  // The last version that has run a minute with its threads up.
  std::optional<std::string> confirmed;
  std::optional<FailedStarts> failed_starts;
  std::optional<GivenUp> given_up;
  bool operator==(const Persisted&) const = default;
};

inline constexpr const char* kUpdateStateFile = "update.json";
// Failed checks turn from "offline" into "error" after this long without a success.
inline constexpr int64_t kStaleAfterMs = 7LL * 24 * 3600 * 1000;

// The configuration folder followed by update.json; nothing is created.
std::optional<std::filesystem::path> update_state_path(const App& app);

// Strict reading: any refused content gives an empty record.
Persisted parse_persisted(std::string_view text);
// Pretty-printed, the first three keys always present, the start records only when set.
std::string persisted_to_text(const Persisted& persisted);

// The file itself, for the launcher, which has no application handle: reading gives an empty
// record on any failure; a change is saved (folder created) only when `edit` answers true, and a
// failure to save is answered with its text.
Persisted load_persisted_file(const std::filesystem::path& file);
Result<void> change_persisted_file(const std::filesystem::path& file,
                                   const std::function<bool(Persisted&)>& edit);

Persisted load_persisted(const App& app);
// One change on a fresh read of the file, saved only when `edit` answers true; a failure to save
// is dropped.
void change_persisted(const App& app, const std::function<bool(Persisted&)>& edit);
void record_check_success(const App& app, int64_t time_ms);
void record_startup_attempt(const App& app, const std::string& version, const std::string& from);
bool should_attempt_startup_install(const std::optional<StartupAttempt>& attempt,
                                    const std::string& version);
// The running version has run a minute with its threads up.
void record_confirmed_start(const App& app);

// The wall clock in milliseconds since the epoch; 0 before it.
int64_t now_ms(const Clock& clock);

}  // namespace velmora::update
