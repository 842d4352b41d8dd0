/*
 * Checks the PrintJournal file that simulators write each printed receipt to. Entries survive a
 * new simulator and a killed simulator process, later receipts continue the numbering found in the
 * file, both ELZAB protocols record their receipts, and a line left half-written is ignored. Each
 * test works in its own temporary directory.
 */
#include "support/print_journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "elzab_test_bench.h"
#include "elzab_thermal_test_bench.h"
#include "fiscal/serial_link.h"
#include "posnet_test_bench.h"
#include "support/temp_dir.h"

// The printers' journal in a file: every receipt ever printed, counted across restarts of the
// simulator and of the program that prints.
namespace velmora::fiscal {
namespace {

using testing::ElementsAre;
using Entry = test_support::PrintJournal::Entry;

class PrintJournalFile : public testing::Test {
 protected:
  test_support::TempDir dir;
  std::filesystem::path file = dir.path() / "journal.tsv";
};

TEST_F(PrintJournalFile, CountsEveryReceiptAcrossRestartsOfTheSimulator) {
  test_support::PrintJournal journal(file);
  std::string first_number;
  {
    // The braces end this bench before the next one starts, so the second simulator can learn the
    // number only through the journal.
    PosnetBench bench(Transport::Tcp, system_clock());
    bench.simulator.keep_journal(&journal);
    auto printed = bench.printer->print_receipt(two_line_visit(), "", false);
    ASSERT_TRUE(printed.ok()) << printed.error();
    first_number = printed->fiscal_number.value_or("");
  }
  // A new printer on the same journal: its counter goes on where the last one stopped.
  PosnetBench bench(Transport::Tcp, system_clock());
  bench.simulator.keep_journal(&journal);
  // The new simulator answers this query from the journal it was just given.
  auto last = bench.printer->last_receipt_number();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, first_number);
  auto printed =
      bench.printer->print_receipt(receipt_of({{"Kot", "1", 1250, 1250, "23"}}, 1250), "", false);
  ASSERT_TRUE(printed.ok()) << printed.error();
  // The next receipt is numbered one above the last, as an integer.
  EXPECT_EQ(printed->fiscal_number, std::to_string(std::stoi(first_number) + 1));

  test_support::PrintJournal reopened(file);
  // An entry holds the fiscal number, the total and the line names.
  EXPECT_THAT(reopened.entries(),
              ElementsAre(Entry{first_number, 10500, {"Karma dla psa", "Szczepienie wścieklizna"}},
                          Entry{*printed->fiscal_number, 1250, {"Kot"}}));
}

TEST_F(PrintJournalFile, TheElzabProtocolsRecordTheirReceiptsToo) {
  test_support::PrintJournal thermal_journal(file);
  test_support::PrintJournal elzab_journal(dir.path() / "elzab.tsv");
  {
    ElzabThermalBench thermal(Transport::Tcp, system_clock());
    thermal.simulator.keep_journal(&thermal_journal);
    ASSERT_TRUE(thermal.printer->print_receipt(two_line_visit(), "", false).ok());
    ElzabBench elzab(Transport::Tcp, system_clock());
    elzab.simulator.keep_journal(&elzab_journal);
    ASSERT_TRUE(elzab.printer->print_receipt(two_line_visit(), "", false).ok());
  }
  // The Thermal printer's last receipt survives its restart.
  ElzabThermalBench thermal(Transport::Tcp, system_clock());
  thermal.simulator.keep_journal(&thermal_journal);
  auto last = thermal.printer->last_receipt_number();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, "1");

  // Both ELZAB journals record the names without the Polish letter, unlike the Posnet entry above.
  const std::vector<std::string> names = {"Karma dla psa", "Szczepienie wscieklizna"};
  EXPECT_THAT(thermal_journal.entries(), ElementsAre(Entry{"1", 10500, names}));
  // The ELZAB protocol gives no number.
  EXPECT_THAT(elzab_journal.entries(), ElementsAre(Entry{"", 10500, names}));
}

TEST_F(PrintJournalFile, ALineCutShortByACrashIsNoReceipt) {
  test_support::PrintJournal journal(file);
  journal.record({"7", 100, {"Kot"}});
  // Appending "8\t" without a newline stands for a write cut off by a crash, and entries() drops
  // that last incomplete line.
  std::ofstream(file, std::ios::app) << "8\t";
  EXPECT_THAT(journal.entries(), ElementsAre(Entry{"7", 100, {"Kot"}}));
}

// The simulator in a process of its own, killed and started again between two receipts.
class SimulatorProcess {
 public:
  // Runs the simulator in a child process with its stdout sent into a pipe. The parent reads the
  // first line up to '\n', which is the device path the driver connects to. If the exec fails, the
  // child exits with 127 and the read ends at end of file, leaving where_ empty.
  SimulatorProcess(const std::string& protocol, const std::filesystem::path& journal) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(VV_PRINTER_SIMULATOR, VV_PRINTER_SIMULATOR, "--protocol", protocol.c_str(),
              "--journal", journal.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') where_ += c;
    ::close(out[0]);
  }
  ~SimulatorProcess() { kill(); }

  // SIGKILL lets the simulator finish nothing, so the receipt must already be in the journal file.
  // waitpid reaps the child, and setting pid_ to -1 makes the destructor's second call do nothing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& where() const { return where_; }

 private:
  // -1 means there is no child left to kill.
  pid_t pid_ = -1;
  std::string where_;
};

// Killing the first process before starting the second shows that the count comes from the file
// alone. A count of 1 also shows that the last_receipt_number query added no entry.
TEST_F(PrintJournalFile, TheStandaloneSimulatorKeepsItsCountWhenKilled) {
  std::optional<std::string> first;
  {
    SimulatorProcess printer("thermal", file);
    ASSERT_TRUE(printer.where().starts_with("/dev/")) << printer.where();
    // The simulator's device is opened at 9600 baud, like a serial printer.
    auto link = open_serial_link(printer.where(), 9600, system_clock());
    ASSERT_TRUE(link.ok()) << link.error();
    ElzabThermalPrinter driver(std::move(*link));
    auto printed = driver.print_receipt(two_line_visit(), "", false);
    ASSERT_TRUE(printed.ok()) << printed.error() << "\n" << driver.trace_text();
    first = printed->fiscal_number;
    printer.kill();
  }
  SimulatorProcess printer("thermal", file);
  auto link = open_serial_link(printer.where(), 9600, system_clock());
  ASSERT_TRUE(link.ok()) << link.error();
  ElzabThermalPrinter driver(std::move(*link));
  auto last = driver.last_receipt_number();
  ASSERT_TRUE(last.ok()) << last.error();
  EXPECT_EQ(*last, first);
  EXPECT_EQ(test_support::PrintJournal(file).count(), 1u);
}

}  // namespace
}  // namespace velmora::fiscal
