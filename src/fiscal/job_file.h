#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"
#include "fiscal/job_ledger.h"

namespace velmora::fiscal {

namespace job_file_text {
inline constexpr std::string_view kNotOpened = "plik stanu paragonow nie jest otwarty";
// The job file could not be trusted and was set aside (now, or by an earlier start).
inline constexpr std::string_view kSetAside =
    "Plik stanu paragonów był nieczytelny ({}), więc odłożyłem go jako {}. Drukowanie "
    "wstrzymane, bo ten plik mógł pamiętać paragony, których nie wolno drukować ponownie: "
    "sprawdź na drukarce i w aplikacji ostatnie paragony, potem usuń odłożony plik, a drukowanie "
    "ruszy samo.";
inline constexpr std::string_view kSetAsideEarlier =
    "Plik stanu paragonów był nieczytelny i leży odłożony jako {}. Drukowanie wstrzymane, bo "
    "ten plik mógł pamiętać paragony, których nie wolno drukować ponownie: sprawdź na drukarce "
    "i w aplikacji ostatnie paragony, potem usuń odłożony plik, a drukowanie ruszy samo.";
// The same, when it could not even be set aside.
inline constexpr std::string_view kNotSetAside =
    "Plik stanu paragonów {} jest nieczytelny ({}) i nie mogę go odłożyć ({}). Drukowanie "
    "wstrzymane, bo ten plik mógł pamiętać paragony, których nie wolno drukować ponownie: "
    "sprawdź prawa dostępu do folderu ustawień.";
}  // namespace job_file_text

// Larger than our own writing ever makes the file (kept jobs are forgotten once the service has
// stopped listing them, queued results are given up after a day), and small enough to read.
inline constexpr uint64_t kMaxJobFileBytes = 16u << 20;
// A kept-back job that the service has not listed for this long is forgotten.
inline constexpr std::chrono::days kForgetUnlistedAfter{30};
// How often the moment a kept job was last listed is written anew.
inline constexpr std::chrono::hours kListedRefresh{1};
// A job file set aside is renamed to its name with this and the time (UTC) appended.
inline constexpr std::string_view kSetAsideMark = ".damaged-";

// Where a listed job stands in the job file.
enum class Standing {
  New,          // nothing recorded: it may be printed
  Printing,     // the receipt in flight: the printer decides whether it was printed
  Queued,       // its result waits to be delivered
  KeptPrinted,  // printed, its result given up
  Delivered,    // printed, its result delivered: sent again, never printed
  KeptUnknown,  // its printing is unknown
};

struct JobStanding {
  Standing standing = Standing::New;
  std::string receipt_number;           // for the kept ones
  std::optional<PendingResult> queued;  // for Queued
};

// The one owner of the job file (fiscal_jobs.json): what must survive a quit, a crash or a
// power loss so that no receipt is printed twice and no outcome is lost. Every change is a named
// transition that changes the records and replaces the whole file (atomically, flushed to the
// disk) under one lock; nothing else reaches the records. When a write fails the records stay
// changed (they are right for this run), except for begin_print, which refuses. A file that
// exists but cannot be trusted is never taken as empty: it is set aside under a dated name and
// printing stays stopped while that copy is there (fault()).
class JobFile {
 public:
  JobFile() = default;
  JobFile(const JobFile&) = delete;
  JobFile& operator=(const JobFile&) = delete;

  // Reads the file of `app`'s configuration folder, in place of whatever the records held; once
  // at start, before the job poller runs. The file is written from then on. `app` and `clock`
  // must outlive this object's use.
  void open(const App& app, const Clock& clock);

  // --- What the records say.
  JobStanding standing(const std::string& job_id) const;
  // The queued results, in queueing order.
  std::vector<PendingResult> unsent() const;
  bool has_unsent() const;
  std::optional<PrintInFlight> in_flight() const;
  // Why printing must stay stopped: the text for the clinic while a job file set aside is there
  // (looked for again at every call; once none is left, the job file is read again); nothing
  // otherwise.
  std::optional<std::string> fault();
  // How long ago a queued result was queued.
  std::chrono::milliseconds age(const PendingResult& entry) const;

  // --- Transitions.
  // The receipt goes to the printer: recorded before its first byte does. A failed write
  // refuses, and nothing is recorded.
  Result<void> begin_print(PrintInFlight record);
  // The receipt in flight was not printed (the printer refused it, or its number shows it): it
  // is forgotten and its job may print again.
  void print_not_printed();
  // The receipt of the job was printed: its result queued, the print no longer in flight.
  void record_printed(const std::string& job_id, const std::string& receipt_number,
                      const JobResultBody& body);
  // It is unknown whether the job's receipt was printed: the job is kept back for good and the
  // failure asking to check the printer is queued, the print no longer in flight.
  void keep_unknown(const std::string& job_id, const std::string& receipt_number,
                    const JobResultBody& body);
  // The service took the job's result: a printed receipt's job is kept back with its result.
  void deliver(const std::string& job_id);
  // A delivered job listed again: its result is queued once more (and ages there like any
  // queued result); nothing when the job has no delivered result.
  std::optional<PendingResult> send_again(const std::string& job_id);
  // The job's queued result is given up: a printed receipt's job is kept back as printed (a job
  // kept back as unknown stays so).
  void give_up(const std::string& job_id);
  // The jobs of a job list: kept jobs among them were listed now; kept jobs that have not been
  // listed for kForgetUnlistedAfter are forgotten.
  void note_listed(const std::vector<std::string>& job_ids);

  // A copy of the records, for tests and benchmarks.
  JobLedger snapshot() const;

 private:
  // Replaces the file from the records; the caller holds the lock.
  Result<void> write_locked();
  // Reads the file into the records, or sets it aside; the caller holds the lock.
  void load_locked();
  std::optional<std::filesystem::path> folder() const;

  mutable std::mutex mutex_;
  JobLedger ledger_;
  const App* app_ = nullptr;
  const Clock* clock_ = &system_clock();
  // Why printing stays stopped, when it does.
  struct Halt {
    std::string text;
    bool set_aside = false;  // else the damaged file is still in place
  };
  std::optional<Halt> halt_;
};

}  // namespace velmora::fiscal
