#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fault_schedule.h"
#include "support/print_journal.h"
#include "support/sim_endpoint.h"

namespace velmora::test_support {

// An Elzab printer set to its Thermal protocol, for tests. It keeps its own framing code so that
// a fault in the driver's framing is not mirrored here. Commands are carried out silently; the
// error query ("#n") answers the error number of the last command, "23#s" the last receipt's
// data. It keeps a journal of the receipts it printed and injects faults.
class ElzabThermalSimulator {
 public:
  // The names of the commands, as commands() lists them and faults name them: the payload up to
  // its two-character mnemonic, without the number of a line.
  static constexpr std::string_view kStart = "1#e";
  static constexpr std::string_view kOpen = "0$h";
  static constexpr std::string_view kLine = "$l";
  static constexpr std::string_view kCashClose = "1;0$e";
  static constexpr std::string_view kCardClose = "0;0;0;0;0;1;0;0;0;0;0$x";
  static constexpr std::string_view kCancel = "0$e";
  static constexpr std::string_view kLastReceipt = "23#s";
  static constexpr std::string_view kErrorQuery = "#n";

  // The error numbers this printer gives for its own refusals.
  static constexpr uint32_t kBadCheck = 2;
  static constexpr uint32_t kBadParameter = 3;
  static constexpr uint32_t kBadValue = 4;
  static constexpr uint32_t kWrongState = 5;
  static constexpr uint32_t kLineMismatch = 22;
  static constexpr uint32_t kTotalMismatch = 23;

  struct JournalLine {
    std::string name;
    std::string quantity;  // as sent: "2." or "0.500"
    char vat = 'A';
    int64_t price = 0;  // grosze
    int64_t value = 0;
    bool operator==(const JournalLine&) const = default;
  };
  struct Receipt {
    std::string number;
    std::vector<JournalLine> lines;
    std::string payment;  // "cash" or "card"
    int64_t total = 0;
    std::string cashier;  // the cashier code of the closing, e.g. "1Lu"
  };

  enum class FaultKind {
    ErrorNumber,  // the command is not carried out; the error query reports `number`
    Silence,      // the command is not carried out; its answer never comes
    Garbage,      // the command is not carried out; `bytes` come instead of its answer
    StrayBytes,   // the command is carried out; `bytes` come before its answer
    DropLink,     // the link is closed when the command arrives; an open receipt is cancelled
    LateAnswer,   // the command is carried out; its answer comes `late_by` later
  };
  // A command's answer is that of the error query after it ("23#s" answers itself).
  struct Fault {
    FaultKind kind;
    std::string command;  // the command that triggers it
    int occurrence = 1;   // at its n-th arrival, counted from the injection
    uint32_t number = 0;  // ErrorNumber
    std::string bytes = std::string("\x1bPgarbage\xff\x1b\\");  // Garbage, StrayBytes
    std::chrono::milliseconds late_by{700};                     // LateAnswer
  };

  // Serves one connection on the printer's end until the connector goes or the owner stops;
  // give it to a PtyPrinter or a TcpPrinter. The simulator must outlive them.
  Simulator serve();

  // Bytes from the driver; partial frames wait for the rest.
  SimOutput feed(std::string_view bytes);

  void inject(Fault fault);
  void set_next_number(int number);
  // Records every receipt in `journal` too, and continues its numbering: the last receipt's
  // data survive a restart of the simulator. The journal must outlive the simulator.
  void keep_journal(PrintJournal* journal);

  std::vector<Receipt> journal() const;
  // Every frame received, by name, in order (also those that a fault answered).
  std::vector<std::string> commands() const;
  bool receipt_open() const;

 private:
  SimOutput handle_frame(std::string_view content);
  SimOutput answer(std::string usual, const std::optional<Fault>& fault) const;
  uint32_t carry_out(std::string_view command, std::string_view payload);

  uint32_t add_line(std::string_view payload);
  uint32_t close_receipt(std::string_view payload, std::string payment);
  std::string last_receipt_answer() const;

  mutable std::mutex mutex_;
  std::string pending_;
  FaultSchedule<Fault> faults_;
  // A fault of a silent command, waiting for the error query that answers for it.
  std::optional<Fault> answer_fault_;
  std::vector<std::string> commands_;
  uint32_t last_error_ = 0;
  int next_number_ = 1;
  std::optional<Receipt> open_;
  std::vector<Receipt> journal_;
  PrintJournal* file_journal_ = nullptr;
  std::optional<Receipt> restored_last_;  // the last receipt of an earlier run
};

}  // namespace velmora::test_support
