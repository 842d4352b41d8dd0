/*
 * Sends job results to the service and decides the fate of queued ones. post_job_result makes one
 * POST, and report_job_result repeats it with pauses while the failures look temporary.
 * settle_pending_result maps a queued result's send outcome to delivered, given up or still
 * queued. flush_pending_results applies that to the queue in order and stops at the first result
 * still owed.
 */
#include "fiscal/job_results.h"

#include <algorithm>

#include "common/http_client.h"
#include "common/text.h"

namespace velmora::fiscal {
namespace {

bool worth_another_try(const ResultPostError& failure) {
  // With no answer at all the failure came from the connection or the service lookup, so another
  // try is always worth it.
  if (!failure.answer_status) return true;
  auto status = *failure.answer_status;
  return status >= 500 || status == 408 || status == 429;
}

}  // namespace

bool is_final(const ResultPostError& failure) {
  if (!failure.answer_status) return false;
  auto status = *failure.answer_status;
  // No answer is never final, and a 401 is kept out so that the result stays queued. For example,
  // 404 is final while 401, 429 and 503 are not.
  return status < 500 && status != 401 && status != 408 && status != 429;
}

ResultPost post_job_result(FiscalWorker& worker, const std::string& job_id,
                           const JobResultBody& body) {
  auto service = worker.service();
  if (!service) return ResultPostError{service.error(), std::nullopt};
  // The answer is judged by its status alone: its body, of whatever size, is never read.
  auto reply = (*service)->send(
      {.method = "POST",
       .path = "/v1/connector/fiscal/jobs/" + encode_path_segment(job_id) + "/result",
       .body = job_result_json(body),
       .read_reply = false,
       .timeout = kResultPostTimeout});
  if (!reply) return ResultPostError{reply.error(), std::nullopt};
  if (reply->status < 400) return std::nullopt;
  // Statuses above 65535 are clamped so that narrowing to uint16_t cannot wrap around.
  auto status = static_cast<uint16_t>(std::min<long>(reply->status, 65535));
  return ResultPostError{fill(result_text::kRefused, status), status};
}

ResultPost report_job_result(FiscalWorker& worker, const std::string& job_id,
                             const JobResultBody& body) {
  for (int attempt = 1;; ++attempt) {
    auto outcome = post_job_result(worker, job_id, body);
    // The loop returns on success, after kReportTries attempts, or on a failure not worth
    // retrying. For example, 503, 503, 503 makes three POSTs with two pauses, while a 404 returns
    // after a single POST.
    if (!outcome || attempt >= kReportTries || !worth_another_try(*outcome)) return outcome;
    worker.clock.sleep_for(kReportPause);
  }
}

bool settle_pending_result(FiscalWorker& worker, const PendingResult& entry,
                           const ResultPost& outcome) {
  if (!outcome) {
    worker.printer.jobs.deliver(entry.job_id);
    return true;
  }
  // The age is counted from the entry's queued moment. Once it reaches 24 hours, even a retryable
  // failure gives the result up, and the reason is wrapped in the day-long text.
  const bool aged = worker.printer.jobs.age(entry) >= kGiveUpAge;
  if (!is_final(*outcome) && !aged) return false;
  give_up_job_result(worker, entry,
                     aged ? fill(result_text::kNotConfirmedForADay, outcome->text) : outcome->text);
  return true;
}

void give_up_job_result(FiscalWorker& worker, const PendingResult& entry,
                        const std::string& reason) {
  worker.printer.jobs.give_up(entry.job_id);
  // Only the check-the-printer report of a receipt whose printing is unknown is a failure that
  // waits in the queue.
  const std::string text =
      fill(entry.body.printed ? result_text::kGivenUp : result_text::kUnknownGivenUp,
           entry.receipt_number, reason);
  worker.change_status([&](FiscalStatus& s) {
    s.state = "error";
    s.message = text;
    s.last_error = text;
  });
}

void flush_pending_results(FiscalWorker& worker) {
  for (const auto& entry : worker.printer.jobs.unsent()) {
    auto outcome = post_job_result(worker, entry.job_id, entry.body);
    // Stopping here keeps every later result behind the first one still owed, so results leave the
    // queue only in queueing order.
    if (!settle_pending_result(worker, entry, outcome)) return;
  }
}

}  // namespace velmora::fiscal
