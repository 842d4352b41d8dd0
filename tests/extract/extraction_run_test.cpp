/*
 * Runs the extraction end to end against embedded databases, through write_extraction_bundle,
 * run_extraction_with and run_extraction. It covers which passes run and in what order, the
 * progress events, the report and the manifest, incremental marks, failures inside a run and
 * before it, and the folder claim a run holds. As the tests show, a run emits start and then done
 * or error for each selected pass in a fixed order, writes one ndjson file per pass and writes the
 * manifest last. Golden fixtures fix each file's bytes, FixedClock pins extracted_at and FakeApp
 * records the events.
 */
#include "extract/extraction_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "bundle_support.h"
#include "common/command.h"
#include "common/folder_guard.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "extract/commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using test_support::embedded_config;
using test_support::FirebirdDatabase;
using test_support::FixedClock;
using test_support::fixture;
using test_support::lines_of;
using velmora::test_support::FakeApp;
using velmora::test_support::read_fixture;
using velmora::test_support::TempDir;

// The fixed run time in milliseconds since the epoch, which the manifest writes as extracted_at.
constexpr int64_t kNow = 1709251199000;  // 2024-02-29T23:59:59Z

// Builds a full-mode config that enables only the named passes. A key's index in kEntityKeys is
// its flag's slot, so every key given must be present in that list.
ExtractConfig config_for(const fs::path& db, const fs::path& out,
                         std::initializer_list<std::string_view> passes) {
  ExtractConfig cfg;
  cfg.conn = embedded_config(db);
  cfg.output_dir = out.string();
  cfg.mode = "full";
  for (auto key : passes) {
    auto at = std::find(kEntityKeys.begin(), kEntityKeys.end(), key);
    cfg.entities.on[static_cast<std::size_t>(at - kEntityKeys.begin())] = true;
  }
  return cfg;
}

// The events of a run as "step/total entity phase count".
std::vector<std::string> events(const FakeApp& app) {
  // Every event must be a progress event. count is kept as compact JSON, so null shows for start
  // and error events.
  std::vector<std::string> out;
  for (const auto& e : app.events()) {
    EXPECT_EQ(e.name, "extract:progress");
    const Json& p = e.payload;
    out.push_back(velmora::fill("{}/{} {} {} {}", p["step"].get<int>(), p["total"].get<int>(),
                                p["entity"].get<std::string>(), p["phase"].get<std::string>(),
                                to_compact(p["count"])));
  }
  return out;
}

class ExtractionRun : public testing::Test {
 protected:
  FirebirdDatabase db_{test_support::legacy_script()};
  TempDir dir_;
  // The bundle sits two missing folders deep, so each run must create the whole path.
  fs::path out_ = dir_.path() / "a" / "b" / "bundle";
  FakeApp app_{dir_.path() / "config"};
  FixedClock clock_{kNow};

  // Returns an empty Json after a failed run, so the test goes on to fail on its own checks.
  Json run(const ExtractConfig& cfg) {
    auto report = write_extraction_bundle(app_, cfg, test_support::connect_embedded, clock_);
    EXPECT_TRUE(report.ok()) << report.error();
    return report.ok() ? *report : Json();
  }
  std::string file(const char* name) { return read_fixture(out_ / name); }
};

TEST_F(ExtractionRun, OnePassGivesFourEventsAndTheManifest) {
  Json report = run(config_for(db_.path(), out_, {"customers"}));
  // One pass makes a total of two steps, the pass and the manifest. Each step sends start and then
  // done, and the manifest's done count is 1.
  EXPECT_EQ(events(app_),
            (std::vector<std::string>{"1/2 customers start null", "1/2 customers done 3",
                                      "2/2 manifest start null", "2/2 manifest done 1"}));
  // The report lists counts and marks only for passes that ran, and errors is empty.
  EXPECT_EQ(
      to_compact(report),
      R"({"ok":true,"bundle_path":")" + out_.string() +
          R"(","mode":"full","counts":{"customers":3},"high_water_marks":{"customers":"2024-03-05 14:22:02"},"errors":[]})");
  // The manifest is pretty-printed with two-space indents and keys in sorted order, and it has no
  // trailing newline.
  EXPECT_EQ(file("manifest.json"),
            "{\n  \"counts\": {\n    \"customers\": 3\n  },\n"
            "  \"extracted_at\": \"2024-02-29T23:59:59Z\",\n"
            "  \"high_water_marks\": {\n    \"customers\": \"2024-03-05 14:22:02\"\n  },\n"
            "  \"mode\": \"full\",\n  \"schema_version\": \"0.1\",\n"
            "  \"source_db_charset\": \"WIN1250\",\n  \"source_system\": \"ostrevo\"\n}");
  EXPECT_EQ(file("customers.ndjson"), fixture("golden/customers.ndjson"));
}

TEST_F(ExtractionRun, TheFivePassesRunInOrderAndALaterRunKeepsUnselectedFiles) {
  auto cfg =
      config_for(db_.path(), out_, {"lookups", "customers", "animals", "visits", "price_items"});
  cfg.include_photos = true;
  Json report = run(cfg);
  // Passes run in a fixed order, not the order given: price_items comes before animals and visits.
  EXPECT_EQ(events(app_),
            (std::vector<std::string>{
                "1/6 lookups start null", "1/6 lookups done 11", "2/6 customers start null",
                "2/6 customers done 3", "3/6 price_items start null", "3/6 price_items done 3",
                "4/6 animals start null", "4/6 animals done 5", "5/6 visits start null",
                "5/6 visits done 3", "6/6 manifest start null", "6/6 manifest done 1"}));
  EXPECT_EQ(to_compact(report["counts"]),
            R"({"animals":5,"customers":3,"lookups":11,"price_items":3,"visits":3})");
  EXPECT_EQ(to_compact(report["high_water_marks"]),
            R"({"animals":"2024-03-01 10:00:00","customers":"2024-03-05 14:22:02",)"
            R"("price_items":"2024-01-02 03:04:05","visits":"2024-03-02 08:00:00"})");
  EXPECT_EQ(file("lookups.ndjson"), fixture("golden/lookups.ndjson"));
  // With include_photos, the animals file matches the golden that includes photos, and photo 12 is
  // copied as a jpg asset.
  EXPECT_EQ(file("animals.ndjson"), fixture("golden/animals_with_photos.ndjson"));
  EXPECT_EQ(file("visits.ndjson"), fixture("golden/visits.ndjson"));
  EXPECT_EQ(file("price_items.ndjson"), fixture("golden/price_items.ndjson"));
  EXPECT_TRUE(fs::exists(out_ / "assets" / "animals" / "12.jpg"));

  // A later run with only visits selected rewrites only its own file. lookups.ndjson is left as it
  // was, while the new manifest no longer names lookups.
  run(config_for(db_.path(), out_, {"visits"}));
  EXPECT_EQ(file("lookups.ndjson"), fixture("golden/lookups.ndjson"));
  EXPECT_EQ(file("manifest.json").find("lookups"), std::string::npos);
}

TEST_F(ExtractionRun, IncrementalMarksAreBoundOnlyForTheirPasses) {
  auto cfg = config_for(db_.path(), out_, {"customers", "price_items", "visits"});
  cfg.mode = "incremental";
  // The customers mark lies just before its latest rows. The visits mark lies after every row, so
  // visits writes an empty file and reports a null mark. price_items has no mark and is read
  // whole.
  cfg.high_water = std::map<std::string, std::string>{{"customers", "2024-03-05 14:22:01"},
                                                      {"visits", "2030-01-01 00:00:00"}};
  Json report = run(cfg);
  auto customers = lines_of(file("customers.ndjson"));
  auto all = lines_of(fixture("golden/customers.ndjson"));
  // 14:22:01.123 is later than the mark, which is cut before its fraction.
  EXPECT_EQ(customers, (std::vector<std::string>{all[0], all[2]}));
  EXPECT_EQ(file("visits.ndjson"), "");
  EXPECT_EQ(to_compact(report["counts"]), R"({"customers":2,"price_items":3,"visits":0})");
  EXPECT_EQ(
      to_compact(report["high_water_marks"]),
      R"({"customers":"2024-03-05 14:22:02","price_items":"2024-01-02 03:04:05","visits":null})");
  EXPECT_NE(file("manifest.json").find("\"mode\": \"incremental\""), std::string::npos);

  // Only the exact word incremental applies marks: 'Incremental' reads everything, as full does.
  // The report echoes the mode exactly as given.
  for (const char* mode : {"Incremental", "full"}) {
    cfg.mode = mode;
    Json full = run(cfg);
    EXPECT_EQ(to_compact(full["counts"]), R"({"customers":3,"price_items":3,"visits":3})");
    EXPECT_EQ(full["mode"], mode);
  }
  cfg.mode = "incremental";
  // An incremental run with no marks at all reads every row.
  cfg.high_water.reset();
  EXPECT_EQ(to_compact(run(cfg)["counts"]), R"({"customers":3,"price_items":3,"visits":3})");

  // A mark that is not a time fails only its own pass, with the database's conversion error. The
  // other passes still run and are counted.
  cfg.high_water = std::map<std::string, std::string>{{"customers", "not a time"}};
  Json refused = run(cfg);
  EXPECT_EQ(to_compact(refused["counts"]), R"({"price_items":3,"visits":3})");
  EXPECT_EQ(refused["errors"][0].get<std::string>().rfind("customers: sql error -303: ", 0), 0u);
}

// Vaccinations and epicrises have no change time: an incremental run reads them whole and reports
// their marks as null.
TEST_F(ExtractionRun, PassesWithoutAChangeTimeIgnoreTheirMarks) {
  auto cfg = config_for(db_.path(), out_, {"vaccinations", "epicrises"});
  cfg.mode = "incremental";
  cfg.high_water = std::map<std::string, std::string>{{"vaccinations", "2030-01-01 00:00:00"},
                                                      {"epicrises", "2030-01-01 00:00:00"}};
  Json report = run(cfg);
  // Both counts are full despite marks later than every row.
  EXPECT_EQ(to_compact(report["counts"]), R"({"epicrises":3,"vaccinations":4})");
  EXPECT_EQ(to_compact(report["high_water_marks"]), R"({"epicrises":null,"vaccinations":null})");
  EXPECT_EQ(file("vaccinations.ndjson"), fixture("golden/vaccinations.ndjson"));
  EXPECT_EQ(file("epicrises.ndjson"), fixture("golden/epicrises.ndjson"));
}

TEST_F(ExtractionRun, TheLaterPassesTakeOnlyTheirOwnMarks) {
  auto cfg = config_for(db_.path(), out_,
                        {"treatment_cards", "invoices", "payments", "attachments", "price_tiers",
                         "stock", "item_medical", "customer_prices", "item_dosing"});
  cfg.mode = "incremental";
  // Cards, medical data and customer prices are never filtered and always report null.
  cfg.high_water = std::map<std::string, std::string>{{"treatment_cards", "2030-01-01 00:00:00"},
                                                      {"invoices", "2024-03-05 12:00:00"},
                                                      {"price_tiers", "2024-04-01 12:00:00"},
                                                      {"item_medical", "2030-01-01 00:00:00"},
                                                      {"customer_prices", "2030-01-01 00:00:00"}};
  Json report = run(cfg);
  // Ten steps: the nine passes in their fixed order followed by the manifest.
  EXPECT_EQ(events(app_), (std::vector<std::string>{
                              "1/10 treatment_cards start null", "1/10 treatment_cards done 5",
                              "2/10 invoices start null",        "2/10 invoices done 1",
                              "3/10 payments start null",        "3/10 payments done 3",
                              "4/10 attachments start null",     "4/10 attachments done 3",
                              "5/10 price_tiers start null",     "5/10 price_tiers done 2",
                              "6/10 stock start null",           "6/10 stock done 4",
                              "7/10 item_medical start null",    "7/10 item_medical done 2",
                              "8/10 customer_prices start null", "8/10 customer_prices done 3",
                              "9/10 item_dosing start null",     "9/10 item_dosing done 3",
                              "10/10 manifest start null",       "10/10 manifest done 1"}));
  // Passes that were given no mark still report their latest change time, and the three passes
  // that are never filtered report null.
  EXPECT_EQ(to_compact(report["high_water_marks"]),
            R"({"attachments":"2024-03-09 00:00:00","customer_prices":null,)"
            R"("invoices":"2024-03-06 00:00:00","item_dosing":"2024-04-04 09:00:00",)"
            R"("item_medical":null,"payments":"2024-03-07 08:00:00",)"
            R"("price_tiers":"2024-04-02 00:00:00","stock":"2024-04-03 10:00:01",)"
            R"("treatment_cards":null})");
  // These files match their goldens whole, either because no mark was given or because the pass
  // ignores marks.
  for (const char* name : {"treatment_cards", "payments", "attachments", "stock", "item_medical",
                           "customer_prices", "item_dosing"}) {
    EXPECT_EQ(file(fill("{}.ndjson", name).c_str()),
              fixture(fill("golden/{}.ndjson", name).c_str()))
        << name;
  }
  // 12:00:00.5 is later than the mark 12:00:00.
  auto tiers = lines_of(fixture("golden/price_tiers.ndjson"));
  // Only golden rows 0 and 2 are later than the price_tiers mark.
  EXPECT_EQ(lines_of(file("price_tiers.ndjson")), (std::vector<std::string>{tiers[0], tiers[2]}));
  auto invoices = lines_of(fixture("golden/invoices.ndjson"));
  // Only the third invoice is later than the invoices mark.
  EXPECT_EQ(lines_of(file("invoices.ndjson")), std::vector<std::string>{invoices[2]});
  // Attachments were not switched on, so no asset folder was created.
  EXPECT_FALSE(fs::exists(out_ / "assets"));
}

TEST(ExtractionRunDocuments, TheProgramsOwnFolderIsNeverCopied) {
  TempDir dir;
  fs::create_directories(dir.path() / "config");
  { std::ofstream(dir.path() / "config" / "device.key") << "secret"; }
  { std::ofstream(dir.path() / "scan.pdf") << "scan"; }
  FirebirdDatabase db(fixture("legacy_schema.sql") +
                      fill("INSERT INTO DOCUMENT (AUTONR, PATH) VALUES (1, '{}');"
                           "INSERT INTO DOCUMENT (AUTONR, PATH) VALUES (2, '{}');",
                           (dir.path() / "config" / "device.key").string(),
                           (dir.path() / "scan.pdf").string()));
  // FakeApp's config folder holds device.key. The row that points at it still counts as a line but
  // gets no copy, while scan.pdf is copied as 2.pdf.
  FakeApp app(dir.path() / "config");
  FixedClock clock(kNow);
  auto cfg = config_for(db.path(), dir.path() / "out", {"attachments"});
  cfg.include_attachments = true;
  auto report = write_extraction_bundle(app, cfg, test_support::connect_embedded, clock);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(to_compact((*report)["counts"]), R"({"attachments":2})");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path() / "out" / "assets" / "documents")) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(names, std::vector<std::string>{"2.pdf"});
}

// With no pass selected, the total is 1: only the manifest step runs, with empty counts.
TEST_F(ExtractionRun, NoPassSelectedWritesOnlyTheManifest) {
  Json report = run(config_for(db_.path(), out_, {}));
  EXPECT_EQ(events(app_),
            (std::vector<std::string>{"1/1 manifest start null", "1/1 manifest done 1"}));
  EXPECT_EQ(to_compact(report["counts"]), "{}");
  EXPECT_NE(file("manifest.json").find("\"counts\": {},\n"), std::string::npos);
}

TEST_F(ExtractionRun, AFailedManifestIsReported) {
  // A folder in the manifest's place makes the manifest write fail. The run still returns a
  // report, with ok false and the error listed under the manifest key.
  fs::create_directories(out_ / "manifest.json");
  Json report = run(config_for(db_.path(), out_, {}));
  EXPECT_EQ(events(app_),
            (std::vector<std::string>{"1/1 manifest start null", "1/1 manifest error null"}));
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["errors"][0], "manifest: Nie moge utworzyc " +
                                     (out_ / "manifest.json").string() + ": Is a directory");
}

TEST(ExtractionRunFailures, FailingPassesKeepTheirLinesAndTheRunGoesOn) {
  std::string schema = fixture("legacy_schema.sql");
  // Replacing the 12 characters of 'SEX SMALLINT' makes SEX a CHAR(1). The customers pass then
  // fails on the 'M' row when reading it as a 64-bit integer, after customer 1's line was already
  // written.
  schema.replace(schema.find("SEX SMALLINT, ADDRESS"), 12, "SEX CHAR(1)");
  // Renaming the 20 characters 'CREATE TABLE GATUNKI' leaves the lookups pass without its table.
  schema.replace(schema.find("CREATE TABLE GATUNKI"), 20, "CREATE TABLE GATUNKI_OLD");
  FirebirdDatabase db(schema + R"sql(
    INSERT INTO CUSTOMER (CUST_ID, SEX) VALUES (1, NULL);
    INSERT INTO CUSTOMER (CUST_ID, SEX) VALUES (2, 'M');
    INSERT INTO CUSTOMER (CUST_ID, SEX) VALUES (3, NULL);
    INSERT INTO CENNIK (ITEM_ID) VALUES ('I1');
  )sql");
  TempDir dir;
  FakeApp app(dir.path());
  FixedClock clock(kNow);
  auto cfg =
      config_for(db.path(), dir.path(), {"lookups", "customers", "price_items", "treatments"});
  auto report = write_extraction_bundle(app, cfg, test_support::connect_embedded, clock);
  ASSERT_TRUE(report.ok());
  // A failing pass sends error in place of done, with a null count, and the run goes on to the
  // later passes and the manifest.
  EXPECT_EQ(events(app),
            (std::vector<std::string>{"1/5 lookups start null", "1/5 lookups error null",
                                      "2/5 customers start null", "2/5 customers error null",
                                      "3/5 price_items start null", "3/5 price_items done 1",
                                      "4/5 treatments start null", "4/5 treatments error null",
                                      "5/5 manifest start null", "5/5 manifest done 1"}));
  // ok is false once any pass has failed, although the call itself succeeds. Failed passes have
  // neither a count nor a mark.
  EXPECT_EQ((*report)["ok"], false);
  EXPECT_EQ(to_compact((*report)["counts"]), R"({"price_items":1})");
  EXPECT_EQ(to_compact((*report)["high_water_marks"]), R"({"price_items":null})");
  EXPECT_EQ((*report)["errors"],
            Json::array({"lookups: sql error -204: Dynamic SQL Error\nSQL error code = -204\n"
                         "Table unknown\nGATUNKI\nAt line 1, column 38\n",
                         "customers: error: Nie mozna odczytac kolumny 9 (tekst: M) jako liczby "
                         "calkowitej 64-bit",
                         "treatments: sql error -204: Dynamic SQL Error\nSQL error code = -204\n"
                         "Table unknown\nLECZ_DTL\nAt line 1, column 267\n"}));
  EXPECT_EQ(lines_of(read_fixture(dir.path() / "customers.ndjson")).size(), 1u);
  EXPECT_EQ(read_fixture(dir.path() / "lookups.ndjson"), "");
  // The missing detail table ends the pass before its header query.
  EXPECT_EQ(read_fixture(dir.path() / "treatments.ndjson"), "");
}

// A refused connection and an output path that is a plain file both make the call fail before any
// event. No output folder is created, and no attachment is left on the database.
TEST(ExtractionRunFailures, RunsThatCannotStartSendNothingAndCreateNothing) {
  FirebirdDatabase db("CREATE TABLE T (I INTEGER);");
  TempDir dir;
  FakeApp app(dir.path() / "config");
  FixedClock clock(kNow);

  auto refused = config_for(dir.path() / "none.fdb", dir.path() / "out", {"customers"});
  auto r1 = write_extraction_bundle(app, refused, test_support::connect_embedded, clock);
  ASSERT_FALSE(r1.ok());
  // -902 is the client's error for an attachment to a file that does not exist.
  EXPECT_EQ(r1.error().rfind("Polaczenie nieudane: sql error -902: ", 0), 0u) << r1.error();
  EXPECT_FALSE(fs::exists(dir.path() / "out"));

  { std::ofstream(dir.path() / "file") << "x"; }
  auto on_file = config_for(db.path(), dir.path() / "file", {"customers"});
  auto r2 = write_extraction_bundle(app, on_file, test_support::connect_embedded, clock);
  ASSERT_FALSE(r2.ok());
  // The error names the output folder that could not be created.
  EXPECT_EQ(r2.error().rfind("Nie moge utworzyc katalogu wyjsciowego: ", 0), 0u) << r2.error();
  EXPECT_TRUE(app.events().empty());
  // Zero other attachments shows that the connection opened for this run was closed after the
  // folder failure.
  EXPECT_EQ(test_support::other_attachments(db.path()), 0);
}

// Customers with only their id: enough lines to fill a pipe's buffer many times over.
std::string customers_script(int n) {
  // ROW_NUMBER over a cross join of RDB$TYPES with itself yields n numbered ids, as long as n is
  // below the square of that table's row count.
  return fixture("legacy_schema.sql") +
         fill(
             "INSERT INTO CUSTOMER (CUST_ID) SELECT FIRST {} ROW_NUMBER() OVER () "
             "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B;",
             n);
}

// A run into a folder with an earlier bundle removes its manifest before the first pass empties a
// file, so that a run stopped midway leaves no manifest beside its cut file. The pass's file is a
// FIFO here: the run stays in the middle of the pass until the test has read all its lines.
TEST(ExtractionRunStopped, AnEarlierManifestIsGoneWhileTheFirstPassWrites) {
  FirebirdDatabase db(customers_script(2000));
  TempDir dir;
  FakeApp app(dir.path() / "config");
  FixedClock clock(kNow);
  const fs::path out = dir.path() / "bundle";
  const auto cfg = config_for(db.path(), out, {"customers"});
  ASSERT_TRUE(write_extraction_bundle(app, cfg, test_support::connect_embedded, clock).ok());
  ASSERT_TRUE(fs::exists(out / "manifest.json"));
  // The customers file is replaced by a FIFO, so the second run's writes block until the test
  // reads them.
  fs::remove(out / "customers.ndjson");
  ASSERT_EQ(::mkfifo((out / "customers.ndjson").c_str(), 0600), 0);

  auto run = std::async(std::launch::async, [&] {
    return write_extraction_bundle(app, cfg, test_support::connect_embedded, clock);
  });
  // Opening the read end non-blocking returns at once, even before the run has opened the write
  // end; a blocking open would wait for a writer.
  UniqueFd fifo(::open((out / "customers.ndjson").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(fifo.get(), 0);
  // Waits for the pass's first lines; a run that ends without them ends the wait.
  for (pollfd ready{fifo.get(), POLLIN, 0}; ::poll(&ready, 1, 100) <= 0;) {
    if (run.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;
  }
  // Switches back to blocking reads, so the loop below waits for data and ends only at end of
  // file, when the run closes the FIFO.
  EXPECT_EQ(::fcntl(fifo.get(), F_SETFL, 0), 0);
  std::string lines;
  char buf[65536];
  ssize_t n = ::read(fifo.get(), buf, sizeof buf);
  if (n > 0) lines.append(buf, static_cast<std::size_t>(n));
  // Sampled after the first chunk, while 2000 lines still fill the pipe many times over, so the
  // writer is still in the pass.
  const bool manifest_midway = fs::exists(out / "manifest.json");
  while ((n = ::read(fifo.get(), buf, sizeof buf)) > 0) lines.append(buf, static_cast<size_t>(n));
  // get waits for the run, which finishes once the FIFO has been drained.
  auto report = run.get();

  EXPECT_FALSE(manifest_midway);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(to_compact((*report)["counts"]), R"({"customers":2000})");
  EXPECT_EQ(lines_of(lines).size(), 2000u);
  // Written last, as before.
  EXPECT_NE(read_fixture(out / "manifest.json").find("\"customers\": 2000"), std::string::npos);
}

// Sets a file's immutable flag while it lives (root only): nothing can remove the file then.
class Immutable {
 public:
  explicit Immutable(const fs::path& path)
      : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), set_(change(FS_IMMUTABLE_FL, true)) {}
  ~Immutable() {
    if (set_) change(FS_IMMUTABLE_FL, false);
  }
  bool set() const { return set_; }

 private:
  // Reads the flags, sets or clears the one bit and writes them back. Returns false when the file
  // could not be opened or either ioctl fails, for example without root.
  bool change(int flag, bool on) {
    int flags = 0;
    if (fd_.get() < 0 || ::ioctl(fd_.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | flag : flags & ~flag;
    return ::ioctl(fd_.get(), FS_IOC_SETFLAGS, &flags) == 0;
  }
  UniqueFd fd_;
  bool set_;
};

// An earlier manifest that cannot be removed stops the run before it changes anything: it never
// goes on to rewrite the files beside a manifest that counts the old ones.
TEST_F(ExtractionRun, AnEarlierManifestThatCannotBeRemovedStopsTheRun) {
  run(config_for(db_.path(), out_, {"lookups"}));
  const std::string manifest = file("manifest.json");
  { std::ofstream(out_ / "customers.ndjson") << "earlier\n"; }
  app_.clear_events();
  Immutable pinned(out_ / "manifest.json");
  // Without the flag the manifest cannot be pinned, so the test is skipped.
  if (!pinned.set()) GTEST_SKIP() << "the immutable flag needs root and a file system that has it";

  auto refused = write_extraction_bundle(app_, config_for(db_.path(), out_, {"customers"}),
                                         test_support::connect_embedded, clock_);
  ASSERT_FALSE(refused.ok());
  // The refusal comes before any event or file change: the stale customers file and the old
  // manifest stay byte for byte as they were.
  EXPECT_EQ(refused.error(), "Nie moge usunac poprzedniego manifestu " +
                                 (out_ / "manifest.json").string() + ": Operation not permitted");
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(file("customers.ndjson"), "earlier\n");
  EXPECT_EQ(file("manifest.json"), manifest);
}

// Whether the run's folder could be claimed by someone else while the run connects.
fs::path g_claimed_during_run;
// Set by the connector on each run. The connector runs while the run is under way, so a failed
// claim there shows that the run holds its folder.
bool g_free_during_run = true;
// The connector placed in the Platform: it first tries to claim g_claimed_during_run for upload
// and records whether that worked, then connects as usual.
Result<std::unique_ptr<Connection>> connect_and_try_the_folder(const ConnConfig& conn) {
  g_free_during_run = claim_folder(g_claimed_during_run, FolderUse::Upload).ok();
  return test_support::connect_embedded(conn);
}

TEST(ExtractionRunFolder, ASecondRunOrUploadOfTheFolderIsRefusedWhileOneRuns) {
  FirebirdDatabase db{test_support::legacy_script()};
  TempDir dir;
  FakeApp app(dir.path() / "config");
  FixedClock clock(kNow);
  fs::path out = dir.path() / "bundle";
  auto cfg = config_for(db.path(), out, {"customers"});
  // A Windows platform built with the probing connector; the third member is null, as in
  // windows_platform().
  Platform windows{true, connect_and_try_the_folder, nullptr};

  {
    // Another operation holds the folder under another spelling of its name.
    auto held = claim_folder(dir.path() / "." / "bundle" / "", FolderUse::Upload);
    ASSERT_TRUE(held.ok());
    auto refused = run_extraction_with(app, cfg, windows, clock);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), kFolderSendingText);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_TRUE(app.events().empty());
  }

  // The run holds the folder while it works, and lets go when it ends.
  g_claimed_during_run = out;
  auto report = run_extraction_with(app, cfg, windows, clock);
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_TRUE((*report)["ok"].get<bool>());
  EXPECT_FALSE(g_free_during_run);
  // After the run returns, the folder can be claimed again.
  EXPECT_TRUE(claim_folder(out, FolderUse::Upload).ok());
  // Another folder is never held up by it.
  g_claimed_during_run = dir.path() / "other";
  ASSERT_TRUE(run_extraction_with(app, cfg, windows, clock).ok());
  // Claiming a different folder succeeds, so the run holds only its own folder.
  EXPECT_TRUE(g_free_during_run);
}

// A valid config in the command's object form: the conn fields, the output folder, the mode, the
// five entity flags by name, and include_photos.
Json config_json(const fs::path& out) {
  return Json{{"conn",
               {{"fbclient_path", test_support::kTestFbClient},
                {"host", "localhost"},
                {"port", 3050},
                {"db_path", "/x.fdb"},
                {"user", "SYSDBA"},
                {"pass", "x"}}},
              {"output_dir", out.string()},
              {"mode", "full"},
              {"entities",
               {{"lookups", true},
                {"customers", true},
                {"animals", false},
                {"visits", false},
                {"price_items", false}}},
              {"include_photos", false}};
}

TEST(ExtractionCommand, OffWindowsTheRunAnswersTheFixedTextAtOnce) {
  TempDir dir;
  FakeApp app(dir.path() / "config");
  // Off Windows the command answers with the fixed text before opening the database or creating
  // the output folder.
  auto answer = run_extraction(app, config_json(dir.path() / "out"));
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(
      answer.error(),
      "Migracja z Ostrevo dziala tylko na Windows, tam gdzie zainstalowany jest ten program.");
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
  EXPECT_TRUE(app.events().empty());
}

TEST(ExtractionCommand, ConfigReaderRefusals) {
  Json good = config_json("/out");
  auto with = [&](const char* key, Json value) {
    Json j = good;
    j[key] = std::move(value);
    return j;
  };
  auto without = [&](const char* key) {
    Json j = good;
    j.erase(key);
    return j;
  };
  // The array form gives the seven fields in order. Erasing index 6 leaves six elements and
  // triggers the length error.
  Json as_array =
      Json::array({good["conn"], "/out", "full", good["entities"], true, false, nullptr});
  Json short_array = as_array;
  short_array.erase(6);
  struct Case {
    Json value;
    std::string error;
  };
  // An entities array of five flags is accepted although the struct has 22 slots, while an array
  // of four is refused. The object form of entities is refused when price_items is missing.
  // high_water may be null, but its values may not be null.
  const Case cases[] = {
      {good, ""},
      {with("include_attachments", true), ""},
      {with("high_water", nullptr), ""},
      {with("high_water", {{"customers", "2024-03-05 14:22:01"}}), ""},
      {as_array, ""},
      {with("entities", Json::array({true, false, false, false, true})), ""},
      {without("include_photos"), "missing field `include_photos`"},
      {without("conn"), "missing field `conn`"},
      {with("high_water", {{"customers", nullptr}}), "invalid type: null, expected a string"},
      {with("include_photos", "yes"), "invalid type: string \"yes\", expected a boolean"},
      {short_array, "invalid length 6, expected struct ExtractConfig with 7 elements"},
      {Json(5), "invalid type: integer `5`, expected struct ExtractConfig"},
      {with("entities", Json::array({true, false, false, false})),
       "invalid length 4, expected struct Entities with 22 elements"},
      {with("entities",
            {{"lookups", true}, {"customers", true}, {"animals", true}, {"visits", true}}),
       "missing field `price_items`"},
      {with("entities", "all"), "invalid type: string \"all\", expected struct Entities"},
  };
  // Every accepted config with a non-null high_water object must carry the customers mark through
  // unchanged.
  for (const auto& c : cases) {
    std::string error;
    try {
      auto cfg = read_extract_config(c.value);
      if (c.value.is_object() && c.value.contains("high_water") &&
          !c.value["high_water"].is_null()) {
        EXPECT_EQ(cfg.high_water->at("customers"), "2024-03-05 14:22:01");
      }
    } catch (const ArgError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << to_compact(c.value);
  }
  // A five-flag array fills the first five slots in order, so its last flag enables price_items
  // while item_dosing stays off. include_attachments defaults to false when it is absent.
  auto cfg = read_extract_config(with("entities", Json::array({true, false, false, false, true})));
  EXPECT_TRUE(cfg.entities.enabled("price_items"));
  EXPECT_FALSE(cfg.entities.enabled("item_dosing"));
  EXPECT_FALSE(cfg.include_attachments);
}

}  // namespace
}  // namespace velmora::extract
