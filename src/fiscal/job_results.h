#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "fiscal/fiscal_printer.h"
#include "fiscal/fiscal_worker.h"
#include "fiscal/pending_result.h"

namespace velmora::fiscal {

namespace result_text {
inline constexpr std::string_view kNoConnection = "Brak polaczenia z serwerem: {}";
inline constexpr std::string_view kRefused = "Serwer nie przyjal wyniku ({}).";
inline constexpr std::string_view kGivenUp =
    "Paragon {} wydrukowany, ale serwer nie przyjął zgłoszenia: {}";
inline constexpr std::string_view kNotConfirmedForADay = "brak potwierdzenia przez 24 godziny ({})";
}  // namespace result_text

inline constexpr size_t kResultErrorChars = 500;
inline constexpr std::chrono::seconds kResultPostTimeout{20};
inline constexpr std::chrono::seconds kReportPause{10};
inline constexpr int kReportTries = 3;
inline constexpr std::chrono::hours kGiveUpAge{24};

// The failure of one result POST or of a whole report.
struct ResultPostError {
  std::string text;
  std::optional<uint16_t> answer_status;  // only when the service answered 400 or more

  bool operator==(const ResultPostError&) const = default;
};
// Nothing when the service took the result.
using ResultPost = std::optional<ResultPostError>;

// A refusal for good: a status below 500 other than 401, 408 and 429.
bool is_final(const ResultPostError& failure);

// Printed with its number (null when none), or failed with the first 500 characters of the text.
JobResultBody job_result_body(const Result<PrintOutcome>& print);

// One POST of the body to the job's result address (the id as one path segment).
ResultPost post_job_result(FiscalWorker& worker, const std::string& job_id,
                           const JobResultBody& body);
// Up to three POSTs ten seconds apart; another try follows only no answer, 5xx, 408 or 429.
ResultPost report_job_result(FiscalWorker& worker, const std::string& job_id,
                             const JobResultBody& body);

// After a sending of a queued entry: delivered drops it; a final refusal, or any failure 24 hours
// or more after its first failure, gives it up. Answers whether the entry left the queue.
bool settle_pending_result(FiscalWorker& worker, const PendingResult& entry,
                           const ResultPost& outcome);
// Remembers the receipt as printed and sets the error status with the reason.
void give_up_job_result(FiscalWorker& worker, const PendingResult& entry,
                        const std::string& reason);
// Removes the job's queue entries and records its receipt as printed, in one write of the file.
void remember_printed_receipt(FiscalWorker& worker, const std::string& job_id,
                              const std::string& receipt_number);
void drop_pending_result(FiscalWorker& worker, const std::string& job_id);
// Sends each queued result once, in order, stopping at the first that stays queued.
void flush_pending_results(FiscalWorker& worker);
// Queues a printed receipt's undelivered result; an earlier entry of the job lends its age.
void queue_pending_result(FiscalWorker& worker, const std::string& job_id,
                          const std::string& receipt_number, const JobResultBody& body);

// The job file written from the records; a failure is dropped (the records are right for this
// run). Every change of the queue, the given-up receipts or the receipt in flight calls it.
void keep_job_ledger(FiscalWorker& worker);

}  // namespace velmora::fiscal
