#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "fiscal/job.h"
#include "fiscal/job_poller.h"
#include "fiscal/job_results.h"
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

// Why nothing new prints in this cycle: the status message, and the failure each listed job is
// reported with.
struct PrinterUnusable {
  std::string message;
  std::string failure;
};

// A failed result that tells the clinic to check the printer, in the text for `receipt`.
JobResultBody check_the_printer(std::string_view text, const std::string& receipt) {
  return job_result_body(Result<PrintOutcome>(fail(fill(text, receipt))));
}

// One job cycle, step by step; the printer lock is held by the caller, and the driver, opened
// at most once, goes with the cycle.
class JobCycle {
 public:
  explicit JobCycle(FiscalWorker& worker) : w_(worker) {}

  void run() {
    if (!gate()) return;
    settle_interrupted_print();
    for (const auto& entry : jobs().unsent()) owed_at_start_.insert(entry.job_id);
    flush_pending_results(w_);
    auto listed = fetch_jobs();
    if (!listed) return;
    const DividedJobs divided = divide(*listed);
    warn_of_kept_jobs(divided);
    if (!report_queued(divided.result_queued)) return;
    print(divided.to_print);
  }

 private:
  JobFile& jobs() { return w_.printer.jobs; }

  bool gate();
  void settle_interrupted_print();
  std::optional<std::vector<Job>> fetch_jobs();
  DividedJobs divide(const std::vector<Job>& listed);
  void warn_of_kept_jobs(const DividedJobs& divided);
  bool report_queued(const std::vector<std::pair<Job, PendingResult>>& queued);
  void print(const std::vector<Job>& to_print);

  // The driver of the cycle's printer, opened on first use; nothing when it cannot be opened
  // (open_error_ then says why) or printing is off.
  FiscalPrinter* printer();
  // Each listed job gets one failed result, without tries or the queue.
  void refuse_all(const std::vector<Job>& to_print, const PrinterUnusable& why);
  // Prints one job and reports it; answers whether the cycle goes on.
  bool print_and_report(const Job& job, FiscalPrinter& driver);
  // Reports a printed receipt's queued result at once; answers whether the cycle goes on.
  bool report_printed(const std::string& job_id, const std::string& receipt,
                      const JobResultBody& body);
  // Keeps back a job whose printing is unknown, queues and reports the failure that asks the
  // clinic to check; answers whether the cycle goes on.
  bool report_unknown(const std::string& job_id, const std::string& receipt,
                      const JobResultBody& body);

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

  FiscalWorker& w_;
  FiscalConfig config_;
  std::unique_ptr<FiscalPrinter> driver_;
  std::optional<std::string> open_error_;
  std::optional<PrinterUnusable> unsettled_;  // a receipt in flight the printer did not decide
  std::set<std::string> owed_at_start_;       // jobs queued when the cycle began sending
  bool warned_ = false;  // a warning of this cycle stays on show: no closing idle
};

// Whether printing may and can happen at all.
bool JobCycle::gate() {
  if (w_.printer.installing.load()) return false;
  if (auto fault = jobs().fault()) {
    error_kept(*fault);
    return false;
  }
  auto service = w_.service();
  if (!service) {
    error(service.error());
    return false;
  }
  // The connector stored now serves the whole cycle.
  (*service)->reload();
  if (!(*service)->paired()) {
    for (const auto& entry : jobs().unsent()) {
      give_up_job_result(w_, entry, std::string(poller_text::kUnpairedReason));
    }
    w_.change_status([](FiscalStatus& s) {
      s.state = "unpaired";
      s.message = std::string(poller_text::kUnpaired);
    });
    return false;
  }
  config_ = load_fiscal_config(w_.app);
  if (config_.model == "none") {
    flush_pending_results(w_);
    w_.change_status([](FiscalStatus& s) {
      s.state = "off";
      s.message = std::string(poller_text::kOff);
    });
    return false;
  }
  return true;
}

// A receipt recorded as going to the printer with no outcome (the program stopped during the
// print) is never printed blindly: the printer's last receipt number decides where it can tell;
// where the protocol cannot, its job is kept back and the service told to have it checked. While
// the printer cannot be asked, the record stays, and nothing new prints.
void JobCycle::settle_interrupted_print() {
  const auto record = jobs().in_flight();
  if (!record) return;
  FiscalPrinter* driver = printer();
  if (!driver) {
    if (open_error_) unsettled_ = PrinterUnusable{*open_error_, *open_error_};
    return;
  }
  auto now = driver->last_receipt_number();
  if (!now) {
    // A printer that is off or slow says nothing about the receipt: asked again next cycle.
    unsettled_ = PrinterUnusable{fill(poller_text::kCannotAsk, record->receipt_number, now.error()),
                                 now.error()};
    return;
  }
  const bool tells = now->has_value() && record->number_before.has_value();
  const bool unchanged = tells && **now == *record->number_before;
  // Unless the printer shows it printed, whatever of it the printer holds is cancelled: an open
  // receipt would refuse every later one, and a cancel never touches a closed one.
  if (!tells || unchanged) driver->cancel_open_receipt();
  if (unchanged) {
    // Not printed: the job prints as a new one if the service still lists it.
    jobs().print_not_printed();
  } else if (tells) {
    jobs().record_printed(record->job_id, record->receipt_number, JobResultBody{true, **now, {}});
  } else {
    const auto body = check_the_printer(poller_text::kCheckThePrinter, record->receipt_number);
    jobs().keep_unknown(record->job_id, record->receipt_number, body);
    error_kept(body.error);
    warned_ = true;
  }
}

std::optional<std::vector<Job>> JobCycle::fetch_jobs() {
  auto service = w_.service();
  if (!service) {
    error(service.error());
    return std::nullopt;
  }
  // The failure is the token's text, or "Brak polaczenia z serwerem: {}".
  auto reply =
      (*service)->send({.path = "/v1/connector/fiscal/jobs", .max_reply_bytes = kMaxJobListBytes});
  if (!reply) {
    error(reply.error());
    return std::nullopt;
  }
  if (reply->status >= 400) {
    // Forgets the pairing only while it is still the one this cycle's requests were made for.
    (void)(*service)->handle_revoked(reply->body);
    error(fill(poller_text::kServerRefused, reply->status));
    return std::nullopt;
  }
  auto parsed = parse_json(reply->body, DuplicateKeys::KeepLast);
  if (!parsed) {
    error(fill(poller_text::kUnreadableAnswer, parsed.error()));
    return std::nullopt;
  }
  if (!parsed->is_object()) return std::vector<Job>();
  auto items = parsed->find("items");
  if (items == parsed->end()) return std::vector<Job>();
  auto listed = read_jobs(*items);
  if (!listed) {
    error(fill(poller_text::kUnreadableJob, listed.error()));
    return std::nullopt;
  }
  return std::move(*listed);
}

DividedJobs JobCycle::divide(const std::vector<Job>& listed) {
  DividedJobs out;
  std::set<std::string> seen;
  std::vector<std::string> ids;
  for (const auto& job : listed) {
    // A job listed twice is handled once: printing it twice would print its receipt twice.
    if (!seen.insert(job.id).second) continue;
    ids.push_back(job.id);
    auto found = jobs().standing(job.id);
    switch (found.standing) {
      case Standing::New: out.to_print.push_back(job); break;
      case Standing::Queued: out.result_queued.emplace_back(job, std::move(*found.queued)); break;
      case Standing::KeptPrinted: out.already_printed.push_back(found.receipt_number); break;
      case Standing::Delivered:
        // Its result is sent again, once a cycle: not when this cycle's first sending has just
        // delivered it.
        if (owed_at_start_.contains(job.id)) break;
        if (auto entry = jobs().send_again(job.id)) {
          out.result_queued.emplace_back(job, std::move(*entry));
        }
        break;
      case Standing::KeptUnknown: out.outcome_unknown.push_back(found.receipt_number); break;
      case Standing::Printing: break;  // the printer decides first (settle_interrupted_print)
    }
  }
  jobs().note_listed(ids);
  return out;
}

void JobCycle::warn_of_kept_jobs(const DividedJobs& divided) {
  if (!divided.already_printed.empty()) {
    error_kept(fill(poller_text::kAlreadyPrinted, divided.already_printed.front()));
    warned_ = true;
  }
  if (!divided.outcome_unknown.empty()) {
    error_kept(fill(poller_text::kUnknownListedAgain, divided.outcome_unknown.front()));
    warned_ = true;
  }
}

// A job listed while its result is queued is never printed: its result is reported again and
// settled; while it stays queued, nothing new prints.
bool JobCycle::report_queued(const std::vector<std::pair<Job, PendingResult>>& queued) {
  for (const auto& [job, entry] : queued) {
    auto outcome = report_job_result(w_, job.id, entry.body);
    if (!settle_pending_result(w_, entry, outcome)) {
      error(fill(poller_text::kReportFailed, outcome->text));
      return false;
    }
  }
  return true;
}

void JobCycle::print(const std::vector<Job>& to_print) {
  if (unsettled_) {
    refuse_all(to_print, *unsettled_);
    return;
  }
  if (to_print.empty()) {
    idle(poller_text::kNothingToPrint);
    return;
  }
  FiscalPrinter* driver = printer();
  if (!driver) {
    if (open_error_) refuse_all(to_print, {*open_error_, *open_error_});
    return;  // else printing was switched off between the reads: nothing to do
  }
  for (const auto& job : to_print) {
    if (!print_and_report(job, *driver)) return;
  }
  idle(poller_text::kAllDone);
}

FiscalPrinter* JobCycle::printer() {
  if (!driver_ && !open_error_) {
    auto opened = w_.open_driver(w_.app, config_);
    if (opened) {
      driver_ = std::move(*opened);
    } else {
      open_error_ = opened.error();
    }
  }
  return driver_.get();
}

void JobCycle::refuse_all(const std::vector<Job>& to_print, const PrinterUnusable& why) {
  const auto body = job_result_body(Result<PrintOutcome>(fail(why.failure)));
  for (const auto& job : to_print) (void)post_job_result(w_, job.id, body);
  error_kept(why.message);
}

bool JobCycle::print_and_report(const Job& job, FiscalPrinter& driver) {
  const auto& receipt = job.payload.receipt_number;
  w_.change_status([&](FiscalStatus& s) {
    s.state = "printing";
    s.message = fill(poller_text::kPrinting, receipt);
  });

  // Before the first byte: the printer's number now, and the job on disk.
  auto before = driver.last_receipt_number();
  auto recorded =
      jobs().begin_print({job.id, receipt, before.ok() ? *before : std::optional<std::string>()});
  PrintResult print = fail("");
  if (recorded) {
    w_.printer.mark_print_activity(w_.clock);
    print = driver.print_receipt(job.payload, config_.cashier, config_.print_buyer);
    w_.printer.mark_print_activity(w_.clock);
  } else {
    print = fail(fill(poller_text::kNotRecorded, recorded.error()));
  }
  const std::string trace = driver.trace_text();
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

  if (unknown) return report_unknown(job.id, receipt, *unknown);
  const JobResultBody body = job_result_body(print);
  if (print) {
    jobs().record_printed(job.id, receipt, body);
    return report_printed(job.id, receipt, body);
  }
  // A failed print is never kept: the job prints again when the service lists it again.
  if (recorded) jobs().print_not_printed();
  auto outcome = report_job_result(w_, job.id, body);
  if (!outcome) return true;
  error(fill(poller_text::kFailedPrintNotReported, receipt, outcome->text));
  return false;
}

bool JobCycle::report_printed(const std::string& job_id, const std::string& receipt,
                              const JobResultBody& body) {
  auto outcome = report_job_result(w_, job_id, body);
  if (!outcome) {
    jobs().deliver(job_id);
    return true;
  }
  if (is_final(*outcome)) {
    jobs().give_up(job_id);
    error_kept(fill(result_text::kGivenUp, receipt, outcome->text));
  } else {
    error(fill(poller_text::kReportFailed, outcome->text));
  }
  return false;
}

bool JobCycle::report_unknown(const std::string& job_id, const std::string& receipt,
                              const JobResultBody& body) {
  // Kept back in the same write that queues the result: a job listed again after this is
  // refused, also after a restart; the clinic decides at the printer.
  jobs().keep_unknown(job_id, receipt, body);
  auto outcome = report_job_result(w_, job_id, body);
  // The warning stays on show whatever the service answers.
  error_kept(body.error);
  warned_ = true;
  if (!outcome) {
    jobs().deliver(job_id);
    return true;
  }
  if (!is_final(*outcome)) return false;  // queued: sent with the queue from now on
  jobs().give_up(job_id);
  return true;
}

}  // namespace

void run_job_cycle(FiscalWorker& worker) {
  std::lock_guard lock(worker.printer.printer_lock);
  JobCycle(worker).run();
}

}  // namespace velmora::fiscal
