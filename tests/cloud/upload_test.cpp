#include "cloud/upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "cloud/access_token.h"
#include "cloud/commands.h"
#include "cloud/upload_state.h"
#include "common/folder_guard.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "upload_fixture.h"

namespace velmora::cloud {
namespace {

using test_support::FakeReply;
using test_support::ImportApi;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;

std::vector<int64_t> seqs(const std::vector<test_support::RecordedRequest>& chunks) {
  std::vector<int64_t> out;
  for (const auto& r : chunks) out.push_back(r.json()["seq"].get<int64_t>());
  return out;
}

std::vector<size_t> sizes(const std::vector<test_support::RecordedRequest>& chunks) {
  std::vector<size_t> out;
  for (const auto& r : chunks) out.push_back(r.json()["records"].size());
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The records a file's lines go out as: each line read and written again with sorted keys.
std::vector<std::string> expected_records(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& line : lines_of(text)) out.push_back(to_compact(sorted_keys(*parse_json(line))));
  return out;
}

std::vector<std::string> held(const test_support::ImportApi& import, const UploadState& state,
                              const std::string& entity) {
  std::vector<std::string> out;
  for (const auto& r : import.records(state.external_id, entity)) out.push_back(to_compact(r));
  return out;
}

TEST_F(UploadTest, refusals_come_before_any_request_in_their_order) {
  struct Case {
    const char* name;
    bool folder;
    bool paired;
    std::optional<std::string> manifest;
    std::string answer;  // a prefix
  };
  const Case cases[] = {
      {"no folder, not paired", false, false, std::nullopt, "Nie ma takiego katalogu paczki."},
      {"not paired, no manifest", true, false, std::nullopt,
       "Najpierw polacz vevudizizu z lecznica."},
      {"no manifest", true, true, std::nullopt,
       "W katalogu nie ma manifest.json: najpierw przygotuj paczke."},
      {"manifest not UTF-8", true, true, std::string("{\"mode\":\"\xff\"}"),
       "W katalogu nie ma manifest.json: najpierw przygotuj paczke."},
      {"manifest not JSON", true, true, std::string("{\"mode\":"), "Nieczytelny manifest: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bundle());
    if (c.folder) std::filesystem::create_directories(bundle());
    if (c.manifest) write("manifest.json", *c.manifest);
    Stored s = load_stored(app_);
    s.connector_id = c.paired ? std::optional<std::string>("conn-1") : std::nullopt;
    ASSERT_TRUE(save_stored(app_, s).ok());
    auto result = upload();
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.answer));
  }
  EXPECT_THAT(service_.requests(), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(bundle() / "upload.json"));
}

TEST_F(UploadTest, sends_files_in_chunks_of_200_with_progress_and_completes) {
  write_manifest({{"customers", "2026-12-01 08:00:00"}, {"animals", nullptr}});
  write("lookups.ndjson", records("lookup", 450));
  write("customers.ndjson", records("customer", 200));
  write("visits.ndjson", "");
  write("treatments.ndjson", records("treatment", 1));
  write("exams.ndjson", "");
  write("CUSTOMERS.NDJSON", "");
  write("notes.json", "");

  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();

  auto chunks = chunk_requests();
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_THAT(seqs(chunks), ElementsAre(0, 1, 2, 0));
  EXPECT_THAT(sizes(chunks), ElementsAre(200, 200, 50, 200));
  // Keys of the body and of every record go out in ascending order, the records as read.
  EXPECT_THAT(chunks[0].body, StartsWith(R"({"entity":"lookup","records":[{"data":{"age":0,)"));
  EXPECT_THAT(chunks[2].body, testing::EndsWith(R"(],"seq":2})"));
  auto lookups = records("lookup", 450);
  EXPECT_EQ(held(import_, state(), "lookup"), expected_records(lookups));

  EXPECT_THAT(progress(), ElementsAre(progress_event("lookup", 0, 450, 1, 3, "start"),
                                      progress_event("lookup", 200, 450, 1, 3, "chunk"),
                                      progress_event("lookup", 400, 450, 1, 3, "chunk"),
                                      progress_event("lookup", 450, 450, 1, 3, "done"),
                                      progress_event("customer", 0, 200, 2, 3, "start"),
                                      progress_event("customer", 200, 200, 2, 3, "chunk"),
                                      progress_event("customer", 200, 200, 2, 3, "done"),
                                      progress_event("visit", 0, 0, 3, 3, "start"),
                                      progress_event("visit", 0, 0, 3, 3, "done")));

  EXPECT_EQ(to_compact(upload_report_to_json(*report)),
            R"({"ok":true,"packageId":"pkg-1","sent":{"customer":200,"lookup":450,"visit":0},)"
            R"("created":{"customer":200,"lookup":450},"updated":{"customer":0,"lookup":0},)"
            R"("skipped":{"customer":0,"lookup":0},"notSupported":["exams.ndjson",)"
            R"("treatments.ndjson"],"errors":[]})");

  auto packages = import_.packages();
  ASSERT_EQ(packages.size(), 1u);
  const Json& creation = packages[0].creation;
  EXPECT_THAT(packages[0].external_id, testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(creation["mode"], "full");
  EXPECT_EQ(creation["schemaVersion"], "0.1");
  EXPECT_EQ(creation["sourceSystem"], "ostrevo");
  EXPECT_EQ(creation["manifest"]["source_db_charset"], "WIN1250");
  ASSERT_EQ(packages[0].completions.size(), 1u);
  EXPECT_EQ(to_compact(packages[0].completions[0]),
            R"({"highWater":{"customers":"2026-12-01 08:00:00"}})");

  EXPECT_EQ(state().done, (std::map<std::string, int64_t>{{"customer", 1}, {"lookup", 3}}));
  EXPECT_EQ(state().package_id, "pkg-1");
  EXPECT_EQ(state().extracted_at, "2026-12-16T10:00:00Z");
}

TEST_F(UploadTest, a_chunk_closes_at_the_line_that_brings_it_to_1200000_bytes) {
  struct Case {
    size_t line_bytes;  // with its line end
    std::vector<size_t> chunks;
  };
  // 12 lines of 100,000 bytes reach the mark exactly; 12 of 99,999 stay one byte per line short.
  const Case cases[] = {{100'000, {12, 1}}, {99'999, {13}}};
  write_manifest();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line_bytes);
    std::string text;
    for (int i = 0; i < 13; ++i) {
      std::string head = fill(R"({"source_id":"{}","data":")", i);
      text += head + std::string(c.line_bytes - 1 - head.size() - 2, 'x') + "\"}\n";
    }
    write("customers.ndjson", text);
    std::filesystem::remove(bundle() / "upload.json");
    service_.clear_requests();
    auto report = upload();
    ASSERT_TRUE(report.ok()) << report.error();
    EXPECT_EQ(sizes(chunk_requests()), c.chunks);
  }
}

TEST_F(UploadTest, blank_lines_are_passed_over_and_unreadable_ones_reported) {
  write_manifest();
  std::string huge_garbage = std::string(1'199'999, '#');  // with its end: the whole chunk
  write("customers.ndjson", huge_garbage + "\n" + records("customer", 2) + "   \n\t\r\n" +
                                "{\"source_id\":\"crlf\"}\r\nnie json\n" +
                                records("customer", 1, 2).substr(0, 60) + "\n");
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(sizes(chunk_requests()), (std::vector<size_t>{0, 3}));
  EXPECT_EQ(seqs(chunk_requests()), (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(report->sent.at("customer"), 3);
  ASSERT_EQ(report->errors.size(), 3u);
  for (const auto& e : report->errors)
    EXPECT_THAT(e, StartsWith("customers.ndjson: nieczytelna linia ("));
  EXPECT_FALSE(upload_report_to_json(*report)["ok"].get<bool>());
  EXPECT_EQ(progress().front()["total"], 6);  // every non-blank line, readable or not
  EXPECT_EQ(chunk_requests()[1].json()["records"][2], Json::parse(R"({"source_id":"crlf"})"));
}

TEST_F(UploadTest, an_empty_file_gives_start_and_done_without_a_chunk) {
  write_manifest();
  write("animals.ndjson", "\n  \n");
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(chunk_requests(), IsEmpty());
  EXPECT_THAT(progress(), ElementsAre(progress_event("animal", 0, 0, 1, 1, "start"),
                                      progress_event("animal", 0, 0, 1, 1, "done")));
  EXPECT_EQ(to_compact(upload_report_to_json(*report)["sent"]), R"({"animal":0})");
  EXPECT_EQ(to_compact(upload_report_to_json(*report)["created"]), "{}");
}

TEST_F(UploadTest, a_folder_without_the_five_files_creates_and_completes_a_package) {
  write("manifest.json", R"({"mode":3,"high_water_marks":{"a":null}})");
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_THAT(report->sent, IsEmpty());
  auto package = import_.packages().at(0);
  EXPECT_EQ(package.creation["mode"], "full");  // not a text: the default
  EXPECT_EQ(package.creation["manifest"]["mode"], 3);
  EXPECT_EQ(to_compact(package.completions.at(0)), R"({"highWater":{}})");
}

TEST_F(UploadTest, records_keep_their_content_with_keys_in_ascending_order) {
  write_manifest();
  write("visits.ndjson",
        R"({"source_id":"v1","entity":"visit","data":{"z":[{"b":1,"a":2}],"B":"\u00e9\/\"","a":)"
        R"(-9223372036854775808,"n":18446744073709551615,"t":"tab\there"}})"
        "\n");
  ASSERT_TRUE(upload().ok());
  auto body = chunk_requests().at(0).body;
  EXPECT_THAT(body, HasSubstr(R"("records":[{"data":{"B":"é/\"","a":-9223372036854775808,)"
                              R"("n":18446744073709551615,"t":"tab\there","z":[{"a":2,"b":1}]},)"
                              R"("entity":"visit","source_id":"v1"}])"));
}

TEST_F(UploadTest, chunk_replies_add_up_and_give_at_most_20_record_errors) {
  write_manifest();
  write("customers.ndjson", records("customer", 250));
  int replies = 0;
  import_.set_chunk_reply([&](const Json&) {
    Json reply = Json::object();
    if (replies++ == 0) {
      reply["created"] = 5;
      reply["updated"] = "7";                     // not an integer: 0
      reply["skipped"] = 9223372036854775808ull;  // above the range: 0
      reply["errors"] = Json::array();
      for (int i = 0; i < 25; ++i) {
        Json error = Json::object();
        error["reason"] = fill("zle {}", i);
        error["sourceId"] = fill("c{}", i);
        reply["errors"].push_back(error);
      }
    } else {
      reply["created"] = 1;
      reply["updated"] = -3;
      Json numbered = Json::object();
      numbered["sourceId"] = 12;
      reply["errors"] = Json::array({numbered, Json::object()});
    }
    return FakeReply::json(200, reply);
  });
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->created.at("customer"), 6);
  EXPECT_EQ(report->updated.at("customer"), -3);
  EXPECT_EQ(report->skipped.at("customer"), 0);
  ASSERT_EQ(report->errors.size(), 22u);
  EXPECT_EQ(report->errors[0], "customer c0: zle 0");
  EXPECT_EQ(report->errors[19], "customer c19: zle 19");
  EXPECT_EQ(report->errors[20], "customer ?: nieznany powod");
  EXPECT_EQ(report->errors[21], "customer ?: nieznany powod");
}

// The next chunk is read while the service takes the current one: what the upload reports and
// sends must still follow the file, chunk by chunk.
TEST_F(UploadTest, reading_ahead_keeps_errors_requests_and_state_in_file_order) {
  write_manifest();
  std::string text = records("customer", 5) + "nie json 1\n" + records("customer", 205, 5) +
                     "nie json 2\n" + records("customer", 240, 210);
  write("customers.ndjson", text);
  int replies = 0;
  import_.set_chunk_reply([&](const Json&) {
    Json reply = {{"created", 1}};
    reply["errors"] = Json::array({{{"sourceId", fill("s{}", replies++)}, {"reason", "zle"}}});
    return FakeReply::json(200, reply);
  });
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  ASSERT_EQ(report->errors.size(), 5u);
  EXPECT_THAT(report->errors[0], StartsWith("customers.ndjson: nieczytelna linia ("));
  EXPECT_EQ(report->errors[1], "customer s0: zle");
  EXPECT_THAT(report->errors[2], StartsWith("customers.ndjson: nieczytelna linia ("));
  EXPECT_EQ(report->errors[3], "customer s1: zle");
  EXPECT_EQ(report->errors[4], "customer s2: zle");
  EXPECT_THAT(sizes(chunk_requests()), ElementsAre(200, 200, 50));

  // A refused chunk stops the upload: the chunk read ahead of it is never sent.
  std::filesystem::remove(bundle() / "upload.json");
  service_.clear_requests();
  int second = import_.chunk_calls() + 1;  // calls count over the service's life
  import_.on_chunk([&](int call, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    if (call != second || stage != ImportApi::Stage::BeforeStore) return std::nullopt;
    return FakeReply::error(500, "BOOM", "awaria");
  });
  auto refused = upload();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Serwer odpowiedzial 500: awaria");
  EXPECT_THAT(seqs(chunk_requests()), ElementsAre(0, 1));
  EXPECT_EQ(state().done, (std::map<std::string, int64_t>{{"customer", 1}}));

  // A line that cannot be read ends the upload after the chunks before it went out.
  import_.on_chunk(nullptr);
  std::filesystem::remove(bundle() / "upload.json");
  service_.clear_requests();
  write("customers.ndjson",
        records("customer", 420) + "{\"a\":\"\xc3\x28\"}\n" + records("customer", 10, 420));
  auto broken = upload();
  ASSERT_FALSE(broken.ok());
  EXPECT_THAT(broken.error(), StartsWith("Blad odczytu customers.ndjson: "));
  EXPECT_THAT(seqs(chunk_requests()), ElementsAre(0, 1));
  EXPECT_EQ(state().done, (std::map<std::string, int64_t>{{"customer", 2}}));
}

TEST_F(UploadTest, a_line_that_cannot_be_read_ends_the_upload) {
  write_manifest();
  write("customers.ndjson", records("customer", 1) + "{\"a\":\"\xc3\x28\"}\n");
  auto result = upload();
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(result.error(), StartsWith("Blad odczytu customers.ndjson: "));
  EXPECT_THAT(chunk_requests(), IsEmpty());
  EXPECT_TRUE(import_.packages().at(0).completions.empty());
}

TEST_F(UploadTest, failed_requests_answer_the_service_text_and_stop) {
  struct Case {
    const char* name;
    const char* path;
    FakeReply reply;
    std::string answer;
    bool state_written;
  };
  const Case cases[] = {
      {"creation refused", "/v1/import/packages", FakeReply::error(500, "BOOM", "awaria"),
       "Serwer odpowiedzial 500: awaria", false},
      {"creation without id", "/v1/import/packages", FakeReply::json(201, {{"id", 7}}),
       "Serwer nie odeslal identyfikatora paczki.", false},
      {"chunk refused", "/v1/import/packages/{}/chunks", FakeReply::error(403, "FORBIDDEN"),
       "To urzadzenie nie ma uprawnien do tej operacji.", true},
      {"completion unreadable", "/v1/import/packages/{}/complete", FakeReply::text(200, "<html>"),
       "Nieczytelna odpowiedz serwera: ", true},
  };
  write_manifest();
  write("customers.ndjson", records("customer", 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(bundle() / "upload.json");
    service_.push_reply("POST", c.path, c.reply);
    auto result = upload();
    ASSERT_FALSE(result.ok());
    EXPECT_THAT(result.error(), StartsWith(c.answer));
    EXPECT_EQ(std::filesystem::exists(bundle() / "upload.json"), c.state_written);
  }
}

// A chunk of over 1 MB on a slow uplink was cut off at the request's limit on every try, however
// well its bytes moved, and the upload never got past it. Only a stall ends a chunk's request.
TEST_F(UploadTest, a_large_chunk_goes_through_a_slow_line_and_a_stall_still_ends_it) {
  using namespace std::chrono_literals;
  write_manifest();
  std::string large;
  for (int i = 0; i < 50; ++i) {
    large += R"({"entity":"customer","source_id":"customer-)" + std::to_string(i) +
             R"(","data":{"note":")" + std::string(11500, 'n') + "\"}}\n";
  }
  write("customers.ndjson", large);  // one chunk of about 580 kB
  // About 130 KiB/s: the body alone takes over 4 s. The limit leaves room for the service's own
  // work on the chunk once it has it (up to a second in a sanitizer build on a busy machine),
  // which is no movement either.
  service_.read_slowly("POST", "/v1/import/packages/{}/chunks", 8 * 1024, 60ms);
  const auto limit = 4s;
  const auto start = std::chrono::steady_clock::now();
  auto report = upload_package(app_, bundle(), clock_, limit);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_GT(std::chrono::steady_clock::now() - start, limit) << "the line was not slow";
  EXPECT_EQ(to_compact(upload_report_to_json(*report)["created"]), R"({"customer":50})");

  // The service takes the next chunk and never answers.
  std::filesystem::remove(bundle() / "upload.json");
  write("customers.ndjson", records("customer", 3));
  FakeReply hang;
  hang.hang = true;
  service_.push_reply("POST", "/v1/import/packages/{}/chunks", hang);
  auto stalled = upload_package(app_, bundle(), clock_, 1500ms);
  ASSERT_FALSE(stalled.ok());
  EXPECT_THAT(stalled.error(), StartsWith("Brak polaczenia z " + service_.base_url()));
  EXPECT_THAT(stalled.error(),
              HasSubstr(": przekroczony czas oczekiwania (nic nie przeszło przez 1500 ms)"));
}

TEST_F(UploadTest, a_token_is_obtained_before_every_request) {
  write_manifest();
  write("customers.ndjson", records("customer", 450));
  api_.set_expires_in(0);  // cached for 60 seconds
  // Every look at the boot time, the token's clock, finds 61 seconds more gone: every request
  // finds the last token expired.
  struct SteppedBootClock : test_support::ManualClock {
    BootTime boot_time() const override {
      BootTime now = ManualClock::boot_time();
      now.since_boot += std::chrono::seconds(61) * looks++;
      return now;
    }
    mutable int looks = 0;
  } stepped;
  ASSERT_TRUE(upload_package(app_, bundle(), stepped).ok());
  // Creation, three chunks, completion: five requests, five tokens, all accepted.
  EXPECT_EQ(api_.issued_tokens().size(), 5u);
  std::set<std::string> used;
  for (const auto& r : service_.requests()) {
    if (r.path.starts_with("/v1/import/")) used.insert(r.header("authorization"));
  }
  EXPECT_EQ(used.size(), 5u);
}

// The user unpairs and pairs again while an upload runs: its next chunk asks for a token for
// the old connector, which the service answers with CONNECTOR_REVOKED. That answer forgot the
// new pairing (connector.json emptied, the new device.key deleted).
TEST_F(UploadTest, a_revocation_of_the_old_connector_leaves_a_pairing_made_meanwhile) {
  write_manifest();
  write("customers.ndjson", records("customer", 450));
  Stored second;
  import_.on_chunk([&](int call, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    if (call == 0 && stage == ImportApi::Stage::AfterStore) {
      EXPECT_TRUE(forget_pairing(app_).ok());
      api_.revoke("conn-1");
      second = pair("conn-2");
    }
    return std::nullopt;
  });
  auto report = upload();
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "Urzadzenie zostalo wyrejestrowane w panelu.");
  EXPECT_EQ(load_stored(app_), second);
  auto key = load_or_create_device_key(app_);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(key->public_key_text(), second.public_key);
  for (const auto& event : app_.events()) EXPECT_NE(event.name, "cloud:changed");
}

TEST_F(UploadTest, resumes_where_the_line_broke_with_the_same_package_and_records) {
  write_manifest();
  write("lookups.ndjson", records("lookup", 250));
  write("customers.ndjson", records("customer", 450));
  // The reply to customer chunk 1 never arrives, though the service kept it.
  import_.on_chunk([](int call, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    if (call != 3 || stage != ImportApi::Stage::AfterStore) return std::nullopt;
    FakeReply dropped;
    dropped.close_without_answer = true;
    return dropped;
  });
  auto first = upload();
  ASSERT_FALSE(first.ok());
  EXPECT_THAT(first.error(), StartsWith("Brak polaczenia z " + service_.base_url()));
  UploadState after_first = state();
  EXPECT_EQ(after_first.done, (std::map<std::string, int64_t>{{"customer", 1}, {"lookup", 2}}));
  auto failed_records = chunk_requests().back().json()["records"];

  service_.clear_requests();
  app_.clear_events();
  auto second = upload();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(state().external_id, after_first.external_id);
  ASSERT_EQ(import_.packages().size(), 1u);
  EXPECT_EQ(import_.packages()[0].creation["externalId"], after_first.external_id);
  // Lookups all skipped; customers go on at seq 1 with the very records of the broken request.
  EXPECT_THAT(seqs(chunk_requests()), ElementsAre(1, 2));
  EXPECT_EQ(chunk_requests()[0].json()["records"], failed_records);
  EXPECT_EQ(to_compact(upload_report_to_json(*second)["sent"]), R"({"customer":450,"lookup":250})");
  EXPECT_EQ(to_compact(upload_report_to_json(*second)["created"]), R"({"customer":250})");
  EXPECT_EQ(progress()[1], progress_event("lookup", 200, 250, 1, 2, "chunk"));
  EXPECT_EQ(progress()[4], progress_event("customer", 200, 450, 2, 2, "chunk"));  // skipped
  EXPECT_EQ(held(import_, state(), "customer"), expected_records(records("customer", 450)));
  EXPECT_EQ(held(import_, state(), "lookup"), expected_records(records("lookup", 250)));

  // A folder sent whole: the package again, no chunk, the completion again.
  service_.clear_requests();
  ASSERT_TRUE(upload().ok());
  EXPECT_THAT(chunk_requests(), IsEmpty());
  EXPECT_EQ(import_.packages()[0].completions.size(), 2u);
}

TEST_F(UploadTest, an_unreadable_state_or_a_new_extraction_starts_afresh) {
  struct Case {
    const char* name;
    std::function<void(UploadTest&)> change;
  };
  const Case cases[] = {
      {"not JSON", [](UploadTest& t) { t.write("upload.json", "{\"external_id\":"); }},
      {"key twice",
       [](UploadTest& t) {
         auto text = serialize_upload_state(t.state());
         t.write("upload.json", "{\"done\":{},\n" + text.substr(1));
       }},
      {"wrong type",
       [](UploadTest& t) {
         auto s = t.state();
         s.done["customer"] = 1;
         auto json = Json::parse(serialize_upload_state(s));
         json["done"]["customer"] = "1";
         t.write("upload.json", json.dump());
       }},
      {"new extraction", [](UploadTest& t) { t.write_manifest({}, "2026-12-17T09:00:00Z"); }},
  };
  write("customers.ndjson", records("customer", 3));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_manifest();
    std::filesystem::remove(bundle() / "upload.json");
    ASSERT_TRUE(upload().ok());
    auto before = state();
    ASSERT_EQ(before.done.at("customer"), 1);
    c.change(*this);
    service_.clear_requests();
    ASSERT_TRUE(upload().ok());
    EXPECT_NE(state().external_id, before.external_id);
    EXPECT_THAT(seqs(chunk_requests()), ElementsAre(0));
  }
}

// The manifest's counts are what its files must hold. An extraction stopped midway beside an
// earlier bundle left the old manifest with a cut file: its marks completed the package, and the
// records past the cut never reached the service. Such a folder now sends nothing and opens no
// package, and the answer names the file.
TEST_F(UploadTest, a_file_that_does_not_hold_what_the_manifest_counts_sends_nothing) {
  struct Case {
    const char* name;
    Json customers_count;
    std::optional<int> customers;  // records in customers.ndjson; none: no file
    std::string lines;             // as the answer gives them
  };
  const Case cases[] = {
      {"cut short", 20, 5, "5, w manifescie: 20"},
      {"missing", 20, std::nullopt, "0, w manifescie: 20"},
      {"longer", 20, 21, "21, w manifescie: 20"},
      {"count not a number", "20", 20, "20, w manifescie: \"20\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bundle());
    write_manifest({{"customers", "2026-12-01 08:00:00"}}, "2026-12-16T10:00:00Z",
                   {{"lookups", 3}, {"customers", c.customers_count}});
    write("lookups.ndjson", records("lookup", 3));
    if (c.customers) write("customers.ndjson", records("customer", *c.customers));
    auto refused = upload();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "Plik customers.ndjson nie zgadza sie z manifest.json (rekordow w "
              "pliku: " +
                  c.lines +
                  "): ekstrakcja nie zostala dokonczona. Uruchom ekstrakcje "
                  "jeszcze raz, a potem wyslij paczke.");
    EXPECT_THAT(service_.requests(), IsEmpty());
    EXPECT_THAT(progress(), IsEmpty());
    EXPECT_FALSE(std::filesystem::exists(bundle() / "upload.json"));
  }
}

// A folder sent whole and then cut by a stopped run keeps its earlier upload.json: that upload's
// counts would skip the cut file's chunks, and its completion would come again.
TEST_F(UploadTest, counted_files_are_sent_when_whole_and_refused_once_cut) {
  write_manifest({{"customers", "2026-12-01 08:00:00"}}, "2026-12-16T10:00:00Z",
                 {{"customers", 250}, {"visits", 0}, {"animals", 0}});
  // Blank lines are no records; animals is empty, visits missing; the lookups pass failed, so
  // the manifest has no count for its file, which goes out as it is.
  write("customers.ndjson", records("customer", 200) + "\n  \n" + records("customer", 50, 200));
  write("animals.ndjson", "");
  write("lookups.ndjson", records("lookup", 7));
  auto report = upload();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(report->sent,
            (std::map<std::string, int64_t>{{"animal", 0}, {"customer", 250}, {"lookup", 7}}));
  EXPECT_EQ(progress().at(2), progress_event("customer", 0, 250, 2, 3, "start"));
  ASSERT_EQ(import_.packages().at(0).completions.size(), 1u);

  const std::string sent_state = read_file(bundle() / "upload.json").bytes;
  write("customers.ndjson", records("customer", 120));
  service_.clear_requests();
  auto refused = upload();
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error(), StartsWith("Plik customers.ndjson nie zgadza sie z manifest.json"));
  EXPECT_THAT(service_.requests(), IsEmpty());
  EXPECT_EQ(import_.packages().at(0).completions.size(), 1u);
  EXPECT_EQ(read_file(bundle() / "upload.json").bytes, sent_state);
}

TEST_F(UploadTest, a_second_upload_of_a_folder_in_progress_is_refused) {
  write_manifest();
  write("customers.ndjson", records("customer", 3));
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, release = false;
  import_.on_chunk([&](int, ImportApi::Stage stage, const Json&) -> std::optional<FakeReply> {
    if (stage != ImportApi::Stage::BeforeStore) return std::nullopt;
    std::unique_lock lock(m);
    reached = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return std::nullopt;
  });
  auto first = std::async(std::launch::async, [&] { return upload(); });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return reached; }));
  }
  // The same folder under another name is the same folder.
  auto second = upload_package(app_, bundle() / "." / "", clock_);
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), kFolderSendingText);
  EXPECT_TRUE(first.get().ok());
  import_.on_chunk(nullptr);
  EXPECT_TRUE(upload().ok());  // released when the first ended
}

// An extraction writing into the folder was named as an upload ("is being sent").
TEST_F(UploadTest, a_folder_held_by_an_extraction_is_refused_naming_the_extraction) {
  write_manifest();
  auto extraction = claim_folder(bundle(), FolderUse::Extraction);
  ASSERT_TRUE(extraction.ok());
  auto refused = upload();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kFolderExtractingText);
  EXPECT_THAT(service_.requests(), IsEmpty());
}

// The bundle is the program's own output and holds nothing but regular files. A FIFO in the
// manifest's place hung the upload for good (and held the folder until a restart), a manifest
// of any size was read whole, and a link in an entity file's place was followed to a file
// outside the bundle, which was sent.
TEST_F(UploadTest, bundle_files_are_read_only_as_regular_files_of_the_folder) {
  const auto outside = dir_.path() / "outside.ndjson";
  ASSERT_TRUE(write_file(outside, records("visit", 3, 900)).ok());
  const auto outside_manifest = dir_.path() / "outside-manifest.json";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string answer;
  };
  const Case cases[] = {
      {"manifest is a FIFO",
       [&] { ASSERT_EQ(::mkfifo((bundle() / "manifest.json").c_str(), 0600), 0); },
       "W katalogu nie ma manifest.json: najpierw przygotuj paczke."},
      {"manifest is a link",
       [&] {
         write_manifest();
         std::filesystem::rename(bundle() / "manifest.json", outside_manifest);
         std::filesystem::create_symlink(outside_manifest, bundle() / "manifest.json");
       },
       "W katalogu nie ma manifest.json: najpierw przygotuj paczke."},
      {"manifest over 1 MiB",
       [&] {
         write("manifest.json",
               to_compact(Json{{"mode", "full"}, {"padding", std::string(2 << 20, 'x')}}));
       },
       "W katalogu nie ma manifest.json: najpierw przygotuj paczke."},
      {"entity file is a link",
       [&] {
         write_manifest();
         std::filesystem::create_symlink(outside, bundle() / "visits.ndjson");
       },
       fill("Nie moge otworzyc {}: plik jest dowiazaniem symbolicznym",
            (bundle() / "visits.ndjson").string())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bundle());
    std::filesystem::create_directories(bundle());
    c.arrange();
    auto running = std::async(std::launch::async, [&] { return upload(); });
    if (running.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the upload hangs";
      // A writer that comes and goes lets a reader stuck on the FIFO go on.
      UniqueFd writer(::open((bundle() / "manifest.json").c_str(), O_WRONLY | O_NONBLOCK));
    }
    auto result = running.get();
    EXPECT_FALSE(result.ok());
    if (!result.ok()) {
      EXPECT_EQ(result.error(), c.answer);
    }
    EXPECT_THAT(chunk_requests(), IsEmpty());
  }
}

TEST_F(UploadTest, the_command_answers_the_report) {
  write_manifest();
  write("customers.ndjson", records("customer", 1));
  auto answer = cloud_upload(app_, Json(bundle().string()));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ((*answer)["sent"]["customer"], 1);
  EXPECT_EQ(cloud_upload(app_, Json("")).error(), "Nie ma takiego katalogu paczki.");
}

}  // namespace
}  // namespace velmora::cloud
