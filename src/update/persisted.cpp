/*
 * Reads and writes update.json, the updater's saved record of checks, start-up installs and
 * launcher starts. Reading is strict: an unreadable file, invalid UTF-8, a JSON error or any
 * refusal from the record layouts gives an empty Persisted, never a partial one. Writing always
 * emits the first three keys and the start records only when set. Loads and changes of the file
 * share one function-local mutex. A change rereads the file, applies `edit`, and writes only when
 * `edit` answers true. The App-based wrappers find the path from the configuration folder, do
 * nothing when there is none, and drop save failures.
 */
#include "update/persisted.h"

#include <algorithm>
#include <functional>
#include <mutex>

#include "build_config.h"
#include "common/config_dir.h"
#include "common/files.h"
#include "common/json.h"
#include "common/record_reader.h"
#include "common/text.h"

namespace velmora::update {
namespace {

// Serialises every read-change-write of update.json: the start-up record is written outside
// update_lock and would otherwise race a cycle's write.
std::mutex& file_lock() {
  // Made on first use and shared by all threads. A std::mutex does not coordinate separate
  // processes.
  static std::mutex mutex;
  return mutex;
}

// A JSON null is read as absent; any other value is left to read_i64_arg.
std::optional<int64_t> read_time(const Json& value) {
  if (value.is_null()) return std::nullopt;
  return read_i64_arg(value);
}

using A = StartupAttempt;
const auto kAttempt = record_layout<StartupAttempt>(
    "StartupAttempt",
    {
        {"version", Need::Required, [](A& r, const Json& v) { r.version = read_text_arg(v); }},
        {"from", Need::Required, [](A& r, const Json& v) { r.from = read_text_arg(v); }},
    },
    Forms::ObjectOnly);

using F = FailedStarts;
const auto kFailedStarts = record_layout<FailedStarts>(
    "FailedStarts",
    {
        {"version", Need::Required, [](F& r, const Json& v) { r.version = read_text_arg(v); }},
        {"count", Need::Required, [](F& r, const Json& v) { r.count = read_i64_arg(v); }},
        {"reason", Need::Required, [](F& r, const Json& v) { r.reason = read_text_arg(v); }},
    },
    Forms::ObjectOnly);

using G = GivenUp;
const auto kGivenUp = record_layout<GivenUp>(
    "GivenUp",
    {
        {"version", Need::Required, [](G& r, const Json& v) { r.version = read_text_arg(v); }},
        {"back_to", Need::Required, [](G& r, const Json& v) { r.back_to = read_text_arg(v); }},
        {"reason", Need::Required, [](G& r, const Json& v) { r.reason = read_text_arg(v); }},
    },
    Forms::ObjectOnly);

// A nested record, or absent for null.
template <class T, size_t N>
std::optional<T> read_nested(const Json& value, const RecordLayout<T, N>& layout) {
  if (value.is_null()) return std::nullopt;
  return read_record(value, layout);
}

using P = Persisted;
const auto kPersisted = record_layout<Persisted>(
    "Persisted",
    {
        {"last_success_ms", Need::Optional,
         [](P& r, const Json& v) { r.last_success_ms = read_time(v); }},
        {"tracking_since_ms", Need::Optional,
         [](P& r, const Json& v) { r.tracking_since_ms = read_time(v); }},
        {"startup_attempt", Need::Optional,
         [](P& r, const Json& v) { r.startup_attempt = read_nested(v, kAttempt); }},
        {"confirmed", Need::Optional,
         [](P& r, const Json& v) {
           // A null "confirmed" leaves the field unset rather than being read as text.
           if (!v.is_null()) r.confirmed = read_text_arg(v);
         }},
        {"failed_starts", Need::Optional,
         [](P& r, const Json& v) { r.failed_starts = read_nested(v, kFailedStarts); }},
        {"given_up", Need::Optional,
         [](P& r, const Json& v) { r.given_up = read_nested(v, kGivenUp); }},
    },
    Forms::ObjectOnly);

Persisted load_unlocked(const std::filesystem::path& path) {
  auto file = read_settings_file(path);
  // A broken file reads as empty, so the next saved change replaces it with only the edited
  // fields.
  if (!file.ok() || !is_valid_utf8(file.bytes)) return {};
  return parse_persisted(file.bytes);
}

}  // namespace

std::optional<std::filesystem::path> update_state_path(const App& app) {
  auto base = app.config_base_dir();
  if (!base) return std::nullopt;
  return *base / kUpdateStateFile;
}

Persisted parse_persisted(std::string_view text) {
  auto parsed = parse_json(text, DuplicateKeys::Mark);
  if (!parsed) return {};
  // When catch_refusal gives no value, the whole record is dropped rather than kept partly read.
  auto read = catch_refusal([&] { return read_record(*parsed, kPersisted); });
  return read ? std::move(read).value() : Persisted{};
}

std::string persisted_to_text(const Persisted& persisted) {
  Json out = Json::object();
  out["last_success_ms"] = or_null(persisted.last_success_ms);
  out["tracking_since_ms"] = or_null(persisted.tracking_since_ms);
  // Null is set first and then replaced, so the key is present even without an attempt.
  out["startup_attempt"] = nullptr;
  if (const auto& attempt = persisted.startup_attempt) {
    out["startup_attempt"] = {{"version", attempt->version}, {"from", attempt->from}};
  }
  // Written only once they happen, so a computer that never needed them keeps the plain form.
  if (persisted.confirmed) out["confirmed"] = *persisted.confirmed;
  if (const auto& failed = persisted.failed_starts) {
    out["failed_starts"] = {
        {"version", failed->version}, {"count", failed->count}, {"reason", failed->reason}};
  }
  if (const auto& given_up = persisted.given_up) {
    out["given_up"] = {{"version", given_up->version},
                       {"back_to", given_up->back_to},
                       {"reason", given_up->reason}};
  }
  return to_pretty(out);
}

Persisted load_persisted_file(const std::filesystem::path& file) {
  std::lock_guard lock(file_lock());
  return load_unlocked(file);
}

Result<void> change_persisted_file(const std::filesystem::path& file,
                                   const std::function<bool(Persisted&)>& edit) {
  std::lock_guard lock(file_lock());
  auto persisted = load_unlocked(file);
  // A false answer skips creating the folder and writing, so the file stays as it was.
  if (!edit(persisted)) return {};
  // create_config_folder answers a nonzero error code on failure.
  if (int code = create_config_folder(file.parent_path())) {
    return fail(fill("Nie mogę zapisać {}: {}", file.string(), system_error_text(code)));
  }
  if (auto written = write_file(file, persisted_to_text(persisted)); !written) {
    return fail(fill("Nie mogę zapisać {}: {}", file.string(), written.error()));
  }
  return {};
}

void change_persisted(const App& app, const std::function<bool(Persisted&)>& edit) {
  auto path = update_state_path(app);
  if (!path) return;
  (void)change_persisted_file(*path, edit);
}

Persisted load_persisted(const App& app) {
  auto path = update_state_path(app);
  if (!path) return {};
  return load_persisted_file(*path);
}

void record_check_success(const App& app, int64_t time_ms) {
  change_persisted(app, [&](Persisted& p) {
    p.last_success_ms = time_ms;
    return true;
  });
}

void record_startup_attempt(const App& app, const std::string& version, const std::string& from) {
  change_persisted(app, [&](Persisted& p) {
    p.startup_attempt = StartupAttempt{version, from};
    return true;
  });
}

void record_confirmed_start(const App& app) {
  change_persisted(app, [](Persisted& p) {
    // Answering false when this build is already recorded stops every later start from rewriting
    // the file.
    if (p.confirmed == build::kVersion) return false;
    p.confirmed = build::kVersion;
    return true;
  });
}

bool should_attempt_startup_install(const std::optional<StartupAttempt>& attempt,
                                    const std::string& version) {
  // Skips only a repeat of the same target from the same running version. Example: an attempt
  // {version "2.0.0", from "1.0.0"} with 2.0.0 offered answers false on 1.0.0 and true on 1.0.1.
  return !(attempt && attempt->version == version && attempt->from == build::kVersion);
}

// A clock before the epoch gives 0, never a negative time.
int64_t now_ms(const Clock& clock) { return std::max<int64_t>(0, clock.now_ms()); }

}  // namespace velmora::update
