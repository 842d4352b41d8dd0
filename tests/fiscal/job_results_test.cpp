/*
 * Tests how fiscal print results are reported to the service: the exact JSON body for a printed or
 * failed receipt, which result-post failures are final, and what a worker cycle does after each
 * sequence of service answers. It also covers the queue of unsent results: how it is flushed, how
 * it ages and when it gives up, and how the ledger file survives a restart and is read. The
 * `PollerTest` fixture holds a fake service, a fake clock, a fake printer and the jobs store. Each
 * table-driven test resets the fixture with `fresh_start`, drives it through `cycle` or
 * `flush_pending_results`, and then inspects requests, sleeps, the queue, the given-up map and the
 * status. The ledger-file tests parse and write file text directly against a `ManualClock`.
 */
#include "fiscal/job_results.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/text.h"
#include "job_poller_fixture.h"

namespace velmora::fiscal {
namespace {

using test_support::FakeReply;
using test_support::FiscalJobsApi;
using testing::ElementsAre;
using testing::StartsWith;
using namespace std::chrono_literals;

// Lengths in the cases below count characters, not bytes: repeat("ż", 600) is 1200 bytes but 600
// characters, so it exercises a cut made on characters.
std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Checks the serialized bytes themselves, so key order, escaping and the 500-character cut of the
// error text are all fixed. A 500-character error passes whole, and a missing fiscal number is
// written as JSON null.
TEST(JobResultBody, ExactBodiesWithTheFiveHundredCharacterCut) {
  struct Case {
    Result<PrintOutcome> print;
    std::string json;
  };
  const Case cases[] = {
      {PrintOutcome{"000123"}, R"({"fiscalNumber":"000123","outcome":"printed"})"},
      {PrintOutcome{std::nullopt}, R"({"fiscalNumber":null,"outcome":"printed"})"},
      {fail("Brak papieru \"A\"\nw drukarce"),
       R"({"error":"Brak papieru \"A\"\nw drukarce","outcome":"failed"})"},
      // Characters, not bytes: 600 two-byte letters go out as the first 500.
      {fail(repeat("ż", 600)), "{\"error\":\"" + repeat("ż", 500) + "\",\"outcome\":\"failed\"}"},
      {fail(repeat("x", 500)), "{\"error\":\"" + repeat("x", 500) + "\",\"outcome\":\"failed\"}"},
  };
  for (const auto& c : cases) {
    // Builds the body first and then serializes it, the same two steps a real post goes through.
    EXPECT_EQ(job_result_json(job_result_body(c.print)), c.json);
  }
}

TEST(JobResultBody, FinalFailuresAreRefusalsBelowFiveHundredOtherThanRetryableOnes) {
  // No status means the service never answered, which is not final. Every 4xx except 401, 408 and
  // 429 is final, and every 5xx is not. For example, 499 ends the job while 500 leaves it to be
  // retried.
  const std::pair<std::optional<uint16_t>, bool> cases[] = {
      {std::nullopt, false}, {400, true},  {401, false}, {403, true},  {404, true}, {408, false},
      {409, true},           {429, false}, {499, true},  {500, false}, {503, false}};
  for (const auto& [status, final] : cases) {
    // The status is streamed into the failure message so the failing row can be told apart; a
    // missing status prints as 0.
    EXPECT_EQ(is_final(ResultPostError{"x", status}), final) << (status ? *status : 0);
  }
}

using ReportMatrix = PollerTest;

// One printed receipt per row: what the service answers to its result, and where the result ends.
TEST_F(ReportMatrix, TriesPausesAndWhereThePrintedReceiptsResultEnds) {
  // Delivered means the service took the result, Queued means it waits for a later resend, and
  // GivenUp means it moved to the given-up map.
  enum class End { Delivered, Queued, GivenUp };
  struct Row {
    std::vector<FakeReply> replies;
    // The number of result posts this row's job should see, which is also one more than the
    // expected count of 10-second pauses.
    size_t posts;
    End end;
    std::string failure;  // the status message's failure text
  };
  auto answer = [](int code) { return FakeReply::error(code, "X"); };
  // Simulates a connection closed with no HTTP answer; its failure text only starts with the
  // expected prefix, because the transport error follows.
  FakeReply gone;
  gone.close_without_answer = true;
  // Retryable answers (5xx, 408, 429, no answer) are posted three times and stay queued. 401 is
  // posted once but also stays queued, while 400, 404 and 409 are posted once and given up. When
  // no pushed reply is left, the post is taken, which is why 503 then 502 is delivered on the
  // third try.
  const Row rows[] = {
      {{answer(503), answer(503), answer(503)}, 3, End::Queued, "Serwer nie przyjal wyniku (503)."},
      {{answer(500), answer(500), answer(500)}, 3, End::Queued, "Serwer nie przyjal wyniku (500)."},
      {{answer(408), answer(408), answer(408)}, 3, End::Queued, "Serwer nie przyjal wyniku (408)."},
      {{answer(429), answer(429), answer(429)}, 3, End::Queued, "Serwer nie przyjal wyniku (429)."},
      {{gone, gone, gone}, 3, End::Queued, "Brak polaczenia z serwerem: "},
      {{answer(401)}, 1, End::Queued, "Serwer nie przyjal wyniku (401)."},
      {{answer(400)}, 1, End::GivenUp, "Serwer nie przyjal wyniku (400)."},
      {{answer(404)}, 1, End::GivenUp, "Serwer nie przyjal wyniku (404)."},
      {{answer(409)}, 1, End::GivenUp, "Serwer nie przyjal wyniku (409)."},
      {{answer(503), answer(502)}, 3, End::Delivered, ""},
      {{}, 1, End::Delivered, ""},
      {{FakeReply::empty(200)}, 1, End::Delivered, ""},
      // The answer's body is not read: no size of it turns a taken result into a failure.
      {{FakeReply::text(200, std::string(5 << 20, 'x'))}, 1, End::Delivered, ""},
      {{FakeReply::text(201, std::string(70 << 10, 'x'))}, 1, End::Delivered, ""},
  };
  // Numbers each row for the trace and for its job id and receipt, so this row's requests are told
  // apart from earlier rows'.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(n);
    // Resets the fixture and the listed jobs so no job or result from the previous row carries
    // over.
    fresh_start();
    jobs_.clear_jobs();
    const std::string id = fill("job-{}", n), receipt = fill("PAR/{}", n);
    // `n` is bumped before the body check, so that check expects a fiscal number one above the row
    // index; row 0 expects "1".
    ++n;
    add_job(id, receipt);
    for (const auto& r : row.replies) service_.push_reply("POST", FiscalJobsApi::kResultPath, r);
    // The clock keeps every sleep, so only the ones after this mark belong to this row.
    const size_t sleeps_before = clock_.sleeps().size();
    cycle();

    auto posts = service_.requests_to("POST", FiscalJobsApi::kResultPath);
    ASSERT_GE(posts.size(), row.posts);
    // Keeps only the last `row.posts` posts, which are the ones this row's job made.
    posts.erase(posts.begin(), posts.end() - row.posts);
    for (const auto& post : posts) {
      EXPECT_EQ(post.path, "/v1/connector/fiscal/jobs/" + id + "/result");
      EXPECT_EQ(post.body, fill(R"({"fiscalNumber":"{}","outcome":"printed"})", n));
      EXPECT_EQ(post.header("content-type"), "application/json");
      EXPECT_THAT(post.header("authorization"), StartsWith("Bearer "));
    }
    EXPECT_EQ(result_posts(id), row.posts);
    const auto sleeps = clock_.sleeps();
    std::vector<std::chrono::milliseconds> pauses(sleeps.begin() + sleeps_before, sleeps.end());
    // There is one 10-second pause between consecutive tries and none after the last one: three
    // posts give two pauses, one post gives none.
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(row.posts - 1, 10s));

    // The receipt is printed in every row; only the fate of its result differs.
    EXPECT_EQ(printer.printed.back(), receipt);
    switch (row.end) {
      case End::Delivered:
        EXPECT_TRUE(queue().empty());
        EXPECT_TRUE(given_up().empty());
        EXPECT_EQ(delivered(), (std::map<std::string, std::string>{{id, receipt}}));
        EXPECT_EQ(status().message, "Gotowa.");
        break;
      case End::Queued:
        EXPECT_EQ(queued_ids(), std::vector<std::string>{id});
        EXPECT_TRUE(given_up().empty());
        EXPECT_EQ(status().state, "error");
        EXPECT_THAT(status().message,
                    StartsWith("Wydruk poszedl, ale meldunek nie: " + row.failure));
        break;
      case End::GivenUp:
        EXPECT_TRUE(queue().empty());
        EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{id, receipt}}));
        // A given-up result names the receipt and the post's failure text, and the same text
        // becomes `last_error`.
        EXPECT_EQ(status().message,
                  fill("Paragon {} wydrukowany, ale serwer nie przyjął zgłoszenia: {}", receipt,
                       row.failure));
        EXPECT_EQ(status().last_error, status().message);
        break;
    }
  }
}

// A failed print still posts an "outcome":"failed" result with the same three tries, but it is
// never queued. Its status blames the printer in `last_error` and counts one failure. The printer
// fails only once, so the job, still listed, is printed at the next cycle.
TEST_F(ReportMatrix, AFailedPrintIsReportedButNeverQueuedAndPrintsAgainWhenListedAgain) {
  add_job("job-1", "PAR/1");
  printer.failures = {"Brak papieru."};
  push_result_replies("job-1", {FakeReply::error(503, "X"), FakeReply::error(503, "X"),
                                FakeReply::error(503, "X")});
  cycle();
  EXPECT_EQ(result_posts("job-1"), 3u);
  // Each of the three posts carries the printer's error text as the failure body.
  for (const auto& [id, body] : posted()) {
    EXPECT_EQ(body, Json::parse(R"({"error":"Brak papieru.","outcome":"failed"})"));
  }
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(status().state, "error");
  EXPECT_EQ(status().message,
            "Paragon PAR/1 nie został wydrukowany, a serwer nie dostał "
            "zgłoszenia: Serwer nie przyjal wyniku (503).");
  EXPECT_EQ(status().last_error, "Brak papieru.");
  EXPECT_EQ(status().failed_total, 1u);

  cycle();
  EXPECT_EQ(printer.printed, std::vector<std::string>{"PAR/1"});
  EXPECT_EQ(jobs_.results().at("job-1")["outcome"], "printed");
}

// Slashes, dots, '?', '#' and a space in a job id must not change the path. They are
// percent-encoded into one segment, while the stored results stay keyed by the raw id.
TEST_F(ReportMatrix, JobIdsGoIntoTheAddressAsOnePathSegment) {
  add_job("a/../b?c#d e", "PAR/1");
  cycle();
  auto posts = service_.requests_to("POST", FiscalJobsApi::kResultPath);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].target, "/v1/connector/fiscal/jobs/a%2F..%2Fb%3Fc%23d%20e/result");
  EXPECT_EQ(jobs_.results().count("a/../b?c#d e"), 1u);
}

using ResultQueue = PollerTest;

// Puts printed receipts' results into the queue as a print does.
void queue_results(FiscalWorker w, std::initializer_list<const char*> ids) {
  for (const char* id : ids) {
    // Records each id as printed with receipt "PAR/<id>" and fiscal number `<id>`, which puts its
    // result in the queue.
    w.printer.jobs.record_printed(id, std::string("PAR/") + id, JobResultBody{true, id, {}});
  }
}

// A flush posts queued results in queue order, each once and without pauses. The 503 for "b" stops
// the flush, so "c" is not tried, and both stay queued in order. The next flush resends "b" and
// then "c".
TEST_F(ResultQueue, FlushSendsInOrderOnceEachAndStopsAtTheFirstThatStays) {
  for (const char* id : {"a", "b", "c"}) add_job(id, std::string("PAR/") + id);
  queue_results(worker(), {"a", "b", "c"});
  push_result_replies("b", {FakeReply::error(503, "X")});
  auto w = worker();
  flush_pending_results(w);
  EXPECT_THAT(posted_ids(), ElementsAre("a", "b"));
  EXPECT_THAT(queued_ids(), ElementsAre("b", "c"));
  EXPECT_TRUE(clock_.sleeps().empty());  // no retries in a flush

  flush_pending_results(w);
  EXPECT_THAT(posted_ids(), ElementsAre("a", "b", "b", "c"));
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(jobs_.results().at("c"), Json::parse(R"({"fiscalNumber":"c","outcome":"printed"})"));
}

// Age is checked only after a resend fails. Past 24 hours a 503 gives up, with the reason wrapping
// the failure text. A final 404 gives up at any age. At 23 hours a 503 stays queued, and a success
// at 30 hours still delivers.
TEST_F(ResultQueue, AgeDecidesOnlyWhenAResendFails) {
  struct Row {
    std::chrono::hours waited;
    FakeReply reply;
    std::optional<std::string> reason;  // nothing: delivered or still queued
    bool queued;
  };
  const Row rows[] = {
      {25h, FakeReply::error(503, "X"),
       "brak potwierdzenia przez 24 godziny (Serwer nie przyjal wyniku (503).)", false},
      {1h, FakeReply::error(404, "X"), "Serwer nie przyjal wyniku (404).", false},
      {23h, FakeReply::error(503, "X"), std::nullopt, true},
      {30h, FakeReply::empty(204), std::nullopt, false},  // late delivery
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.waited.count());
    fresh_start();
    add_job("j", "PAR/j");
    queue_results(worker(), {"j"});
    // Ages the queued result by the row's wait before the single resend.
    clock_.advance(row.waited);
    service_.push_reply("POST", FiscalJobsApi::kResultPath, row.reply);
    auto w = worker();
    flush_pending_results(w);
    EXPECT_EQ(queue().size(), row.queued ? 1u : 0u);
    if (row.reason) {
      EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{"j", "PAR/j"}}));
      const std::string text =
          "Paragon PAR/j wydrukowany, ale serwer nie przyjął zgłoszenia: " + *row.reason;
      EXPECT_EQ(status().state, "error");
      EXPECT_EQ(status().message, text);
      EXPECT_EQ(status().last_error, text);
    } else {
      EXPECT_TRUE(given_up().empty());
    }
  }
}

// The day counts on the boot time within one boot: a suspend counts, a wall clock set right
// (days forward) or back counts nothing. Across a restart of the computer the wall clock tells
// the time it was off, never less than nothing and never more than a day.
TEST_F(ResultQueue, TheDayCountsOnTheBootTimeAndAcrossARebootOnTheWallClock) {
  struct Row {
    const char* name;
    std::function<void()> pass;
    bool given_up;
  };
  const Row rows[] = {
      {"a minute, then the clock set three days forward",
       [&] {
         clock_.advance(1min);
         // Sets the wall clock 72 hours (259,200,000 ms) ahead. Only the one minute on the boot
         // time counts, so the result stays.
         clock_.set_wall_ms(clock_.now_ms() + 72 * 3600'000);
       },
       false},
      {"25 hours with the clock set back a year",
       [&] {
         clock_.advance(25h);
         // The wall clock goes back, but 25 hours pass on the boot time, which is over the day.
         clock_.set_wall_ms(1'670'000'000'000);
       },
       true},
      {"23 hours, then a suspend of 2",
       [&] {
         clock_.advance(23h);
         // 23 hours plus a 2-hour suspend is 25 hours on the boot time, so the result is given up.
         clock_.suspend(2h);
       },
       true},
      {"23 hours of a program restarted",
       [&] {
         clock_.advance(23h);
         // A program restart on the same boot keeps counting from the boot time: 23 hours stays
         // under a day.
         restart();
       },
       false},
      {"23 hours, the computer off for 2",
       [&] {
         clock_.advance(23h);
         // The 2 hours the computer was off, read from the wall clock, are added: 23 + 2 = 25
         // hours.
         clock_.reboot(2h);
         restart();
       },
       true},
      {"20 hours, the computer off with its clock set back",
       [&] {
         clock_.advance(20h);
         // A wall clock set back across the reboot adds nothing, so 20 + 0 + 3 = 23 hours and the
         // result stays.
         clock_.reboot(-48h);
         restart();
         clock_.advance(3h);
       },
       false},
      {"an hour, the computer off with its clock ten days ahead (counts one day)",
       [&] {
         clock_.advance(1h);
         // The 240 hours off count as at most 24, so 1 + 24 = 25 hours, which is over the day.
         clock_.reboot(240h);
         restart();
       },
       true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fresh_start();
    // Fixes the wall clock so every row starts from the same moment.
    clock_.set_wall_ms(1'700'000'000'000);
    queue_results(worker(), {"j"});
    row.pass();
    // The result must still be queued before the failed resend, so only the flush decides whether
    // it is given up.
    ASSERT_EQ(queued_ids(), std::vector<std::string>{"j"});
    service_.push_reply("POST", FiscalJobsApi::kResultPath, FakeReply::error(503, "X"));
    auto w = worker();
    flush_pending_results(w);
    EXPECT_EQ(queue().empty(), row.given_up);
    EXPECT_EQ(given_up().count("j"), row.given_up ? 1u : 0u);
  }
}

// A moment without its boot (a queued result of an earlier version keeps only its wall-clock
// time; a moment written where the boot was not known) ages on the wall clock alone, never by the
// time since this boot began: on a computer up 31 days, such a result queued a minute ago is not
// given up at its next failed resend, and a job kept back a minute ago is not forgotten.
TEST_F(ResultQueue, AMomentWithoutItsBootAgesOnTheWallClockNotTheUptime) {
  // The machine has been up 31 days, far more than the one minute both entries below carry.
  clock_.advance(31 * 24h);
  const int64_t minute_ago = clock_.now_ms() - 60'000;
  const std::string text = fill(
      R"({"pending":[{"job_id":"q","receipt_number":"PAR/q","queued_wall_ms":{},
                      "body":{"fiscalNumber":"1","outcome":"printed"}}],
         "given_up":[{"job_id":"k","receipt_number":"PAR/k",
                      "listed":{"boot_id":"","boot_ms":0,"wall_ms":{},"age_ms":0}}]})",
      minute_ago, minute_ago);
  ASSERT_TRUE(write_file(job_file(), text).ok());
  restart();
  ASSERT_EQ(queued_ids(), std::vector<std::string>{"q"});
  // Both ages come out as one minute, not as the 31 days of uptime.
  EXPECT_EQ(printer_->jobs.age(queue()[0]), 1min);
  EXPECT_EQ(age_of(printer_->jobs.snapshot().kept.at("k").listed, clock_), 1min);

  service_.push_reply("POST", FiscalJobsApi::kResultPath, FakeReply::error(503, "X"));
  cycle();
  EXPECT_EQ(queued_ids(), std::vector<std::string>{"q"});
  // The failed resend keeps "q" queued, and the kept job "k" is still present rather than dropped.
  EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{"k", "PAR/k"}}));
}

TEST_F(ResultQueue, UnpairedGivesUpEveryQueuedResultThenSaysUnpaired) {
  queue_results(worker(), {"a", "b"});
  // Saving an empty stored pairing leaves the computer unpaired for the next cycle.
  ASSERT_TRUE(cloud::save_stored(app_, cloud::Stored{}).ok());
  const size_t before = statuses().size();
  cycle();
  auto events = statuses();
  events.erase(events.begin(), events.begin() + before);
  const std::string reason = "komputer nie jest już sparowany z lecznicą";
  // One give-up status is sent per queued result, in queue order, and then one "unpaired" status
  // whose `last_error` is the last give-up message. No result is posted.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["message"],
            "Paragon PAR/a wydrukowany, ale serwer nie przyjął zgłoszenia: " + reason);
  EXPECT_EQ(events[1]["message"],
            "Paragon PAR/b wydrukowany, ale serwer nie przyjął zgłoszenia: " + reason);
  EXPECT_EQ(events[2]["state"], "unpaired");
  EXPECT_EQ(events[2]["message"], "Komputer nie jest sparowany z lecznica.");
  EXPECT_EQ(events[2]["last_error"], events[1]["message"]);
  EXPECT_TRUE(queue().empty());
  EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{"a", "PAR/a"}, {"b", "PAR/b"}}));
  EXPECT_TRUE(service_.requests_to("POST", FiscalJobsApi::kResultPath).empty());
}

TEST_F(ResultQueue, QueueAndGivenUpReceiptsSurviveARestart) {
  queue_results(worker(), {"q1", "q2", "g1"});
  // Moves "g1" from the queue into the given-up map before the restart.
  printer_->jobs.give_up("g1");
  clock_.advance(5h);
  JobLedger before = printer_->jobs.snapshot();

  restart();
  // The 5 hours of age are kept across the restart, and the queue order and the given-up receipts
  // are kept too.
  EXPECT_EQ(printer_->jobs.age(queue()[0]), 5h);
  EXPECT_THAT(queued_ids(), ElementsAre("q1", "q2"));
  EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{"g1", "PAR/g1"}}));
  // After the restart the queued results still count as pending since the last print.
  EXPECT_TRUE(printer_->since_last_print(clock_).pending);
}

// Every entry must read: a file that lost one could print a receipt twice. Keys this version does
// not know are passed over.
TEST(JobLedgerFile, AFileIsReadWholeOrRefused) {
  test_support::ManualClock clock;
  const std::string printed = R"("body":{"fiscalNumber":"1","outcome":"printed"})";
  const std::string moment = R"({"boot_id":"b","boot_ms":1,"wall_ms":2,"age_ms":3})";
  const std::string entry = R"({"pending":[{"job_id":"a","receipt_number":"R",)";
  // Accepted texts include an empty object, unknown keys and a null in-flight job, and either the
  // old queued_wall_ms or the newer queued moment. Refused texts include a missing or wrong-typed
  // field, a negative time, an unknown outcome, a non-boolean outcome_unknown and 200,000 nested
  // brackets.
  const std::pair<std::string, bool> cases[] = {
      {"{}", true},
      {R"({"pending":[],"given_up":[],"in_flight":null,"later":[1]})", true},
      {entry + R"("queued_wall_ms":1,)" + printed + "}]}", true},
      {entry + R"("queued":)" + moment + "," + printed + "}]}", true},
      {"", false},
      {"[]", false},
      {R"({"pending": 5})", false},
      {entry + printed + "}]}", false},
      {entry + R"("queued_wall_ms":"x",)" + printed + "}]}", false},
      {entry + R"("queued_wall_ms":-1,)" + printed + "}]}", false},
      {entry + R"("queued_wall_ms":1,"body":{"outcome":"x"}}]})", false},
      {R"({"given_up":[{"job_id":"a"}]})", false},
      {R"({"given_up":[{"job_id":"a","receipt_number":"R","outcome_unknown":"yes"}]})", false},
      {R"({"in_flight":{"receipt_number":"R"}})", false},
      {R"({"in_flight":{"job_id":"a","receipt_number":"R","outcome":{"outcome":"x"}}})", false},
      {std::string(200000, '['), false},
  };
  for (const auto& [text, reads] : cases) {
    // Only the first 120 characters are shown, so the deep-bracket case stays readable in a
    // failure message.
    EXPECT_EQ(read_job_ledger_text(text, clock).ok(), reads) << text.substr(0, 120);
  }
}

// Kept jobs of earlier files read as before; a printed receipt's entry is written as before, a
// delivered one with its result beside, so that an earlier version reading a newer file still
// keeps every listed job back.
TEST(JobLedgerFile, KeptJobsOfEarlierAndNewerFiles) {
  test_support::ManualClock clock;
  using Kept = std::map<std::string, KeptReceipt>;
  // Reads one given-up entry with the extra fields appended; a refused file yields an empty map,
  // so the comparison fails.
  auto kept = [&](const std::string& extra) {
    auto read = read_job_ledger_text(
        R"({"given_up":[{"job_id":"a","receipt_number":"R/a")" + extra + "}]}", clock);
    return read.ok() ? read->kept : Kept{};
  };
  const Moment now = moment_now(clock);
  // An entry with no listed moment is read as listed now, and a missing outcome_unknown reads as
  // false.
  EXPECT_EQ(kept(""), (Kept{{"a", {"R/a", false, now}}}));
  EXPECT_EQ(kept(R"(,"outcome_unknown":true)"), (Kept{{"a", {"R/a", true, now}}}));

  JobLedger ledger;
  const Moment listed{"b", 5, 6, 7};
  ledger.kept = {{"a", {"R/a", false, listed}},
                 {"b", {"R/b", true, listed}},
                 {"c", {"R/c", false, listed, JobResultBody{true, "7", {}}}}};
  const std::string text = job_ledger_text(ledger);
  // Writing and then reading the ledger must give back an equal ledger.
  EXPECT_EQ(read_job_ledger_text(text, clock).value(), ledger);
  const Json written = Json::parse(text)["given_up"];
  EXPECT_EQ(written[0]["job_id"], "a");
  // A false outcome_unknown is left out of the written entry, and "delivered" appears only on the
  // entry that has a result body.
  EXPECT_FALSE(written[0].contains("outcome_unknown"));
  EXPECT_FALSE(written[0].contains("delivered"));
  EXPECT_EQ(written[1]["outcome_unknown"], true);
  EXPECT_EQ(written[2]["job_id"], "c");
  EXPECT_FALSE(written[2].contains("outcome_unknown"));
  EXPECT_EQ(written[2]["delivered"], Json::parse(R"({"fiscalNumber":"7","outcome":"printed"})"));
}

}  // namespace
}  // namespace velmora::fiscal
