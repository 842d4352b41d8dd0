#include "fiscal/job_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>

#include "common/files.h"
#include "common/text.h"
#include "job_poller_fixture.h"
#include "support/fake_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using testing::StartsWith;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class JobFileTest : public PollerTest {
 protected:
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::directory_iterator(config())) {
      if (entry.path().filename().string().starts_with("fiscal_jobs.json.damaged-")) {
        out.push_back(entry.path());
      }
    }
    return out;
  }
  size_t job_lists() const {
    return service_.requests_to("GET", test_support::FiscalJobsApi::kJobsPath).size();
  }
  // A job file that keeps `id` back: its receipt may have been printed.
  void keep_back(const std::string& id) {
    JobLedger ledger;
    ledger.kept[id] = KeptReceipt{"PAR/" + id, true, moment_now(clock_)};
    ASSERT_TRUE(write_file(job_file(), job_ledger_text(ledger)).ok());
  }
};

// A job file that exists but cannot be read is never taken as empty: it may have kept a job from
// printing twice. It is set aside under a dated name, and nothing prints (no job list is even
// fetched) while that copy is there, across restarts too; the status tells the clinic what to
// check and what to do. Once the copy is gone, printing goes on.
TEST_F(JobFileTest, AFileThatCannotBeReadIsSetAsideAndPrintingWaitsForTheClinic) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
    std::string reason;  // a prefix
  };
  const Case cases[] = {
      {"not JSON",
       [](const fs::path& p) { ASSERT_TRUE(write_file(p, read_file(p).bytes.substr(0, 40)).ok()); },
       "syntax error"},
      {"33 MiB of blanks appended",
       [](const fs::path& p) {
         ASSERT_TRUE(write_file(p, read_file(p).bytes + std::string(33 << 20, ' ')).ok());
       },
       "plik jest wiekszy niz 16777216 bajtow"},
      {"a symlink",
       [](const fs::path& p) {
         fs::rename(p, p.parent_path() / "elsewhere.json");
         fs::create_symlink("elsewhere.json", p);
       },
       "plik jest dowiazaniem symbolicznym"},
      {"an entry that does not read",
       [](const fs::path& p) {
         std::string text = read_file(p).bytes;
         text.replace(text.find("receipt_number"), 14, "receipt");
         ASSERT_TRUE(write_file(p, text).ok());
       },
       "missing field `receipt_number`"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : set_aside()) fs::remove(old);
    fs::remove(config() / "elsewhere.json");
    jobs_.clear_jobs();
    printer = FakePrinterState{};
    const std::string kept = fill("kept-{}", n), fresh = fill("new-{}", n++);
    keep_back(kept);
    add_job(kept, "PAR/" + kept);
    add_job(fresh, "PAR/" + fresh);
    c.damage(job_file());
    const std::string original = read_file(job_file()).bytes;

    const size_t lists = job_lists();
    restart();
    cycle();
    auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_THAT(aside[0].filename().string(),
                testing::MatchesRegex("fiscal_jobs\\.json\\.damaged-[0-9]{8}-[0-9]{6}"));
    if (!fs::is_symlink(aside[0])) EXPECT_EQ(read_file(aside[0]).bytes, original);
    EXPECT_EQ(status().state, "error");
    EXPECT_THAT(status().message, StartsWith("Plik stanu paragonów był nieczytelny (" + c.reason));
    EXPECT_THAT(status().message, testing::HasSubstr(aside[0].string()));
    EXPECT_EQ(status().last_error, status().message);

    restart();
    cycle();
    EXPECT_EQ(status().message,
              "Plik stanu paragonów był nieczytelny i leży odłożony jako " + aside[0].string() +
                  ". Drukowanie wstrzymane, bo ten plik mógł pamiętać paragony, których nie "
                  "wolno drukować ponownie: sprawdź na drukarce i w aplikacji ostatnie paragony, "
                  "potem usuń odłożony plik, a drukowanie ruszy samo.");
    EXPECT_TRUE(printer.printed.empty());
    EXPECT_EQ(job_lists(), lists);

    // The clinic checked: the kept receipt was printed, and the service no longer lists it.
    jobs_.clear_jobs();
    add_job(fresh, "PAR/" + fresh);
    fs::remove(aside[0]);
    cycle();
    EXPECT_EQ(printer.printed, std::vector<std::string>{"PAR/" + fresh});
    EXPECT_EQ(status().message, "Gotowa.");
  }
}

// The halt ends when no copy set aside is left, and the job file found then is read as at start:
// a copy mended and put back (or a backup restored) keeps its jobs back and is not overwritten.
// One that is again no readable file is set aside again, and printing waits again.
TEST_F(JobFileTest, AJobFilePutBackDuringTheHaltIsReadBeforeAnythingPrints) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& aside, const std::string& good)> put_back;
    bool readable;
  };
  const Case cases[] = {
      {"the copy mended and renamed back",
       [&](const fs::path& aside, const std::string& good) {
         ASSERT_TRUE(write_file(aside, good).ok());
         fs::rename(aside, job_file());
       },
       true},
      {"the copy removed and a backup restored",
       [&](const fs::path& aside, const std::string& good) {
         fs::remove(aside);
         ASSERT_TRUE(write_file(job_file(), good).ok());
       },
       true},
      {"the copy renamed back unmended",
       [&](const fs::path& aside, const std::string&) { fs::rename(aside, job_file()); }, false},
      {"a FIFO in its place",
       [&](const fs::path& aside, const std::string&) {
         fs::remove(aside);
         ASSERT_EQ(::mkfifo(job_file().c_str(), 0600), 0);
       },
       false},
      {"a folder in its place",
       [&](const fs::path& aside, const std::string&) {
         fs::remove(aside);
         fs::create_directory(job_file());
       },
       false},
      {"a link to a good file in its place",
       [&](const fs::path& aside, const std::string& good) {
         fs::remove(aside);
         ASSERT_TRUE(write_file(config() / "backup.json", good).ok());
         fs::create_symlink("backup.json", job_file());
       },
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& old : set_aside()) fs::remove_all(old);
    jobs_.clear_jobs();
    printer = FakePrinterState{};
    const std::string kept = fill("kept-{}", n), fresh = fill("new-{}", n++);
    keep_back(kept);
    const std::string good = read_file(job_file()).bytes;
    add_job(kept, "PAR/" + kept);
    add_job(fresh, "PAR/" + fresh);
    ASSERT_TRUE(write_file(job_file(), "{").ok());
    restart();
    cycle();
    ASSERT_EQ(set_aside().size(), 1u);

    c.put_back(set_aside()[0], good);
    clock_.advance(1s);  // a copy set aside again gets a name of its own time
    cycle();
    if (c.readable) {
      EXPECT_TRUE(set_aside().empty());
      EXPECT_EQ(printer.printed, std::vector<std::string>{"PAR/" + fresh});
      EXPECT_EQ(kept_unknown(), (std::map<std::string, std::string>{{kept, "PAR/" + kept}}));
      restart();
      EXPECT_EQ(kept_unknown(), (std::map<std::string, std::string>{{kept, "PAR/" + kept}}));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(job_file())));
      ASSERT_EQ(set_aside().size(), 1u);
      EXPECT_THAT(status().message, StartsWith("Plik stanu paragonów był nieczytelny ("));
      EXPECT_THAT(status().message, testing::HasSubstr(set_aside()[0].string()));
      const std::string halted = status().message;
      cycle();
      EXPECT_EQ(status().message, halted);
      EXPECT_TRUE(printer.printed.empty());
    }
    fs::remove(config() / "backup.json");
  }
}

// When no free name for the copy can even be checked (here the folder's path is so long that the
// dated name passes the system's limit), the file is not set aside and printing waits with the
// text that points at the folder; the next look reads the file again and ends the same way.
TEST(JobFileHalt, ANameForTheCopyThatCannotBeCheckedEndsTheSearch) {
  test_support::TempDir dir;
  // The job file and the temporary file of a write fit; "/fiscal_jobs.json.damaged-" and the
  // time (15 characters) make a name one character over the limit.
  const size_t longest = PATH_MAX - 1 - std::string("fiscal_jobs.json.damaged-").size() - 15;
  fs::path folder = dir.path();
  while (folder.string().size() < longest) {
    const size_t room = longest - folder.string().size() - 1;
    folder /= std::string(std::min<size_t>(room, 200), 'd');
  }
  ASSERT_EQ(folder.string().size(), longest);
  fs::create_directories(folder);
  test_support::FakeApp app(folder);
  test_support::ManualClock clock;
  const fs::path file = folder / kJobLedgerFile;
  ASSERT_TRUE(write_file(file, "{").ok());

  JobFile jobs;
  jobs.open(app, clock);
  for (int look = 0; look < 2; ++look) {
    auto fault = jobs.fault();
    ASSERT_TRUE(fault.has_value());
    EXPECT_THAT(*fault,
                StartsWith(fill("Plik stanu paragonów {} jest nieczytelny (", file.string())));
    EXPECT_THAT(*fault, testing::HasSubstr("nie mogę go odłożyć (File name too long)"));
  }
  EXPECT_EQ(read_file(file).bytes, "{");
}

// Jobs kept back (delivered ones too) are forgotten once the service has not listed them for
// thirty days, so that our own writing keeps the file small; one the service still lists stays.
TEST_F(JobFileTest, KeptJobsTheServiceNoLongerListsAreForgottenAfterThirtyDays) {
  JobLedger ledger;
  for (const char* id : {"listed", "gone"}) {
    ledger.kept[id] = KeptReceipt{fill("PAR/{}", id), false, moment_now(clock_)};
  }
  ledger.kept["delivered"] =
      KeptReceipt{"PAR/delivered", false, moment_now(clock_), JobResultBody{true, "5", {}}};
  ASSERT_TRUE(write_file(job_file(), job_ledger_text(ledger)).ok());
  restart();
  add_job("listed", "PAR/listed");
  jobs_.keep_listing("listed");
  for (int day = 0; day < 31; ++day) {
    clock_.advance(24h);
    cycle();
    if (day == 28) EXPECT_EQ(given_up().size() + delivered().size(), 3u);
  }
  EXPECT_EQ(given_up(), (std::map<std::string, std::string>{{"listed", "PAR/listed"}}));
  EXPECT_TRUE(delivered().empty());
  restart();
  EXPECT_EQ(given_up().size(), 1u);
  EXPECT_TRUE(printer.printed.empty());
}

}  // namespace
}  // namespace velmora::fiscal
