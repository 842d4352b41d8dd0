#include "fiscal/job_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "common/text.h"
#include "job_poller_fixture.h"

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
