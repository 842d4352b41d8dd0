#include "fiscal/job_poller.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/stored.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/text.h"
#include "fiscal/job.h"
#include "fiscal/job_ledger.h"
#include "fiscal/job_results.h"
#include "fiscal/printer_driver.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

// A job list beyond this is not a list we can print from.
constexpr uint64_t kMaxJobListBytes = 16u << 20;

// How a cycle's job list is divided.
struct DividedJobs {
  std::vector<std::string> already_printed;  // receipt numbers
  std::vector<std::string> outcome_unknown;  // receipt numbers
  std::vector<std::pair<Job, PendingResult>> result_queued;
  std::vector<Job> to_print;
};

// The cycle's steps; the printer lock is held by the caller, and a driver opened here is
// released when the cycle object goes.
class JobCycle {
 public:
  explicit JobCycle(FiscalWorker& worker) : w_(worker) {}

  void run();

 private:
  void error(std::string message) {
    w_.change_status([&](FiscalStatus& s) {
      s.state = "error";
      s.message = std::move(message);
    });
  }
  void error_kept(const std::string& text) {
    w_.change_status([&](FiscalStatus& s) {
      s.state = "error";
      s.message = text;
      s.last_error = text;
    });
  }
  void idle(std::string_view message) {
    if (warned_) return;
    w_.change_status([&](FiscalStatus& s) {
      s.state = "idle";
      s.message = std::string(message);
    });
  }

  std::optional<std::vector<Job>> fetch_jobs();
  DividedJobs divide(const std::vector<Job>& jobs) const;
  bool open_driver();
  bool settle_interrupted_print();
  // Reports the failed result of a receipt that may have been printed, after keeping its job
  // from printing again; answers whether the cycle goes on.
  bool report_unknown_outcome(const PrintInFlight& record);
  // Reports a printed receipt's result and settles it; answers whether the cycle goes on.
  bool report_printed(const std::string& job_id, const std::string& receipt_number,
                      const JobResultBody& body);
  // Prints one job and reports it; answers whether the cycle goes on.
  bool print_and_report(const Job& job);
  void set_in_flight(std::optional<PrintInFlight> record) {
    w_.printer.print_in_flight.with([&](auto& r) { r = std::move(record); });
  }

  FiscalWorker& w_;
  FiscalConfig config_;
  std::unique_ptr<FiscalPrinter> driver_;
  bool warned_ = false;  // a warning of this cycle stays on show: no closing idle
};

void JobCycle::run() {
  if (w_.printer.installing.load()) return;

  if (!cloud::load_stored(w_.app).connector_id) {
    for (const auto& entry : w_.printer.pending_results.copy()) {
      give_up_job_result(w_, entry, std::string(poller_text::kUnpairedReason));
    }
    w_.change_status([](FiscalStatus& s) {
      s.state = "unpaired";
      s.message = std::string(poller_text::kUnpaired);
    });
    return;
  }

  config_ = load_fiscal_config(w_.app);
  if (config_.model == "none") {
    flush_pending_results(w_);
    w_.change_status([](FiscalStatus& s) {
      s.state = "off";
      s.message = std::string(poller_text::kOff);
    });
    return;
  }
  flush_pending_results(w_);
  if (!settle_interrupted_print()) return;

  auto jobs = fetch_jobs();
  if (!jobs) return;
  DividedJobs divided = divide(*jobs);

  if (!divided.already_printed.empty()) {
    error_kept(fill(poller_text::kAlreadyPrinted, divided.already_printed.front()));
    warned_ = true;
  }
  if (!divided.outcome_unknown.empty()) {
    error_kept(fill(poller_text::kUnknownListedAgain, divided.outcome_unknown.front()));
    warned_ = true;
  }

  for (const auto& [job, entry] : divided.result_queued) {
    auto outcome = report_job_result(w_, job.id, entry.body);
    if (!settle_pending_result(w_, entry, outcome)) {
      error(fill(poller_text::kReportFailed, outcome->text));
      return;
    }
  }

  if (divided.to_print.empty()) {
    idle(poller_text::kNothingToPrint);
    return;
  }

  if (!driver_) {
    auto opened = w_.open_driver(w_.app, config_);
    if (!opened) {
      const std::string failure = opened.error();
      auto body = job_result_body(Result<PrintOutcome>(fail(failure)));
      for (const auto& job : divided.to_print) (void)post_job_result(w_, job.id, body);
      error_kept(failure);
      return;
    }
    driver_ = std::move(*opened);
  }
  if (!driver_) return;  // printing switched off between the reads: nothing to do

  for (const auto& job : divided.to_print) {
    if (!print_and_report(job)) return;
  }
  idle(poller_text::kAllDone);
}

std::optional<std::vector<Job>> JobCycle::fetch_jobs() {
  auto token = cloud::current_access_token(w_.app, w_.clock);
  if (!token) {
    error(token.error());
    return std::nullopt;
  }
  auto client = cloud::build_http_client();
  if (!client) {
    error(client.error());
    return std::nullopt;
  }
  HttpRequest request{.url = cloud::api_base_url(w_.app) + "/v1/connector/fiscal/jobs",
                      .max_body_bytes = kMaxJobListBytes};
  cloud::add_bearer_auth(request, *token);
  auto response = client->send(request);
  if (!response) {
    error(fill(poller_text::kNoConnection, response.error()));
    return std::nullopt;
  }
  if (response->status >= 400) {
    (void)cloud::handle_revoked(w_.app, response->body);
    error(fill(poller_text::kServerRefused, response->status));
    return std::nullopt;
  }
  auto parsed = parse_json(response->body, DuplicateKeys::KeepLast);
  if (!parsed) {
    error(fill(poller_text::kUnreadableAnswer, parsed.error()));
    return std::nullopt;
  }
  if (!parsed->is_object()) return std::vector<Job>();
  auto items = parsed->find("items");
  if (items == parsed->end()) return std::vector<Job>();
  auto jobs = read_jobs(*items);
  if (!jobs) {
    error(fill(poller_text::kUnreadableJob, jobs.error()));
    return std::nullopt;
  }
  return std::move(*jobs);
}

DividedJobs JobCycle::divide(const std::vector<Job>& jobs) const {
  DividedJobs out;
  for (const auto& job : jobs) {
    auto kept =
        w_.printer.printed_receipts.with([&](const auto& map) -> std::optional<KeptReceipt> {
          auto it = map.find(job.id);
          if (it == map.end()) return std::nullopt;
          return it->second;
        });
    if (kept) {
      (kept->outcome_unknown ? out.outcome_unknown : out.already_printed)
          .push_back(kept->receipt_number);
      continue;
    }
    auto queued =
        w_.printer.pending_results.with([&](const auto& queue) -> std::optional<PendingResult> {
          for (const auto& entry : queue) {
            if (entry.job_id == job.id) return entry;
          }
          return std::nullopt;
        });
    if (queued) {
      out.result_queued.emplace_back(job, *queued);
    } else {
      out.to_print.push_back(job);
    }
  }
  return out;
}

bool JobCycle::open_driver() {
  auto opened = w_.open_driver(w_.app, config_);
  if (!opened) {
    error_kept(opened.error());
    return false;
  }
  driver_ = std::move(*opened);
  return driver_ != nullptr;
}

// A failed result that tells the clinic to check the printer, in the text for `receipt`.
JobResultBody check_the_printer(std::string_view text, const std::string& receipt) {
  return JobResultBody{false, std::nullopt, take_chars(fill(text, receipt), kResultErrorChars)};
}

// A receipt recorded as going to the printer with no outcome (the program stopped during the
// print) is never printed blindly: the printer's last receipt number decides where it can tell;
// otherwise the service is told to have the receipt checked.
bool JobCycle::settle_interrupted_print() {
  auto record = w_.printer.print_in_flight.copy();
  if (!record) return true;
  if (!record->outcome) {
    if (!open_driver()) return false;
    auto now = driver_->last_receipt_number();
    bool known = now.ok() && now->has_value() && record->number_before.has_value();
    const bool unchanged = known && **now == *record->number_before;
    // Unless the printer shows it printed, whatever of it the printer holds is cancelled: an
    // open receipt would refuse every later one, and a cancel never touches a closed one.
    if (!known || unchanged) driver_->cancel_open_receipt();
    if (unchanged) {
      // Not printed: the job is printed as a new one if the service still lists it.
      set_in_flight(std::nullopt);
      keep_job_ledger(w_);
      return true;
    }
    if (!known) {
      record->outcome = check_the_printer(poller_text::kCheckThePrinter, record->receipt_number);
      return report_unknown_outcome(*record);
    }
    record->outcome = JobResultBody{true, **now, {}};
    set_in_flight(record);
    keep_job_ledger(w_);
  }
  if (record->outcome->printed) {
    return report_printed(record->job_id, record->receipt_number, *record->outcome);
  }
  // Only a receipt whose printing is unknown keeps a failed outcome here.
  return report_unknown_outcome(*record);
}

bool JobCycle::report_unknown_outcome(const PrintInFlight& record) {
  // Kept back in the same write that records the outcome: a job listed again after this is
  // refused, also after a restart; the clinic decides at the printer.
  w_.printer.printed_receipts.with([&](auto& map) {
    map[record.job_id] = KeptReceipt{record.receipt_number, true};
  });
  set_in_flight(record);
  keep_job_ledger(w_);
  auto outcome = report_job_result(w_, record.job_id, *record.outcome);
  // The warning stays on show either way; the record goes once the service has the answer.
  error_kept(record.outcome->error);
  if (outcome && !is_final(*outcome)) return false;
  set_in_flight(std::nullopt);
  keep_job_ledger(w_);
  warned_ = true;
  return true;
}

bool JobCycle::report_printed(const std::string& job_id, const std::string& receipt_number,
                              const JobResultBody& body) {
  auto outcome = report_job_result(w_, job_id, body);
  // The record of the print goes in the same write as the result's new place.
  set_in_flight(std::nullopt);
  if (!outcome) {
    keep_job_ledger(w_);
    return true;
  }
  if (is_final(*outcome)) {
    remember_printed_receipt(w_, job_id, receipt_number);
    error_kept(fill(result_text::kGivenUp, receipt_number, outcome->text));
  } else {
    queue_pending_result(w_, job_id, receipt_number, body);
    error(fill(poller_text::kReportFailed, outcome->text));
  }
  return false;
}

bool JobCycle::print_and_report(const Job& job) {
  const auto& receipt = job.payload.receipt_number;
  w_.change_status([&](FiscalStatus& s) {
    s.state = "printing";
    s.message = fill(poller_text::kPrinting, receipt);
  });

  // Before the first byte: the printer's number now, and the job on disk.
  auto before = driver_->last_receipt_number();
  set_in_flight(PrintInFlight{job.id, receipt, before.ok() ? *before : std::optional<std::string>(),
                              std::nullopt});
  auto recorded = save_job_ledger(w_.app, w_.printer);

  PrintResult print = fail("");
  if (recorded) {
    w_.printer.mark_print_activity(w_.clock);
    print = driver_->print_receipt(job.payload, config_.cashier, config_.print_buyer);
    w_.printer.mark_print_activity(w_.clock);
  } else {
    print = fail(fill(poller_text::kNotRecorded, recorded.error()));
  }
  const std::string trace = driver_->trace_text();
  w_.change_status([&](FiscalStatus& s) { s.last_trace = trace; });
  // The printer did not answer the end of the receipt: it may be printed, so it is reported
  // failed for the clinic to check and never printed again by itself (the trace keeps the cause).
  std::optional<JobResultBody> unknown;
  if (print.outcome_unknown()) unknown = check_the_printer(poller_text::kEndUnanswered, receipt);
  w_.change_status([&](FiscalStatus& s) {
    if (print) {
      s.printed_total += 1;
      s.last_number = print->fiscal_number;
      s.last_error.reset();
    } else {
      s.failed_total += 1;
      s.last_error = unknown ? unknown->error : print.error();
    }
  });

  if (unknown) {
    return report_unknown_outcome(PrintInFlight{
        job.id, receipt, before.ok() ? *before : std::optional<std::string>(), unknown});
  }
  const JobResultBody body = job_result_body(print);
  if (!print) {
    // A failed print is never kept: the job prints again when the service lists it again.
    set_in_flight(std::nullopt);
    keep_job_ledger(w_);
    auto outcome = report_job_result(w_, job.id, body);
    if (!outcome) return true;
    error(fill(poller_text::kFailedPrintNotReported, receipt, outcome->text));
    return false;
  }
  set_in_flight(PrintInFlight{job.id, receipt, std::nullopt, body});
  keep_job_ledger(w_);
  return report_printed(job.id, receipt, body);
}

std::once_flag& restore_once() {
  static std::once_flag flag;
  return flag;
}

}  // namespace

FiscalWorker process_fiscal_worker(App& app) {
  return FiscalWorker{app,
                      system_clock(),
                      printer_state(),
                      fiscal_status_cell(),
                      job_wake(),
                      [](App& a, const FiscalConfig& config) {
                        return open_printer_driver(a, config, /*save_port=*/true);
                      }};
}

void run_job_cycle(FiscalWorker& worker) {
  std::lock_guard lock(worker.printer.printer_lock);
  JobCycle(worker).run();
}

void restore_fiscal_jobs(App& app) {
  std::call_once(restore_once(), [&] { restore_job_ledger(app, printer_state(), system_clock()); });
}

void fiscal_jobs_loop(App& app) {
  restore_fiscal_jobs(app);
  FiscalWorker worker = process_fiscal_worker(app);
  while (true) {
    run_job_cycle(worker);
    worker.wake.wait(kJobWakeLimit, worker.clock);
  }
}

}  // namespace velmora::fiscal
