// Receipts over the three printer protocols while the service fails at random, the printer
// refuses commands at random and the job poller's process is killed (SIGKILL) at random moments
// and started again: in the end every receipt is in a printer's journal exactly once and every
// result is at the service. VV_CHAOS_JOBS (jobs per protocol, 10 by default) and VV_CHAOS_SEED
// change the run; VV_JOB_POLLER_CHILD names another build of the poller's process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "fiscal/fiscal_config.h"
#include "support/elzab_simulator.h"
#include "support/elzab_thermal_simulator.h"
#include "support/fake_app.h"
#include "support/fake_fiscal_api.h"
#include "support/paired_computer.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

extern char** environ;

namespace velmora::fiscal {
namespace {

using test_support::FakeReply;
using test_support::FiscalJobsApi;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kCheckPrefix = "Nie wiadomo, czy paragon";
// What an ELZAB printer with a receipt left open says; its protocol has no cancel.
constexpr const char* kOpenDocument = "Drukarka ma w pamieci niedokonczony dokument.";

int env_int(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text ? std::atoi(text) : fallback;
}

// The job poller's process, killed without warning.
class PollerProcess {
 public:
  explicit PollerProcess(const std::filesystem::path& config) {
    const char* chosen = std::getenv("VV_JOB_POLLER_CHILD");
    std::string program = chosen ? chosen : VV_JOB_POLLER_CHILD, folder = config.string();
    char* argv[] = {program.data(), folder.data(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ), 0);
  }
  ~PollerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
};

// A random source shared by the service's threads and the test.
class Dice {
 public:
  explicit Dice(unsigned seed) : rng_(seed) {}
  int roll(int sides) {
    std::lock_guard lock(mutex_);
    return std::uniform_int_distribution<int>(0, sides - 1)(rng_);
  }

 private:
  std::mutex mutex_;
  std::mt19937 rng_;
};

TEST(JobChaos, EveryReceiptPrintedOnceAndEveryResultDeliveredThroughKillsAndFaults) {
  const int per_protocol = env_int("VV_CHAOS_JOBS", 10);
  const unsigned seed = env_int("VV_CHAOS_SEED", 20261216);
  std::cout << "seed " << seed << ", " << per_protocol << " jobs per protocol\n";
  Dice dice(seed);

  test_support::TempDir dir;
  const auto config_folder = dir.path() / "cfg";
  test_support::FakeApp app(config_folder);
  test_support::FakeService service;
  test_support::ConnectorApi api(service);
  FiscalJobsApi jobs(service, api);
  jobs.requeue_failed(kCheckPrefix);

  auto paired = test_support::pair_computer(app, service, api, "conn-chaos", "Klinika");
  ASSERT_TRUE(paired.ok()) << paired.error();

  test_support::PosnetSimulator posnet;
  test_support::ElzabThermalSimulator thermal;
  test_support::ElzabSimulator elzab;
  // An ELZAB printer that acknowledges every line and the total, a little later.
  elzab.set_line_acks(20ms);

  // The clinic's staff: told that a receipt is left open in the printer, or to check whether
  // one was printed, they finish the open receipt at the printer's keys (ELZAB cannot cancel it
  // over the line; the other drivers cancel it themselves).
  std::atomic<int> at_the_printer{0};
  auto staff_read = [&](const test_support::RecordedRequest& r) {
    Json body = r.json();
    if (!body.is_object() || body.value("outcome", "") != "failed") return;
    const std::string error = body.value("error", "");
    if (error == kOpenDocument || error.starts_with(kCheckPrefix)) {
      if (elzab.receipt_open()) ++at_the_printer;
      elzab.cancel_open_receipt();
    }
  };

  // The service fails at random while `faults` holds: refusals, dropped connections, and
  // results taken whose answer is lost on the way back.
  std::atomic<bool> faults{true};
  std::atomic<int> service_faults{0};
  auto dropped = [] {
    FakeReply reply;
    reply.close_without_answer = true;
    return reply;
  };
  service.route("GET", FiscalJobsApi::kJobsPath, [&](const test_support::RecordedRequest& r) {
    if (faults && dice.roll(5) == 0) {
      ++service_faults;
      return dice.roll(2) ? FakeReply::error(503, "X") : dropped();
    }
    return jobs.list(r);
  });
  service.route("POST", FiscalJobsApi::kResultPath, [&](const test_support::RecordedRequest& r) {
    staff_read(r);
    if (faults && dice.roll(4) == 0) {
      ++service_faults;
      switch (dice.roll(3)) {
        case 0: return FakeReply::error(503, "X");
        case 1: return dropped();
        default: (void)jobs.result(r); return dropped();
      }
    }
    return jobs.result(r);
  });

  test_support::PtyPrinter posnet_port(posnet.serve());
  test_support::PtyPrinter thermal_port(thermal.serve());
  test_support::PtyPrinter elzab_port(elzab.serve());
  struct Phase {
    const char* model;
    std::string port;
  };
  const Phase phases[] = {
      {"posnet", posnet_port.path()}, {"elzab", thermal_port.path()}, {"elzab", elzab_port.path()}};

  // A refused line or closing, on the printer of the phase.
  auto inject_printer_fault = [&](long phase) {
    const int occurrence = 1 + dice.roll(3);
    const bool closing = dice.roll(2);
    switch (phase) {
      case 0:
        posnet.inject({test_support::PosnetSimulator::FaultKind::ErrorCode,
                       closing ? "trend" : "trline", occurrence, "1950"});
        break;
      case 1:
        thermal.inject({test_support::ElzabThermalSimulator::FaultKind::ErrorNumber,
                        std::string(closing ? test_support::ElzabThermalSimulator::kCashClose
                                            : test_support::ElzabThermalSimulator::kLine),
                        occurrence, test_support::ElzabThermalSimulator::kBadValue});
        break;
      default:
        elzab.inject({test_support::ElzabSimulator::FaultKind::Nak,
                      static_cast<uint8_t>(closing ? '$' : 0x06), occurrence});
        break;
    }
  };
  auto journal_size = [&] {
    return posnet.journal().size() + thermal.journal().size() + elzab.journal().size();
  };
  std::map<int64_t, std::string> job_of_total;
  int kills = 0, printer_faults = 0, index = 0;
  for (const auto& phase : phases) {
    FiscalConfig config;
    config.model = phase.model;
    config.port = phase.port;
    ASSERT_TRUE(save_fiscal_config(app, config).ok());
    std::vector<std::string> ids;
    for (int i = 0; i < per_protocol; ++i, ++index) {
      const int64_t total = 1000 + 7 * index;
      ids.push_back(fill("chaos-{}", index));
      job_of_total[total] = ids.back();
      jobs.add_job(FiscalJobsApi::job(ids.back(), fill("PAR/{}", index), total));
    }
    auto done = [&] {
      auto results = jobs.results();
      for (const auto& id : ids) {
        if (!results.count(id)) return false;
      }
      return true;
    };
    // Faults for most of the phase, then a quiet stretch in which the queue drains.
    const auto chaos_until = Steady::now() + std::chrono::seconds(per_protocol * 2);
    faults = true;
    while (!done() && Steady::now() < chaos_until) {
      if (dice.roll(3) == 0) {
        ++printer_faults;
        inject_printer_fault(&phase - phases);
      }
      PollerProcess poller(config_folder);
      if (dice.roll(2)) {
        // Right after a printer closed a receipt: before the connector learnt its outcome.
        const size_t before = journal_size();
        const auto limit = Steady::now() + 3s;
        while (journal_size() == before && Steady::now() < limit) std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(150 + dice.roll(900)));
      }
      ++kills;
    }
    faults = false;
    PollerProcess poller(config_folder);
    const auto limit = Steady::now() + 60s;
    while (!done() && Steady::now() < limit) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(done()) << phase.port << "\nlisted: " << testing::PrintToString(jobs.listed())
                        << "\njob file: " << read_file(config_folder / "fiscal_jobs.json").bytes
                        << "\nlast requests: " <<
        [&] {
          std::string out;
          auto requests = service.requests();
          for (size_t i = requests.size() > 8 ? requests.size() - 8 : 0; i < requests.size(); ++i) {
            out += requests[i].method + " " + requests[i].path + "\n";
          }
          auto posts = jobs.result_posts();
          for (size_t i = posts.size() > 4 ? posts.size() - 4 : 0; i < posts.size(); ++i) {
            out += posts[i].first + ": " + posts[i].second.dump() + "\n";
          }
          return out;
        }();
  }

  std::map<std::string, int> printed;  // job id -> receipts in the journals
  for (const auto& r : posnet.journal()) ++printed[job_of_total.at(r.total)];
  for (const auto& r : thermal.journal()) ++printed[job_of_total.at(r.total)];
  for (const auto& r : elzab.journal()) ++printed[job_of_total.at(r.total)];
  auto results = jobs.results();
  int checks = 0;
  for (const auto& [total, id] : job_of_total) {
    SCOPED_TRACE(id);
    ASSERT_EQ(results.count(id), 1u);
    const Json& result = results.at(id);
    if (result["outcome"] == "printed") {
      EXPECT_EQ(printed[id], 1);
    } else {
      // Cut short on a printer that cannot say whether it printed: the clinic checks.
      EXPECT_TRUE(result["error"].get<std::string>().starts_with(kCheckPrefix)) << result;
      EXPECT_LE(printed[id], 1);
      ++checks;
    }
  }
  std::cout << kills << " kills, " << service_faults << " service faults, " << printer_faults
            << " printer faults, " << checks << " receipts left to check, " << at_the_printer
            << " receipts finished at the printer\n";
}

}  // namespace
}  // namespace velmora::fiscal
