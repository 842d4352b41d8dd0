#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/fault_schedule.h"
#include "support/print_journal.h"
#include "support/sim_endpoint.h"

namespace velmora::test_support {

// A Posnet fiscal printer as its protocol describes it, for tests. It keeps its own framing code
// so that a fault in the driver's framing is not mirrored here. Feed it the bytes a driver
// writes; it answers frames, keeps a journal of the receipts it printed and injects faults.
class PosnetSimulator {
 public:
  struct JournalLine {
    std::string name;
    std::string vat;
    int64_t price = 0;
    int64_t value = 0;
    std::string quantity;
    bool operator==(const JournalLine&) const = default;
  };
  struct JournalPayment {
    std::string type;
    int64_t amount = 0;
    std::string label;
    bool operator==(const JournalPayment&) const = default;
  };
  struct Receipt {
    std::string number;
    std::vector<JournalLine> lines;
    std::vector<JournalPayment> payments;
    int64_t total = 0;
    std::optional<std::string> nip;  // printed in the header by trnipset
    std::string footer;              // the "cc" line of the transaction configuration
    bool footer_nip = false;         // the footer holds the NIP ("cn" "NIP")
  };

  enum class FaultKind {
    ErrorCode,   // answer ERR with `code` instead of carrying the command out
    Silence,     // answer nothing; the command is not carried out
    Garbage,     // answer `bytes` instead of a frame; the command is not carried out
    StrayBytes,  // send `bytes` before the usual answer
    DropLink,    // close the link instead of answering; the open receipt is cancelled
    LateAnswer,  // carry the command out, but answer only `late_by` later
  };
  struct Fault {
    FaultKind kind;
    std::string command;              // the command that triggers it
    int occurrence = 1;               // at its n-th arrival, counted from the injection
    std::optional<std::string> code;  // ErrorCode; none: an ERR without a code
    std::string bytes = std::string("\x15garbage\x03", 9);  // Garbage, StrayBytes
    std::chrono::milliseconds late_by{700};                 // LateAnswer
  };

  // Serves one connection on the printer's end until the connector goes or the owner stops;
  // give it to a PtyPrinter or a TcpPrinter. The simulator must outlive them.
  Simulator serve();

  // Bytes from the driver; partial frames wait for the rest.
  SimOutput feed(std::string_view bytes);

  void inject(Fault fault);
  // The "nm" field of "sdev"; none leaves the field out.
  void set_device_name(std::optional<std::string> name);
  // The fields that "scnt" answers with, in order; by default "hn" and "bt" hold the number.
  void set_counter_fields(std::vector<std::string> names);
  void set_next_number(int number);
  void set_lowercase_checksum(bool lower);
  // Records every receipt in `journal` too, and continues its numbering: the printer's counters
  // survive a restart of the simulator. The journal must outlive the simulator.
  void keep_journal(PrintJournal* journal);

  std::vector<Receipt> journal() const;
  // Every command received, in order (also those that a fault answered).
  std::vector<std::string> commands() const;
  bool receipt_open() const;

 private:
  struct Reply {
    std::string name;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  using Params = std::vector<std::pair<std::string, std::string>>;

  SimOutput handle_frame(std::string_view frame);
  Reply carry_out(const std::string& command, const Params& params);
  std::string encode(const Reply& reply) const;

  Reply config(const Params& params);
  Reply open_receipt();
  Reply add_line(const Params& params);
  Reply set_nip(const Params& params);
  Reply add_payment(const Params& params);
  Reply close_receipt(const Params& params);
  Reply counters() const;

  mutable std::mutex mutex_;
  std::string pending_;
  FaultSchedule<Fault> faults_;
  std::vector<std::string> commands_;
  std::optional<std::string> device_name_ = "Posnet Thermal HD";
  std::vector<std::string> counter_fields_ = {"hn", "bt"};
  bool lowercase_checksum_ = false;
  int next_number_ = 1;
  std::string last_number_ = "0";
  std::string footer_;
  bool footer_nip_ = false;
  std::optional<Receipt> open_;
  std::vector<Receipt> journal_;
  PrintJournal* file_journal_ = nullptr;
};

}  // namespace velmora::test_support
