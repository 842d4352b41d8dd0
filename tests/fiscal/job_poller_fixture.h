#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cloud/cloud_fixture.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_worker.h"
#include "fiscal/job_ledger.h"
#include "fiscal/job_poller.h"
#include "fiscal/job_results.h"
#include "support/fake_fiscal_api.h"

namespace velmora::fiscal {

// The stop of the program in the middle of a print, as a test stages it.
struct ProgramStopped : std::runtime_error {
  ProgramStopped() : std::runtime_error("stopped") {}
};

// A printer whose behaviour the test sets; every driver opened in a cycle shares it.
struct FakePrinterState {
  int next_number = 1;
  // What last_receipt_number answers: the number of the last receipt, unless the protocol
  // "cannot tell" or the read fails.
  bool tells_number = true;
  std::optional<std::string> read_error;
  std::string last_number = "0";
  // Outcomes of the next prints, in order; when empty a print succeeds with the next number.
  std::deque<std::optional<std::string>> failures;  // a text: that print fails
  std::optional<std::string> open_error;
  // The program stops during the n-th print (1-based), after (true) or before the receipt is
  // closed.
  int stop_at_print = 0;
  bool stop_after_closing = true;
  // A receipt left open by a stop before its closing: the printer refuses the next one until
  // it is cancelled.
  bool receipt_open = false;
  int cancels = 0;
  std::vector<std::string> printed;  // receipt numbers, in print order
  int opened = 0;
  int prints = 0;
};

class FakePrinter final : public FiscalPrinter {
 public:
  explicit FakePrinter(FakePrinterState& state) : s_(state) {}

  PrintResult print_receipt(const Payload& payload, const std::string&, bool) override {
    trace_ = "> receipt " + payload.receipt_number;
    ++s_.prints;
    bool stop = s_.prints == s_.stop_at_print;
    if (s_.receipt_open) return fail("Zly stan transakcji w drukarce; anulowano.");
    if (stop && !s_.stop_after_closing) {
      s_.receipt_open = true;
      throw ProgramStopped();
    }
    if (!stop && !s_.failures.empty()) {
      auto failure = s_.failures.front();
      s_.failures.pop_front();
      if (failure) return fail(*failure);
    }
    s_.printed.push_back(payload.receipt_number);
    s_.last_number = std::to_string(s_.next_number++);
    if (stop) throw ProgramStopped();
    trace_ += "\n< " + s_.last_number;
    return PrintOutcome{s_.last_number};
  }
  Result<std::string> check_status() override { return std::string("Drukarka odpowiada."); }
  std::string trace_text() const override { return trace_; }
  void cancel_open_receipt() override {
    ++s_.cancels;
    s_.receipt_open = false;
  }
  Result<std::optional<std::string>> last_receipt_number() override {
    if (s_.read_error) return fail(*s_.read_error);
    if (!s_.tells_number) return std::optional<std::string>();
    return std::optional<std::string>(s_.last_number);
  }

 private:
  FakePrinterState& s_;
  std::string trace_;
};

// A paired computer with a configured printer, the fake service's job endpoints, and its own
// fiscal worker records (a "restart" replaces them with those read from the job file).
class PollerTest : public cloud::CloudTest {
 protected:
  PollerTest() {
    printer_->jobs.open(app_, clock_);
    pair();
    FiscalConfig config;
    config.model = "posnet";
    config.port = "/dev/ttyS0";
    EXPECT_TRUE(save_fiscal_config(app_, config).ok());
  }

  FiscalWorker worker() {
    return FiscalWorker{
        app_,
        clock_,
        *printer_,
        *status_,
        wake_,
        [this](App&, const FiscalConfig&) -> Result<std::unique_ptr<FiscalPrinter>> {
          if (printer.open_error) return fail(*printer.open_error);
          ++printer.opened;
          return std::unique_ptr<FiscalPrinter>(std::make_unique<FakePrinter>(printer));
        }};
  }

  void cycle() {
    auto w = worker();
    run_job_cycle(w);
  }
  // A cycle during which the program stops (the staged crash).
  void cycle_stopped_by_crash() {
    auto w = worker();
    EXPECT_THROW(run_job_cycle(w), ProgramStopped);
  }

  // A fresh process on the same configuration folder: memory gone, the job file read again.
  void restart() {
    printer_ = std::make_unique<PrinterState>();
    status_ = std::make_unique<FiscalStatusCell>();
    printer_->jobs.open(app_, clock_);
  }

  // A new process on a folder without a job file.
  void fresh_start() {
    std::filesystem::remove(job_file());
    restart();
  }

  void add_job(const std::string& id, const std::string& receipt) {
    jobs_.add_job(test_support::FiscalJobsApi::job(id, receipt));
  }

  std::vector<Json> statuses() const {
    std::vector<Json> out;
    for (const auto& e : app_.events()) {
      if (e.name == kFiscalStatusEvent) out.push_back(e.payload);
    }
    return out;
  }
  FiscalStatus status() const { return status_->snapshot(); }
  std::vector<PendingResult> queue() const { return printer_->jobs.unsent(); }
  std::optional<PrintInFlight> in_flight() const { return printer_->jobs.in_flight(); }
  std::filesystem::path job_file() const { return dir_.path() / "cfg" / kJobLedgerFile; }
  std::vector<std::string> queued_ids() const {
    std::vector<std::string> out;
    for (const auto& e : queue()) out.push_back(e.job_id);
    return out;
  }
  // The jobs kept from printing again, job id -> receipt number: those printed whose results
  // were given up, those whose printing is unknown, and those printed whose results were
  // delivered.
  std::map<std::string, std::string> given_up() const { return kept(Standing::KeptPrinted); }
  std::map<std::string, std::string> kept_unknown() const { return kept(Standing::KeptUnknown); }
  std::map<std::string, std::string> delivered() const { return kept(Standing::Delivered); }
  std::map<std::string, std::string> kept(Standing standing) const {
    std::map<std::string, std::string> out;
    for (const auto& [id, entry] : printer_->jobs.snapshot().kept) {
      if (printer_->jobs.standing(id).standing == standing) out[id] = entry.receipt_number;
    }
    return out;
  }
  // Every result POST the service received (scripted answers too): job id and body.
  std::vector<std::pair<std::string, Json>> posted() const {
    std::vector<std::pair<std::string, Json>> out;
    const std::string prefix = std::string(test_support::FiscalJobsApi::kJobsPath) + "/";
    for (const auto& r : service_.requests_to("POST", test_support::FiscalJobsApi::kResultPath)) {
      std::string_view rest = std::string_view(r.path).substr(prefix.size());
      out.emplace_back(test_support::percent_decode(rest.substr(0, rest.find('/'))), r.json());
    }
    return out;
  }
  std::vector<std::string> posted_ids() const {
    std::vector<std::string> out;
    for (const auto& [id, body] : posted()) out.push_back(id);
    return out;
  }
  size_t result_posts(const std::string& id) const {
    auto ids = posted_ids();
    return std::count(ids.begin(), ids.end(), id);
  }
  // Scripted answers to the results of one job, before the service's own.
  void push_result_replies(const std::string& id,
                           std::initializer_list<test_support::FakeReply> replies) {
    for (const auto& r : replies) {
      service_.push_reply("POST", "/v1/connector/fiscal/jobs/" + id + "/result", r);
    }
  }

  FakePrinterState printer;
  std::unique_ptr<PrinterState> printer_ = std::make_unique<PrinterState>();
  std::unique_ptr<FiscalStatusCell> status_ = std::make_unique<FiscalStatusCell>();
  JobWake wake_;
  test_support::FiscalJobsApi jobs_{service_, api_};
};

}  // namespace velmora::fiscal
