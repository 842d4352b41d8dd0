#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"
#include "fiscal/pending_result.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

// The job file keeps what must survive a quit, a crash or a power loss so that no receipt is
// printed twice: the unsent results, the jobs kept from printing again (receipts whose results
// were given up, and those whose printing is unknown), and the receipt whose first byte went to
// the printer.
inline constexpr const char* kJobLedgerFile = "fiscal_jobs.json";

struct JobLedger {
  std::vector<PendingResult> pending;
  std::map<std::string, KeptReceipt> given_up;  // by job id
  std::optional<PrintInFlight> in_flight;

  bool operator==(const JobLedger&) const;
};

// The result body as the service receives it: compact, the number or error first, then outcome.
std::string job_result_json(const JobResultBody& body);
Json job_result_value(const JobResultBody& body);
// Nothing unless the value is a body in that form.
std::optional<JobResultBody> read_job_result_value(const Json& value);

std::string job_ledger_text(const JobLedger& ledger);
// Never fails: entries that do not read are skipped, a file that does not read gives nothing.
// Queue times are rebuilt on `clock` from their wall-clock moments.
JobLedger read_job_ledger_text(std::string_view text, const Clock& clock);

Result<std::filesystem::path> job_ledger_path(const App& app);

// A copy of the three records, each taken under its own lock.
JobLedger ledger_of(const PrinterState& printer);
// Writes the file from the records (atomic replace, flushed). The error is the system's text.
Result<void> save_job_ledger(const App& app, const PrinterState& printer);

// Reads the file into the records; called once at start, before the job poller runs. A receipt
// recorded as printed whose result was not yet settled goes to the queue of unsent results.
void restore_job_ledger(const App& app, PrinterState& printer, const Clock& clock);

// How long a queued result has waited: the longer of the monotonic and the wall-clock reading,
// so a suspend (which the monotonic clock skips) counts and a clock set back does not shorten it.
std::chrono::milliseconds pending_age(const PendingResult& entry, const Clock& clock);

}  // namespace velmora::fiscal
