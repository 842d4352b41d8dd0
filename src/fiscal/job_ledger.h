#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "fiscal/job_records.h"

// The job file's content and its text. The file is "fiscal_jobs.json" in the configuration
// folder; JobFile (job_file.h) is its one owner.
namespace velmora::fiscal {

inline constexpr const char* kJobLedgerFile = "fiscal_jobs.json";

struct JobLedger {
  std::vector<PendingResult> pending;       // in queueing order, one entry per job id
  std::map<std::string, KeptReceipt> kept;  // by job id
  std::optional<PrintInFlight> in_flight;

  bool operator==(const JobLedger&) const = default;
};

// Pretty-printed JSON. Printed receipts' entries are written as earlier versions wrote them, so
// that a version put back after a failed update still keeps every one of them (a delivered one
// as given up: refused, never printed).
std::string job_ledger_text(const JobLedger& ledger);

// The content of a job file, or why it cannot be trusted. Every entry must read: a file whose
// entries are partly unreadable could have lost one that keeps a job from printing twice, so it
// is refused whole. Keys this version does not know are passed over. Entries of earlier versions
// without moments get their moments from the wall clock on `clock`.
Result<JobLedger> read_job_ledger_text(std::string_view text, const Clock& clock);

}  // namespace velmora::fiscal
