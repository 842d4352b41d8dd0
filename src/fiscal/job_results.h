#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "fiscal/fiscal_worker.h"
#include "fiscal/job_records.h"

namespace velmora::fiscal {

namespace result_text {
inline constexpr std::string_view kRefused = "Serwer nie przyjal wyniku ({}).";
inline constexpr std::string_view kGivenUp =
    "Paragon {} wydrukowany, ale serwer nie przyjął zgłoszenia: {}";
// The report of a receipt whose printing is unknown, given up.
inline constexpr std::string_view kUnknownGivenUp =
    "Nie wiadomo, czy paragon {} został wydrukowany, a serwer nie przyjął zgłoszenia: {}";
inline constexpr std::string_view kNotConfirmedForADay = "brak potwierdzenia przez 24 godziny ({})";
}  // namespace result_text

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

// One POST of the body to the job's result address (the id as one path segment).
ResultPost post_job_result(FiscalWorker& worker, const std::string& job_id,
                           const JobResultBody& body);
// Up to three POSTs ten seconds apart; another try follows only no answer, 5xx, 408 or 429.
ResultPost report_job_result(FiscalWorker& worker, const std::string& job_id,
                             const JobResultBody& body);

// After a sending of a queued result: delivered drops it; a final refusal, or any failure 24
// hours or more after it was queued, gives it up. Answers whether the result left the queue.
bool settle_pending_result(FiscalWorker& worker, const PendingResult& entry,
                           const ResultPost& outcome);
// Gives the queued result up (a printed receipt's job is then kept from printing again) and sets
// the error status with the reason.
void give_up_job_result(FiscalWorker& worker, const PendingResult& entry,
                        const std::string& reason);
// Sends each queued result once, in order, stopping at the first that stays queued.
void flush_pending_results(FiscalWorker& worker);

}  // namespace velmora::fiscal
