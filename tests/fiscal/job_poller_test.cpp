#include "fiscal/job_poller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cloud/access_token.h"
#include "common/files.h"
#include "common/text.h"
#include "fiscal/elzab.h"
#include "fiscal/elzab_thermal.h"
#include "fiscal/elzab_thermal_commands.h"
#include "fiscal/elzab_thermal_protocol.h"
#include "fiscal/job_results.h"
#include "fiscal/posnet.h"
#include "fiscal/posnet_protocol.h"
#include "fiscal/printer_driver.h"
#include "fiscal/serial_link.h"
#include "job_poller_fixture.h"
#include "support/elzab_simulator.h"
#include "support/elzab_thermal_simulator.h"
#include "support/manual_clock.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"

namespace velmora::fiscal {
namespace {

using test_support::FakeReply;
using test_support::FiscalJobsApi;
using testing::ElementsAre;
using testing::StartsWith;
using namespace std::chrono_literals;

std::vector<Json> since(const std::vector<Json>& events, size_t from) {
  return std::vector<Json>(events.begin() + std::min(from, events.size()), events.end());
}

// The status stream of one cycle that prints two jobs and reports both.
TEST_F(PollerTest, StatusStreamOfATwoJobCycle) {
  add_job("j1", "PAR/1");
  add_job("j2", "PAR/2");
  cycle();
  auto status = [](std::string state, std::string message, int printed, Json number,
                   std::string trace) {
    return Json{{"state", state},    {"message", message},    {"printed_total", printed},
                {"failed_total", 0}, {"last_number", number}, {"last_error", nullptr},
                {"socket", false},   {"last_trace", trace}};
  };
  const std::string t1 = "> receipt PAR/1\n< 1", t2 = "> receipt PAR/2\n< 2";
  EXPECT_THAT(statuses(), ElementsAre(status("printing", "Drukuje paragon PAR/1", 0, nullptr, ""),
                                      status("printing", "Drukuje paragon PAR/1", 0, nullptr, t1),
                                      status("printing", "Drukuje paragon PAR/1", 1, "1", t1),
                                      status("printing", "Drukuje paragon PAR/2", 1, "1", t1),
                                      status("printing", "Drukuje paragon PAR/2", 1, "1", t2),
                                      status("printing", "Drukuje paragon PAR/2", 2, "2", t2),
                                      status("idle", "Gotowa.", 2, "2", t2)));
  EXPECT_EQ(jobs_.results().at("j1"), Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})"));
  EXPECT_EQ(jobs_.results().at("j2"), Json::parse(R"({"fiscalNumber":"2","outcome":"printed"})"));
  EXPECT_EQ(printer.opened, 1);
  EXPECT_FALSE(in_flight().has_value());
  EXPECT_TRUE(printer_->since_last_print(clock_).elapsed.has_value());
}

TEST_F(PollerTest, JobListAnswersAndTheirStatus) {
  struct Row {
    FakeReply reply;
    std::string state;
    std::string message;  // a prefix
  };
  const Row rows[] = {
      {FakeReply::json(200, Json::parse(R"({"items":[]})")), "idle",
       "Gotowa. Brak paragonow do wydruku."},
      {FakeReply::json(200, Json::object()), "idle", "Gotowa. Brak paragonow do wydruku."},
      {FakeReply::json(200, Json::array()), "idle", "Gotowa. Brak paragonow do wydruku."},
      {FakeReply::json(200, Json::parse(R"({"items":null})")), "error",
       "Nieczytelne zlecenie: invalid type: null, expected a sequence"},
      {FakeReply::text(200, "<html>"), "error", "Nieczytelna odpowiedz: "},
      {FakeReply::error(500, "X"), "error", "Serwer odmowil (500)."},
      {FakeReply::error(401, "UNAUTHORIZED"), "error", "Serwer odmowil (401)."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    service_.push_reply("GET", FiscalJobsApi::kJobsPath, row.reply);
    cycle();
    EXPECT_EQ(status().state, row.state);
    EXPECT_THAT(status().message, StartsWith(row.message));
  }
  EXPECT_TRUE(cloud::load_stored(app_).connector_id.has_value());

  service_.push_reply("GET", FiscalJobsApi::kJobsPath,
                      FakeReply::error(401, "CONNECTOR_REVOKED", "Wycofany."));
  cycle();
  EXPECT_EQ(status().message, "Serwer odmowil (401).");
  EXPECT_FALSE(cloud::load_stored(app_).connector_id.has_value());
  cycle();
  EXPECT_EQ(status().state, "unpaired");
}

// The job list refused as revoked while the clinic had paired the computer again: only the
// pairing the request was made for may be forgotten, never the newer one.
TEST_F(PollerTest, ARevokedAnswerForAnEarlierPairingLeavesTheNewerOneAlone) {
  auto reply = FakeReply::error(401, "CONNECTOR_REVOKED", "Wycofany.");
  reply.meanwhile = [this] {
    ASSERT_TRUE(cloud::forget_pairing(app_).ok());
    pair("conn-2");
  };
  service_.push_reply("GET", FiscalJobsApi::kJobsPath, reply);
  cycle();
  EXPECT_EQ(status().message, "Serwer odmowil (401).");
  EXPECT_EQ(cloud::load_stored(app_).connector_id, "conn-2");
}

TEST_F(PollerTest, ADriverThatCannotBeOpenedGetsEachJobOneFailedReport) {
  for (const char* id : {"a", "b", "c"}) add_job(id, std::string("PAR/") + id);
  printer.open_error = "Port trzyma inny program.";
  push_result_replies("a", {FakeReply::error(503, "X")});
  cycle();
  for (const auto& [id, body] : posted()) {
    EXPECT_EQ(body, Json::parse(R"({"error":"Port trzyma inny program.","outcome":"failed"})"));
  }
  EXPECT_THAT(posted_ids(), ElementsAre("a", "b", "c"));
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().message, "Port trzyma inny program.");
  EXPECT_EQ(status().last_error, "Port trzyma inny program.");
  EXPECT_EQ(status().printed_total + status().failed_total, 0u);
}

TEST_F(PollerTest, PrintingOffStillSendsTheQueueAndAnInstallStopsTheCycleAtOnce) {
  auto w = worker();
  add_job("q", "PAR/q");
  w.printer.jobs.record_printed("q", "PAR/q", JobResultBody{true, "9", {}});
  ASSERT_TRUE(save_fiscal_config(app_, FiscalConfig{}).ok());
  cycle();
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(jobs_.results().count("q"), 1u);
  EXPECT_EQ(status().state, "off");
  EXPECT_EQ(status().message, "Drukarka wylaczona w ustawieniach.");

  printer_->installing = true;
  const size_t events = statuses().size(), requests = service_.requests().size();
  cycle();
  EXPECT_EQ(statuses().size(), events);
  EXPECT_EQ(service_.requests().size(), requests);
}

using NeverTwice = PollerTest;

TEST_F(NeverTwice, AJobListedWhileItsResultIsQueuedIsReportedNotPrinted) {
  add_job("j1", "PAR/1");
  push_result_replies(
      "j1", {FakeReply::error(503, "X"), FakeReply::error(503, "X"), FakeReply::error(503, "X")});
  cycle();
  ASSERT_EQ(queued_ids(), std::vector<std::string>{"j1"});

  // The flush's one try stays queued; the listed job's report then keeps it queued too, so the
  // new job waits.
  add_job("j2", "PAR/2");
  push_result_replies("j1", {FakeReply::error(503, "X"), FakeReply::error(502, "X"),
                             FakeReply::error(502, "X"), FakeReply::error(502, "X")});
  cycle();
  EXPECT_EQ(result_posts("j1"), 7u);
  EXPECT_EQ(status().message, "Wydruk poszedl, ale meldunek nie: Serwer nie przyjal wyniku (502).");
  EXPECT_EQ(printer.printed, std::vector<std::string>{"PAR/1"});

  // The flush fails once more, the report of the listed job gets through, then the new job prints.
  push_result_replies("j1", {FakeReply::error(503, "X")});
  cycle();
  EXPECT_EQ(result_posts("j1"), 9u);
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2"}));
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(jobs_.results().at("j1"), Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})"));
  EXPECT_EQ(status().message, "Gotowa.");
}

TEST_F(NeverTwice, AGivenUpJobIsRefusedEveryCycleAcrossARestart) {
  add_job("j1", "PAR/1");
  push_result_replies("j1", {FakeReply::error(409, "X")});
  cycle();
  ASSERT_EQ(given_up(), (std::map<std::string, std::string>{{"j1", "PAR/1"}}));
  const std::string refused =
      "Zlecenie paragonu PAR/1 wróciło, ale ten paragon już wydrukowano; sprawdź w aplikacji.";

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    if (round == 2) restart();
    const size_t before = statuses().size();
    cycle();
    auto events = since(statuses(), before);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["state"], "error");
    EXPECT_EQ(events[0]["message"], refused);
    EXPECT_EQ(events[0]["last_error"], refused);
  }
  EXPECT_EQ(printer.printed.size(), 1u);
  EXPECT_EQ(result_posts("j1"), 1u);

  // With a new job beside it: the warning, the print, and no closing idle.
  add_job("j2", "PAR/2");
  cycle();
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2"}));
  EXPECT_EQ(status().state, "printing");
  EXPECT_EQ(status().message, "Drukuje paragon PAR/2");
}

TEST_F(NeverTwice, ThreeJobsWithAFailedSecondReport) {
  for (int i = 1; i <= 3; ++i) add_job(fill("j{}", i), fill("PAR/{}", i));
  push_result_replies(
      "j2", {FakeReply::error(503, "X"), FakeReply::error(503, "X"), FakeReply::error(503, "X")});
  cycle();
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2"}));
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"j2"});
  EXPECT_EQ(result_posts("j3"), 0u);

  restart();
  cycle();
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2", "PAR/3"}));
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(jobs_.results().at("j1")["fiscalNumber"], "1");
  EXPECT_EQ(jobs_.results().at("j2")["fiscalNumber"], "2");
  EXPECT_EQ(jobs_.results().at("j3")["fiscalNumber"], "3");
  for (const char* id : {"j1", "j2", "j3"}) EXPECT_EQ(jobs_.results().count(id), 1u);
}

// The program stops in the middle of a print; after the restart the printer's own number
// decides, and where it cannot tell, the service is told to have the receipt checked. Unless the
// printer shows it printed, the receipt is cancelled: left open, it would refuse every later one.
TEST_F(NeverTwice, AReceiptInFlightAtACrashIsSettledByThePrinter) {
  const std::string check =
      "Nie wiadomo, czy paragon PAR/1 został wydrukowany: program przerwał pracę w trakcie "
      "wydruku. Sprawdź na drukarce, czy ten paragon jest wydrukowany, zanim wystawisz go "
      "ponownie.";
  struct Row {
    const char* name;
    bool tells_number;
    bool closed_before_stop;
    size_t prints_in_journal;
    int cancels;
    Json result;
  };
  const Row rows[] = {
      {"closed, number changed", true, true, 1, 0,
       Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})")},
      {"cut short, number unchanged", true, false, 1, 1,
       Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})")},
      {"closed, cannot tell", false, true, 1, 1, Json{{"error", check}, {"outcome", "failed"}}},
      {"cut short, cannot tell", false, false, 0, 1, Json{{"error", check}, {"outcome", "failed"}}},
  };
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    jobs_.clear_jobs();
    printer = FakePrinterState{};
    printer.tells_number = row.tells_number;
    printer.stop_at_print = 1;
    printer.stop_after_closing = row.closed_before_stop;
    const std::string id = fill("crash-{}", n++);
    add_job(id, "PAR/1");
    cycle_stopped_by_crash();
    ASSERT_TRUE(read_file(job_file()).bytes.find(id) != std::string::npos);

    restart();
    cycle();
    EXPECT_EQ(printer.printed.size(), row.prints_in_journal);
    EXPECT_EQ(printer.cancels, row.cancels);
    EXPECT_FALSE(printer.receipt_open);
    ASSERT_EQ(jobs_.results().count(id), 1u);
    EXPECT_EQ(jobs_.results().at(id), row.result);
    EXPECT_EQ(result_posts(id), 1u);
    EXPECT_FALSE(in_flight().has_value());
    if (!row.result.contains("error")) continue;
    EXPECT_EQ(status().state, "error");
    EXPECT_EQ(status().message, check);
    EXPECT_EQ(status().last_error, check);
  }
}

// The check report of a receipt whose printing is unknown is a result like any other: it waits
// in the queue, while the job list is fetched and other jobs print; its job stays refused.
TEST_F(NeverTwice, ACheckReportTheServiceKeepsRefusingNeverStopsPrinting) {
  printer.tells_number = false;
  printer.stop_at_print = 1;
  add_job("j1", "PAR/1");
  cycle_stopped_by_crash();
  restart();
  jobs_.keep_listing("j1");
  // One refusal a cycle: the queue sends the report once per cycle.
  const int codes[] = {401, 408, 429, 500, 503};
  int n = 0;
  for (int hour = 0; hour < 26; ++hour, ++n) {
    SCOPED_TRACE(hour);
    push_result_replies("j1", {FakeReply::error(codes[n % 5], "X")});
    add_job(fill("new-{}", n), fill("PAR/N{}", n));
    const size_t lists = service_.requests_to("GET", FiscalJobsApi::kJobsPath).size();
    cycle();
    EXPECT_EQ(service_.requests_to("GET", FiscalJobsApi::kJobsPath).size(), lists + 1);
    ASSERT_EQ(jobs_.results().count(fill("new-{}", n)), 1u) << status().message;
    clock_.advance(1h);
  }
  // Printed once (before the stop), never again; every new job printed once.
  EXPECT_EQ(std::count(printer.printed.begin(), printer.printed.end(), "PAR/1"), 1);
  EXPECT_EQ(printer.printed.size(), 1u + n);
  // A day after it was queued, the next refusal gives the report up; the job stays refused.
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(kept_unknown(), (std::map<std::string, std::string>{{"j1", "PAR/1"}}));
  const std::string given_up =
      "Nie wiadomo, czy paragon PAR/1 został wydrukowany, a serwer nie przyjął zgłoszenia: "
      "brak potwierdzenia przez 24 godziny (Serwer nie przyjal wyniku (503).)";
  auto events = statuses();
  EXPECT_EQ(std::count_if(events.begin(), events.end(),
                          [&](const Json& e) { return e["message"] == given_up; }),
            1);
  EXPECT_EQ(result_posts("j1"), 25u);
  cycle();
  EXPECT_EQ(status().message,
            "Zlecenie paragonu PAR/1 wróciło, ale nie wiadomo, czy ten paragon został "
            "wydrukowany, więc nie drukuję go ponownie. Sprawdź na drukarce i w aplikacji.");
  EXPECT_EQ(printer.printed.size(), 1u + n);
}

TEST_F(NeverTwice, ADeliveredCheckReportKeepsItsJobRefusedAcrossRestarts) {
  printer.tells_number = false;
  printer.stop_at_print = 1;
  add_job("j1", "PAR/1");
  cycle_stopped_by_crash();
  restart();
  cycle();
  EXPECT_EQ(jobs_.results().at("j1")["outcome"], "failed");
  EXPECT_TRUE(queue().empty());
  EXPECT_FALSE(in_flight());

  // Listed again, after another restart too: the receipt may be printed, so it is refused.
  add_job("j1", "PAR/1");
  restart();
  cycle();
  EXPECT_EQ(printer.printed.size(), 1u);
  EXPECT_EQ(status().message,
            "Zlecenie paragonu PAR/1 wróciło, ale nie wiadomo, czy ten paragon został "
            "wydrukowany, więc nie drukuję go ponownie. Sprawdź na drukarce i w aplikacji.");
  EXPECT_EQ(status().last_error, status().message);
  EXPECT_EQ(result_posts("j1"), 1u);
}

// A printer that does not answer at the first cycle after a stop (off, or slow after a power
// cut) says nothing about the receipt in flight: it stays in flight, and the next cycle asks
// again. Listed jobs meanwhile get their failed result, as when the printer cannot be opened.
TEST_F(NeverTwice, AFailedReadOfTheNumberAfterAStopLeavesTheReceiptInFlight) {
  printer.stop_at_print = 1;
  printer.stop_after_closing = false;  // cut short: not printed
  add_job("j1", "PAR/1");
  cycle_stopped_by_crash();
  restart();
  add_job("j2", "PAR/2");
  jobs_.requeue_failed("-");
  printer.read_error = "Drukarka nie odpowiada.";
  for (int round = 0; round < 2; ++round) cycle();
  EXPECT_EQ(in_flight(), (PrintInFlight{"j1", "PAR/1", "0"}));
  EXPECT_EQ(result_posts("j1"), 0u);
  EXPECT_EQ(printer.cancels, 0);
  EXPECT_TRUE(kept_unknown().empty());
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().message,
            "Nie mogę sprawdzić, czy paragon PAR/1 został wydrukowany: Drukarka nie odpowiada. "
            "Nowe paragony poczekają, aż drukarka odpowie.");
  EXPECT_THAT(
      posted(),
      ElementsAre(std::pair<std::string, Json>(
                      "j2", Json{{"error", "Drukarka nie odpowiada."}, {"outcome", "failed"}}),
                  testing::_));
  EXPECT_TRUE(printer.printed.empty());

  printer.read_error.reset();
  cycle();
  EXPECT_FALSE(in_flight());
  EXPECT_EQ(printer.cancels, 1);
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2"}));
  EXPECT_EQ(jobs_.results().at("j1")["outcome"], "printed");
  EXPECT_EQ(jobs_.results().at("j2")["outcome"], "printed");
}

// After a stop during a print, a printer that cannot be opened does not keep the job list from
// being fetched: the listed jobs get their failed result each cycle; the one in flight waits.
TEST_F(NeverTwice, APrinterThatCannotBeOpenedAfterAStopStillFailsTheListedJobs) {
  printer.stop_at_print = 1;
  add_job("j1", "PAR/1");
  cycle_stopped_by_crash();
  restart();
  add_job("j2", "PAR/2");
  jobs_.requeue_failed("-");
  printer.open_error = "Nie moge otworzyc portu /dev/ttyS0: brak urzadzenia.";
  cycle();
  cycle();
  ASSERT_THAT(posted_ids(), ElementsAre("j2", "j2"));
  EXPECT_EQ(posted().front().second, (Json{{"error", *printer.open_error}, {"outcome", "failed"}}));
  EXPECT_EQ(status().message, *printer.open_error);
  EXPECT_EQ(status().last_error, *printer.open_error);
  EXPECT_TRUE(in_flight().has_value());
}

TEST_F(NeverTwice, AJobListedTwiceInOneListIsPrintedAndReportedOnce) {
  add_job("j1", "PAR/1");
  add_job("j1", "PAR/1");
  add_job("j2", "PAR/2");
  cycle();
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/1", "PAR/2"}));
  EXPECT_THAT(posted_ids(), ElementsAre("j1", "j2"));
  EXPECT_EQ(status().message, "Gotowa.");
}

TEST_F(NeverTwice, APrintedReceiptWhoseReportWasCutShortIsQueuedAfterARestart) {
  add_job("j1", "PAR/1");
  // As an earlier version left it: the outcome written beside the receipt in flight.
  ASSERT_TRUE(write_file(job_file(), R"({"pending":[],"given_up":[],"in_flight":{"job_id":"j1",)"
                                     R"("receipt_number":"PAR/1","number_before":"0","outcome":)"
                                     R"({"fiscalNumber":"1","outcome":"printed"}}})")
                  .ok());
  restart();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"j1"});
  EXPECT_FALSE(in_flight());
  cycle();
  EXPECT_TRUE(printer.printed.empty());
  EXPECT_EQ(jobs_.results().at("j1"), Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})"));
  EXPECT_TRUE(queue().empty());
}

// A result answered 200 by something other than the service (a captive portal's login page)
// counts as delivered, as only the status is judged. A printed receipt's job listed again is
// never printed again: the same result is sent again, once a cycle, also after a restart; a
// failed print listed again prints, as the service asks for another try.
TEST_F(NeverTwice, ADeliveredJobListedAgainIsSentAgainAndNeverPrinted) {
  const FakeReply portal =
      FakeReply::text(200, "<html>Zaloguj się do sieci hotelu</html>", "text/html");
  add_job("p", "PAR/p");
  add_job("f", "PAR/f");
  jobs_.keep_listing("p");
  printer.failures = {std::nullopt, "Brak papieru."};
  push_result_replies("p", {portal, portal});
  push_result_replies("f", {portal});
  cycle();
  ASSERT_EQ(printer.printed, std::vector<std::string>{"PAR/p"});
  ASSERT_TRUE(jobs_.results().empty());
  EXPECT_EQ(status().message, "Gotowa.");
  EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{"p", "PAR/p"}}));

  cycle();
  EXPECT_EQ(printer.printed, (std::vector<std::string>{"PAR/p", "PAR/f"}));
  EXPECT_EQ(jobs_.results().at("f"), Json::parse(R"({"fiscalNumber":"2","outcome":"printed"})"));
  EXPECT_EQ(result_posts("p"), 2u);

  restart();
  cycle();
  EXPECT_EQ(printer.printed.size(), 2u);
  EXPECT_EQ(result_posts("p"), 3u);
  const Json printed = Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})");
  EXPECT_EQ(jobs_.results().at("p"), printed);
  for (const auto& [id, body] : posted()) {
    if (id == "p") EXPECT_EQ(body, printed);
  }
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(status().message, "Gotowa. Brak paragonow do wydruku.");

  // A service that refuses the result for good and still lists the job: the receipt is given
  // up, and from then on the job is refused without a send.
  cycle();
  EXPECT_EQ(result_posts("p"), 4u);
  EXPECT_EQ(status().last_error,
            "Paragon PAR/p wydrukowany, ale serwer nie przyjął zgłoszenia: Serwer nie przyjal "
            "wyniku (409).");
  cycle();
  EXPECT_EQ(result_posts("p"), 4u);
  EXPECT_EQ(
      status().message,
      "Zlecenie paragonu PAR/p wróciło, ale ten paragon już wydrukowano; sprawdź w aplikacji.");
  EXPECT_EQ(printer.printed.size(), 2u);
}

// A queued result that a cycle's first sending delivers is not sent a second time in that cycle
// when its job is still listed; the next cycle sends it again.
TEST_F(NeverTwice, AQueuedResultDeliveredAtTheCyclesStartIsNotSentTwiceInThatCycle) {
  add_job("j1", "PAR/1");
  push_result_replies(
      "j1", {FakeReply::error(503, "X"), FakeReply::error(503, "X"), FakeReply::error(503, "X")});
  cycle();
  ASSERT_EQ(queued_ids(), std::vector<std::string>{"j1"});

  push_result_replies("j1", {FakeReply::text(200, "<html></html>", "text/html")});
  cycle();
  EXPECT_EQ(result_posts("j1"), 4u);
  EXPECT_TRUE(queue().empty());
  cycle();
  EXPECT_EQ(result_posts("j1"), 5u);
  EXPECT_EQ(jobs_.results().at("j1"), Json::parse(R"({"fiscalNumber":"1","outcome":"printed"})"));
  EXPECT_EQ(printer.printed, std::vector<std::string>{"PAR/1"});
}

// The real road: the factory opens the Posnet driver on a serial port where the simulator sits.
TEST_F(PollerTest, PrintsOnThePosnetSimulatorAndReportsItsNumbers) {
  test_support::PosnetSimulator simulator;
  test_support::PtyPrinter pty(simulator.serve());
  FiscalConfig config;
  config.model = "posnet";
  config.port = pty.path();
  ASSERT_TRUE(save_fiscal_config(app_, config).ok());
  add_job("j1", "PAR/1");
  add_job("j2", "PAR/2");
  auto w = worker();
  w.open_driver = [](App& app, const FiscalConfig& c) { return open_printer_driver(app, c, true); };
  run_job_cycle(w);
  ASSERT_EQ(simulator.journal().size(), 2u);
  EXPECT_EQ(status().message, "Gotowa.");
  EXPECT_EQ(jobs_.results().at("j1"),
            (Json{{"fiscalNumber", simulator.journal()[0].number}, {"outcome", "printed"}}));
  EXPECT_EQ(jobs_.results().at("j2"),
            (Json{{"fiscalNumber", simulator.journal()[1].number}, {"outcome", "printed"}}));
  EXPECT_THAT(status().last_trace, testing::HasSubstr("trend"));
  run_job_cycle(w);
  EXPECT_EQ(simulator.journal().size(), 2u);
}

// On the real drivers: the receipt that a stopped program left open is cancelled once the
// printer's number shows it was not printed, and the job prints once; left open, the printer
// would refuse it and every later receipt.
TEST_F(PollerTest, AReceiptLeftOpenByAStopIsCancelledAndPrintedOnce) {
  test_support::PosnetSimulator posnet;
  test_support::ElzabThermalSimulator thermal;
  struct Case {
    const char* name;
    test_support::Simulator serve;
    std::function<void()> leave_open;
    std::function<std::vector<std::string>()> numbers;
    std::function<bool()> open;
  };
  const Case cases[] = {
      {"posnet", posnet.serve(),
       [&] {
         posnet.feed(posnet_frame("trinit", {{"bm", "0"}}));
       },
       [&] {
         std::vector<std::string> out;
         for (const auto& r : posnet.journal()) out.push_back(r.number);
         return out;
       },
       [&] { return posnet.receipt_open(); }},
      {"thermal", thermal.serve(), [&] { thermal.feed(elzab_thermal_frame(kThermalOpen)); },
       [&] {
         std::vector<std::string> out;
         for (const auto& r : thermal.journal()) out.push_back(r.number);
         return out;
       },
       [&] { return thermal.receipt_open(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::PtyPrinter pty(c.serve);
    FiscalConfig config;
    config.model = c.name == std::string("posnet") ? "posnet" : "elzab";
    config.port = pty.path();
    ASSERT_TRUE(save_fiscal_config(app_, config).ok());
    auto cycle_on_printer = [&] {
      auto w = worker();
      w.open_driver = [](App& app, const FiscalConfig& f) {
        return open_printer_driver(app, f, true);
      };
      run_job_cycle(w);
    };
    // A receipt printed earlier, so that the printer has a last number to tell.
    const std::string id = std::string("open-") + c.name;
    add_job(id + "-earlier", "PAR/0");
    cycle_on_printer();
    ASSERT_EQ(c.numbers().size(), 1u) << status().message;
    std::optional<std::string> before;
    {
      auto driver = open_printer_driver(app_, config, true);
      ASSERT_TRUE(driver.ok()) << driver.error();
      auto number = (*driver)->last_receipt_number();
      ASSERT_TRUE(number.ok()) << number.error();
      before = *number;
    }
    c.leave_open();
    ASSERT_TRUE(c.open());
    JobLedger ledger;
    ledger.in_flight = PrintInFlight{id, "PAR/1", before};
    ASSERT_TRUE(write_file(job_file(), job_ledger_text(ledger)).ok());
    restart();
    jobs_.clear_jobs();
    add_job(id, "PAR/1");
    cycle_on_printer();
    ASSERT_EQ(c.numbers().size(), 2u) << status().message << "\n" << status().last_trace;
    EXPECT_EQ(jobs_.results().at(id),
              (Json{{"fiscalNumber", c.numbers()[1]}, {"outcome", "printed"}}));
    EXPECT_FALSE(c.open());
  }
}

// The end of a receipt on the real drivers and simulators. A refusal that the printer answered
// prints again when the service lists the job again. When the answer to the end is lost and the
// printer cannot tell (ELZAB has no receipt number; Posnet and Thermal whose number cannot be
// read), the receipt may be printed: it is reported for the clinic to check and never printed
// again by this computer, also after a restart.
enum class Protocol { Posnet, Thermal, Elzab };

std::string protocol_name(Protocol protocol) {
  switch (protocol) {
    case Protocol::Posnet: return "posnet";
    case Protocol::Thermal: return "thermal";
    case Protocol::Elzab: return "elzab";
  }
  return "?";
}
void PrintTo(Protocol protocol, std::ostream* out) { *out << protocol_name(protocol); }

class EndOfReceipt : public PollerTest, public testing::WithParamInterface<Protocol> {
 protected:
  // Every reading of the link's clock moves it two seconds on: a lost answer is given up after
  // about a second and a half of real time, and a late one comes after that.
  class SteppedClock : public test_support::ManualClock {
   public:
    SteppedClock() { set_step(std::chrono::seconds(2)); }
  };
  static constexpr auto kLate = std::chrono::milliseconds(1800);
  using PosnetSim = test_support::PosnetSimulator;
  using ThermalSim = test_support::ElzabThermalSimulator;
  using ElzabSim = test_support::ElzabSimulator;

  void print_cycle() {
    auto w = worker();
    w.open_driver = [this](App&, const FiscalConfig&) -> Result<std::unique_ptr<FiscalPrinter>> {
      auto link = open_serial_link(pty_.path(), 9600, link_clock_);
      if (!link) return std::move(link).take_error();
      switch (GetParam()) {
        case Protocol::Posnet:
          return std::unique_ptr<FiscalPrinter>(std::make_unique<PosnetPrinter>(std::move(*link)));
        case Protocol::Thermal:
          return std::unique_ptr<FiscalPrinter>(
              std::make_unique<ElzabThermalPrinter>(std::move(*link)));
        case Protocol::Elzab:
          return std::unique_ptr<FiscalPrinter>(std::make_unique<ElzabPrinter>(std::move(*link)));
      }
      return fail("?");
    };
    run_job_cycle(w);
  }

  // The printer refuses the end of the next receipt, and says so.
  void refuse_next_end() {
    switch (GetParam()) {
      case Protocol::Posnet:
        posnet_.inject({PosnetSim::FaultKind::ErrorCode, "trend", 1, "1950"});
        break;
      case Protocol::Thermal:
        thermal_.inject({ThermalSim::FaultKind::ErrorNumber, std::string(ThermalSim::kCashClose), 1,
                         ThermalSim::kBadValue});
        break;
      case Protocol::Elzab: elzab_.inject({ElzabSim::FaultKind::Nak, kEnd}); break;
    }
  }
  // The printer prints the next receipt, but its answer to the end comes too late; Posnet and
  // Thermal cannot read their number just before the closing. (The job poller reads it once
  // before the print, the driver once more before the closing.)
  void lose_next_end_answer() {
    switch (GetParam()) {
      case Protocol::Posnet:
        posnet_.inject({PosnetSim::FaultKind::ErrorCode, "scnt", 2, "50"});
        posnet_.inject(
            {.kind = PosnetSim::FaultKind::LateAnswer, .command = "trend", .late_by = kLate});
        break;
      case Protocol::Thermal:
        thermal_.inject({ThermalSim::FaultKind::Silence, std::string(ThermalSim::kLastReceipt), 2});
        thermal_.inject({.kind = ThermalSim::FaultKind::LateAnswer,
                         .command = std::string(ThermalSim::kCashClose),
                         .late_by = kLate});
        break;
      case Protocol::Elzab:
        elzab_.inject({.kind = ElzabSim::FaultKind::LateAnswer, .command = kEnd, .late_by = kLate});
        break;
    }
  }
  // What a person at the printer does with a receipt that the printer keeps open (ELZAB has no
  // cancel over the line; the other drivers cancel it themselves).
  void finish_open_receipt_at_the_printer() { elzab_.cancel_open_receipt(); }
  size_t journal_size() const {
    switch (GetParam()) {
      case Protocol::Posnet: return posnet_.journal().size();
      case Protocol::Thermal: return thermal_.journal().size();
      case Protocol::Elzab: return elzab_.journal().size();
    }
    return 0;
  }

  static constexpr uint8_t kEnd = 0x24;
  SteppedClock link_clock_;
  PosnetSim posnet_;
  ThermalSim thermal_;
  ElzabSim elzab_;
  test_support::PtyPrinter pty_{GetParam() == Protocol::Posnet    ? posnet_.serve()
                                : GetParam() == Protocol::Thermal ? thermal_.serve()
                                                                  : elzab_.serve()};
};

TEST_P(EndOfReceipt, ALostAnswerIsNeverPrintedAgainAndAnAnsweredRefusalIs) {
  // A service that tries a failed job again, unless it was told to have the receipt checked.
  jobs_.requeue_failed("Nie wiadomo, czy paragon");

  refuse_next_end();
  add_job("refused", "PAR/1");
  print_cycle();
  ASSERT_EQ(result_posts("refused"), 1u);
  const Json refusal = posted().back().second;
  EXPECT_EQ(refusal["outcome"], "failed");
  EXPECT_FALSE(refusal["error"].get<std::string>().starts_with("Nie wiadomo")) << refusal;
  EXPECT_EQ(journal_size(), 0u);
  finish_open_receipt_at_the_printer();
  print_cycle();
  ASSERT_EQ(journal_size(), 1u) << status().message << "\n" << status().last_trace;
  ASSERT_EQ(jobs_.results().count("refused"), 1u);
  EXPECT_EQ(jobs_.results().at("refused")["outcome"], "printed");
  EXPECT_TRUE(kept_unknown().empty());

  const std::string check =
      "Nie wiadomo, czy paragon PAR/2 został wydrukowany: drukarka nie odpowiedziała na "
      "zamknięcie paragonu. Sprawdź na drukarce, czy ten paragon jest wydrukowany, zanim "
      "wystawisz go ponownie.";
  const std::string refused_again =
      "Zlecenie paragonu PAR/2 wróciło, ale nie wiadomo, czy ten paragon został wydrukowany, "
      "więc nie drukuję go ponownie. Sprawdź na drukarce i w aplikacji.";
  lose_next_end_answer();
  add_job("lost", "PAR/2");
  jobs_.keep_listing("lost");  // a service that lists it again all the same
  print_cycle();
  ASSERT_EQ(journal_size(), 2u) << status().last_trace;
  ASSERT_EQ(jobs_.results().count("lost"), 1u) << posted().back().second;
  EXPECT_EQ(jobs_.results().at("lost"), (Json{{"error", check}, {"outcome", "failed"}}));
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().message, check);
  EXPECT_EQ(status().last_error, check);
  EXPECT_EQ(status().failed_total, 2u);
  EXPECT_EQ(kept_unknown(), (std::map<std::string, std::string>{{"lost", "PAR/2"}}));
  EXPECT_FALSE(in_flight().has_value());

  for (bool restarted : {false, true}) {
    SCOPED_TRACE(restarted);
    if (restarted) restart();
    print_cycle();
    EXPECT_EQ(journal_size(), 2u);
    EXPECT_EQ(status().message, refused_again);
    EXPECT_EQ(status().last_error, refused_again);
  }
  EXPECT_EQ(result_posts("lost"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Drivers, EndOfReceipt,
                         testing::Values(Protocol::Posnet, Protocol::Thermal, Protocol::Elzab),
                         [](const auto& info) { return protocol_name(info.param); });

}  // namespace
}  // namespace velmora::fiscal
