#include "fiscal/job_results.h"

#include <algorithm>

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "common/http_client.h"
#include "common/text.h"
#include "fiscal/job_ledger.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

void erase_job(std::vector<PendingResult>& queue, const std::string& job_id) {
  std::erase_if(queue, [&](const PendingResult& e) { return e.job_id == job_id; });
}

bool worth_another_try(const ResultPostError& failure) {
  if (!failure.answer_status) return true;
  auto status = *failure.answer_status;
  return status >= 500 || status == 408 || status == 429;
}

}  // namespace

bool is_final(const ResultPostError& failure) {
  if (!failure.answer_status) return false;
  auto status = *failure.answer_status;
  return status < 500 && status != 401 && status != 408 && status != 429;
}

JobResultBody job_result_body(const Result<PrintOutcome>& print) {
  if (print) return JobResultBody{true, print->fiscal_number, {}};
  return JobResultBody{false, std::nullopt, take_chars(print.error(), kResultErrorChars)};
}

ResultPost post_job_result(FiscalWorker& worker, const std::string& job_id,
                           const JobResultBody& body) {
  auto token = cloud::current_access_token(worker.app, worker.clock);
  if (!token) return ResultPostError{token.error(), std::nullopt};
  auto client = cloud::build_http_client(kResultPostTimeout);
  if (!client) return ResultPostError{client.error(), std::nullopt};
  HttpRequest request{.method = "POST",
                      .url = cloud::api_base_url(worker.app) + "/v1/connector/fiscal/jobs/" +
                             encode_path_segment(job_id) + "/result",
                      .body = job_result_json(body)};
  request.header("Content-Type", "application/json");
  cloud::add_bearer_auth(request, *token);
  // The answer's body is never read; a small cap keeps a runaway answer from being kept.
  request.max_body_bytes = 64 * 1024;
  auto response = client->send(request);
  if (!response) return ResultPostError{fill(result_text::kNoConnection, response.error()), {}};
  if (response->status < 400) return std::nullopt;
  auto status = static_cast<uint16_t>(std::min<long>(response->status, 65535));
  return ResultPostError{fill(result_text::kRefused, status), status};
}

ResultPost report_job_result(FiscalWorker& worker, const std::string& job_id,
                             const JobResultBody& body) {
  for (int attempt = 1;; ++attempt) {
    auto outcome = post_job_result(worker, job_id, body);
    if (!outcome || attempt >= kReportTries || !worth_another_try(*outcome)) return outcome;
    worker.clock.sleep_for(kReportPause);
  }
}

bool settle_pending_result(FiscalWorker& worker, const PendingResult& entry,
                           const ResultPost& outcome) {
  if (!outcome) {
    drop_pending_result(worker, entry.job_id);
    return true;
  }
  bool aged = pending_age(entry, worker.clock) >= kGiveUpAge;
  if (!is_final(*outcome) && !aged) return false;
  give_up_job_result(worker, entry,
                     aged ? fill(result_text::kNotConfirmedForADay, outcome->text) : outcome->text);
  return true;
}

void give_up_job_result(FiscalWorker& worker, const PendingResult& entry,
                        const std::string& reason) {
  remember_printed_receipt(worker, entry.job_id, entry.receipt_number);
  std::string text = fill(result_text::kGivenUp, entry.receipt_number, reason);
  worker.change_status([&](FiscalStatus& s) {
    s.state = "error";
    s.message = text;
    s.last_error = text;
  });
}

void remember_printed_receipt(FiscalWorker& worker, const std::string& job_id,
                              const std::string& receipt_number) {
  worker.printer.pending_results.with([&](auto& queue) { erase_job(queue, job_id); });
  worker.printer.printed_receipts.with([&](auto& map) {
    map[job_id] = KeptReceipt{receipt_number, false};
  });
  keep_job_ledger(worker);
}

void drop_pending_result(FiscalWorker& worker, const std::string& job_id) {
  worker.printer.pending_results.with([&](auto& queue) { erase_job(queue, job_id); });
  keep_job_ledger(worker);
}

void flush_pending_results(FiscalWorker& worker) {
  auto entries = worker.printer.pending_results.copy();
  for (const auto& entry : entries) {
    auto outcome = post_job_result(worker, entry.job_id, entry.body);
    if (!settle_pending_result(worker, entry, outcome)) return;
  }
}

void queue_pending_result(FiscalWorker& worker, const std::string& job_id,
                          const std::string& receipt_number, const JobResultBody& body) {
  PendingResult entry{job_id, receipt_number, worker.clock.monotonic(), body,
                      worker.clock.now_ms()};
  worker.printer.pending_results.with([&](auto& queue) {
    auto earlier = std::find_if(queue.begin(), queue.end(),
                                [&](const PendingResult& e) { return e.job_id == job_id; });
    if (earlier != queue.end()) {
      entry.queued_at = earlier->queued_at;
      entry.queued_wall_ms = earlier->queued_wall_ms;
    }
    erase_job(queue, job_id);
    queue.push_back(entry);
  });
  keep_job_ledger(worker);
}

void keep_job_ledger(FiscalWorker& worker) { (void)save_job_ledger(worker.app, worker.printer); }

}  // namespace velmora::fiscal
