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
#include "update/updater_state.h"

namespace velmora::update {
namespace {

// Serialises every read-change-write of update.json: the start-up record is written outside
// update_lock and would otherwise race a cycle's write.
std::mutex& file_lock() {
  static std::mutex mutex;
  return mutex;
}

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

using P = Persisted;
const auto kPersisted =
    record_layout<Persisted>("Persisted",
                             {
                                 {"last_success_ms", Need::Optional,
                                  [](P& r, const Json& v) { r.last_success_ms = read_time(v); }},
                                 {"tracking_since_ms", Need::Optional,
                                  [](P& r, const Json& v) { r.tracking_since_ms = read_time(v); }},
                                 {"startup_attempt", Need::Optional,
                                  [](P& r, const Json& v) {
                                    if (!v.is_null()) r.startup_attempt = read_record(v, kAttempt);
                                  }},
                             },
                             Forms::ObjectOnly);

Persisted load_unlocked(const App& app) {
  auto path = update_state_path(app);
  if (!path) return {};
  auto file = read_settings_file(*path);
  if (!file.ok() || !is_valid_utf8(file.bytes)) return {};
  return parse_persisted(file.bytes);
}

// One field changed on a fresh read, saved only when `edit` says it changed something; every
// failure to save is dropped.
void change_file(const App& app, const std::function<bool(Persisted&)>& edit) {
  std::lock_guard lock(file_lock());
  auto persisted = load_unlocked(app);
  if (!edit(persisted)) return;
  auto dir = config_dir(app);
  if (!dir) return;
  (void)write_file(*dir / kUpdateStateFile, persisted_to_text(persisted));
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
  auto read = catch_refusal([&] { return read_record(*parsed, kPersisted); });
  return read ? std::move(read).value() : Persisted{};
}

std::string persisted_to_text(const Persisted& persisted) {
  Json out = Json::object();
  out["last_success_ms"] = or_null(persisted.last_success_ms);
  out["tracking_since_ms"] = or_null(persisted.tracking_since_ms);
  if (persisted.startup_attempt) {
    Json attempt = Json::object();
    attempt["version"] = persisted.startup_attempt->version;
    attempt["from"] = persisted.startup_attempt->from;
    out["startup_attempt"] = std::move(attempt);
  } else {
    out["startup_attempt"] = nullptr;
  }
  return to_pretty(out);
}

Persisted load_persisted(const App& app) {
  std::lock_guard lock(file_lock());
  return load_unlocked(app);
}

void record_check_success(const App& app, int64_t time_ms) {
  change_file(app, [&](Persisted& p) {
    p.last_success_ms = time_ms;
    return true;
  });
}

void record_startup_attempt(const App& app, const std::string& version, const std::string& from) {
  change_file(app, [&](Persisted& p) {
    p.startup_attempt = StartupAttempt{version, from};
    return true;
  });
}

bool should_attempt_startup_install(const std::optional<StartupAttempt>& attempt,
                                    const std::string& version) {
  return !(attempt && attempt->version == version && attempt->from == build::kVersion);
}

void note_check_failure(App& app, const std::string& error, int64_t now) {
  std::optional<int64_t> reference;
  change_file(app, [&](Persisted& p) {
    reference = p.last_success_ms ? p.last_success_ms : p.tracking_since_ms;
    if (reference) return false;
    p.tracking_since_ms = now;
    return true;
  });
  // Written as a comparison so that a hand-edited time far in the past cannot overflow.
  bool stale = reference && *reference < now - kStaleAfterMs;
  auto waiting = pending_update_version();
  updater_state().change(app, [&](UpdateStatus& s) {
    if (waiting) {
      s.state = "ready";
      s.available = waiting;
    } else {
      s.state = stale ? "error" : "offline";
    }
    s.message = stale ? fill("Od ponad tygodnia nie mogę sprawdzić aktualizacji: {}", error)
                      : std::string("Nie mogę teraz sprawdzić aktualizacji.");
  });
}

int64_t now_ms(const Clock& clock) { return std::max<int64_t>(0, clock.now_ms()); }

}  // namespace velmora::update
