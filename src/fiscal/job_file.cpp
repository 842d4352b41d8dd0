#include "fiscal/job_file.h"

#include <algorithm>
#include <ctime>
#include <set>

#include "common/config_dir.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::fiscal {
namespace {

void erase_job(std::vector<PendingResult>& queue, const std::string& job_id) {
  std::erase_if(queue, [&](const PendingResult& e) { return e.job_id == job_id; });
}

const PendingResult* find_queued(const std::vector<PendingResult>& queue,
                                 const std::string& job_id) {
  auto entry = std::find_if(queue.begin(), queue.end(),
                            [&](const PendingResult& e) { return e.job_id == job_id; });
  return entry == queue.end() ? nullptr : &*entry;
}

// "20261218-083000", UTC.
std::string file_stamp(int64_t wall_ms) {
  std::time_t seconds = static_cast<std::time_t>(wall_ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char out[32];
  std::strftime(out, sizeof out, "%Y%m%d-%H%M%S", &utc);
  return out;
}

bool is_set_aside(const std::filesystem::path& entry) {
  return entry.filename().string().starts_with(std::string(kJobLedgerFile) +
                                               std::string(kSetAsideMark));
}

// The job files set aside in the folder, newest name last.
std::vector<std::filesystem::path> set_aside_files(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (is_set_aside(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A name beside `file` that nothing has yet.
Result<std::filesystem::path> free_aside_name(const std::filesystem::path& file, int64_t wall_ms) {
  const std::string base = file.string() + std::string(kSetAsideMark) + file_stamp(wall_ms);
  std::filesystem::path name = base;
  for (int n = 2;; ++n) {
    std::error_code error;
    if (std::filesystem::symlink_status(name, error).type() ==
        std::filesystem::file_type::not_found) {
      return name;
    }
    // A name that cannot be checked (no rights, too long, an I/O error) ends the search: the
    // next one would fail alike.
    if (error) return fail(error.message());
    name = fill("{}-{}", base, n);
  }
}

}  // namespace

void JobFile::open(const App& app, const Clock& clock) {
  std::lock_guard lock(mutex_);
  app_ = &app;
  clock_ = &clock;
  ledger_ = {};
  halt_.reset();
  load_locked();
}

std::optional<std::filesystem::path> JobFile::folder() const {
  if (!app_) return std::nullopt;
  auto dir = config_dir(*app_);
  if (!dir) return std::nullopt;
  return *dir;
}

void JobFile::load_locked() {
  auto dir = folder();
  if (!dir) return;  // every write fails alike, and nothing prints
  const auto path = *dir / kJobLedgerFile;
  auto file = read_settings_file(path, kMaxJobFileBytes);
  std::optional<std::string> damage;
  if (file.failure == ReadFailure::Other) {
    damage = file.error;
  } else if (file.ok()) {
    auto read = read_job_ledger_text(file.bytes, *clock_);
    if (read) {
      ledger_ = std::move(*read);
      // Entries of an earlier version carry moments of another form: written again at once,
      // so that another stop does not restart their ages.
      (void)write_locked();
    } else {
      damage = read.error();
    }
  }
  if (damage) {
    // Never taken as empty: it may have kept jobs from printing twice.
    const auto aside = free_aside_name(path, clock_->now_ms());
    std::error_code error;
    if (aside) std::filesystem::rename(path, *aside, error);
    if (!aside || error) {
      const std::string why = aside ? error.message() : aside.error();
      halt_ = Halt{fill(job_file_text::kNotSetAside, path.string(), *damage, why), false};
      return;
    }
    halt_ = Halt{fill(job_file_text::kSetAside, *damage, aside->string()), true};
    return;
  }
  if (auto earlier = set_aside_files(*dir); !earlier.empty()) {
    halt_ = Halt{fill(job_file_text::kSetAsideEarlier, earlier.back().string()), true};
  }
}

std::optional<std::string> JobFile::fault() {
  std::lock_guard lock(mutex_);
  if (!halt_) return std::nullopt;
  bool read_again = true;  // a damaged file not set aside may have been mended in the meantime
  if (halt_->set_aside) {
    // Once the clinic has dealt with every copy set aside: removed, or mended and put back as
    // the job file, which is then read as at start (never overwritten with empty records).
    auto dir = folder();
    read_again = dir && set_aside_files(*dir).empty();
  }
  if (read_again) {
    halt_.reset();
    load_locked();
  }
  if (!halt_) return std::nullopt;
  return halt_->text;
}

JobStanding JobFile::standing(const std::string& job_id) const {
  std::lock_guard lock(mutex_);
  if (auto kept = ledger_.kept.find(job_id); kept != ledger_.kept.end()) {
    const auto& k = kept->second;
    const Standing standing = k.outcome_unknown ? Standing::KeptUnknown
                              : k.delivered     ? Standing::Delivered
                                                : Standing::KeptPrinted;
    return {standing, k.receipt_number, {}};
  }
  if (ledger_.in_flight && ledger_.in_flight->job_id == job_id) {
    return {Standing::Printing, ledger_.in_flight->receipt_number, {}};
  }
  for (const auto& entry : ledger_.pending) {
    if (entry.job_id == job_id) return {Standing::Queued, entry.receipt_number, entry};
  }
  return {};
}

std::vector<PendingResult> JobFile::unsent() const {
  std::lock_guard lock(mutex_);
  return ledger_.pending;
}

bool JobFile::has_unsent() const {
  std::lock_guard lock(mutex_);
  return !ledger_.pending.empty();
}

std::optional<PrintInFlight> JobFile::in_flight() const {
  std::lock_guard lock(mutex_);
  return ledger_.in_flight;
}

std::chrono::milliseconds JobFile::age(const PendingResult& entry) const {
  std::lock_guard lock(mutex_);
  return age_of(entry.queued, *clock_);
}

JobLedger JobFile::snapshot() const {
  std::lock_guard lock(mutex_);
  return ledger_;
}

Result<void> JobFile::begin_print(PrintInFlight record) {
  std::lock_guard lock(mutex_);
  auto earlier = std::exchange(ledger_.in_flight, std::move(record));
  auto written = write_locked();
  if (!written) ledger_.in_flight = std::move(earlier);
  return written;
}

void JobFile::print_not_printed() {
  std::lock_guard lock(mutex_);
  ledger_.in_flight.reset();
  (void)write_locked();
}

void JobFile::record_printed(const std::string& job_id, const std::string& receipt_number,
                             const JobResultBody& body) {
  std::lock_guard lock(mutex_);
  if (ledger_.in_flight && ledger_.in_flight->job_id == job_id) ledger_.in_flight.reset();
  erase_job(ledger_.pending, job_id);
  ledger_.pending.push_back(PendingResult{job_id, receipt_number, moment_now(*clock_), body});
  (void)write_locked();
}

void JobFile::keep_unknown(const std::string& job_id, const std::string& receipt_number,
                           const JobResultBody& body) {
  std::lock_guard lock(mutex_);
  if (ledger_.in_flight && ledger_.in_flight->job_id == job_id) ledger_.in_flight.reset();
  ledger_.kept[job_id] = KeptReceipt{receipt_number, true, moment_now(*clock_)};
  erase_job(ledger_.pending, job_id);
  ledger_.pending.push_back(PendingResult{job_id, receipt_number, moment_now(*clock_), body});
  (void)write_locked();
}

void JobFile::deliver(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  // The answer is judged by its status alone, and may not have been the service's (a captive
  // portal's page): a printed receipt's job listed again must not print again. A failed print's
  // job is listed again for another try, so it is forgotten.
  const auto* entry = find_queued(ledger_.pending, job_id);
  if (entry && entry->body.printed && !ledger_.kept.contains(job_id)) {
    ledger_.kept[job_id] =
        KeptReceipt{entry->receipt_number, false, moment_now(*clock_), entry->body};
  }
  erase_job(ledger_.pending, job_id);
  (void)write_locked();
}

std::optional<PendingResult> JobFile::send_again(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  auto kept = ledger_.kept.find(job_id);
  if (kept == ledger_.kept.end() || !kept->second.delivered || kept->second.outcome_unknown) {
    return std::nullopt;
  }
  // One write moves it: the job is kept back or queued, never neither.
  erase_job(ledger_.pending, job_id);
  ledger_.pending.push_back(PendingResult{job_id, kept->second.receipt_number, moment_now(*clock_),
                                          *kept->second.delivered});
  ledger_.kept.erase(kept);
  (void)write_locked();
  return ledger_.pending.back();
}

void JobFile::give_up(const std::string& job_id) {
  std::lock_guard lock(mutex_);
  const auto* entry = find_queued(ledger_.pending, job_id);
  if (entry && !ledger_.kept.contains(job_id)) {
    ledger_.kept[job_id] = KeptReceipt{entry->receipt_number, false, moment_now(*clock_)};
  }
  erase_job(ledger_.pending, job_id);
  (void)write_locked();
}

void JobFile::note_listed(const std::vector<std::string>& job_ids) {
  std::lock_guard lock(mutex_);
  if (ledger_.kept.empty()) return;
  const std::set<std::string> listed(job_ids.begin(), job_ids.end());
  bool changed = false;
  for (auto it = ledger_.kept.begin(); it != ledger_.kept.end();) {
    const auto waited = age_of(it->second.listed, *clock_);
    if (listed.contains(it->first)) {
      // Written again only now and then: a listed job needs no write at every cycle.
      if (waited >= kListedRefresh) {
        it->second.listed = moment_now(*clock_);
        changed = true;
      }
      ++it;
    } else if (waited >= kForgetUnlistedAfter) {
      it = ledger_.kept.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (changed) (void)write_locked();
}

Result<void> JobFile::write_locked() {
  if (!app_) return fail(std::string(job_file_text::kNotOpened));
  auto dir = config_dir(*app_);
  if (!dir) return std::move(dir).take_error();
  // Every moment counted up to now, so that only the time since this write is left to the wall
  // clock should the computer restart.
  for (auto& entry : ledger_.pending) entry.queued = carried_to_now(entry.queued, *clock_);
  for (auto& [id, kept] : ledger_.kept) kept.listed = carried_to_now(kept.listed, *clock_);
  return write_file(*dir / kJobLedgerFile, job_ledger_text(ledger_), 0600);
}

}  // namespace velmora::fiscal
