#pragma once

#include <array>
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

// An Elzab printer speaking its native ELZAB protocol, for tests. It keeps its own decoding so
// that a fault in the driver's framing is not mirrored here. Every command is acknowledged by
// one byte, except receipt lines and the total; queries follow their ACK with the answer.
class ElzabSimulator {
 public:
  struct JournalLine {
    std::string name;  // the 28 bytes as received
    uint32_t quantity = 0;
    uint8_t decimals = 0;
    uint32_t price = 0;
    uint8_t rate_code = 0;
    uint32_t value = 0;
    bool operator==(const JournalLine&) const = default;
  };
  struct Receipt {
    int number = 0;
    std::vector<JournalLine> lines;
    uint32_t total = 0;
  };

  // How the printer answers ESC T, the driver factory's probe: a printer in its Thermal mode
  // refuses it or stays silent.
  enum class EscTAnswer { Ack, Nak, Silence };

  enum class FaultKind {
    Nak,          // answer NAK; the command is not carried out
    OddByte,      // answer `bytes`; the command is not carried out
    Silence,      // answer nothing; the command is not carried out
    ShortAnswer,  // the usual answer without its last byte
    DropLink,     // close the link instead of answering
    LateAnswer,   // carry the command out, but answer only `late_by` later
  };
  struct Fault {
    FaultKind kind;
    uint8_t command;     // the byte after ESC that triggers it
    int occurrence = 1;  // at its n-th arrival, counted from the injection
    std::string bytes = "A";
    std::chrono::milliseconds late_by{1000};  // LateAnswer
  };

  // Serves one connection on the printer's end until the connector goes or the owner stops;
  // give it to a PtyPrinter or a TcpPrinter. The simulator must outlive them.
  Simulator serve();

  // Bytes from the driver; a sequence cut short waits for the rest.
  SimOutput feed(std::string_view bytes);

  void inject(Fault fault);
  void set_esc_t_answer(EscTAnswer answer);
  // The status bytes as the printer reports them; an open receipt adds bit 0x02 to status T.
  void set_status(uint8_t t, uint8_t u);
  // The rates of slots 0 to 6 in hundredths of a percent, 0x4000 for the exempt rate.
  void set_vat_rates(const std::array<uint16_t, 7>& rates);
  // A printer that acknowledges each line and the total (ACK, or NAK for one it refuses),
  // `delay` after it took them; nothing: lines and the total go unanswered unless refused.
  void set_line_acks(std::optional<std::chrono::milliseconds> delay);
  // Records every receipt in `journal` too (without a number: the protocol has none) and
  // continues its count. The journal must outlive the simulator.
  void keep_journal(PrintJournal* journal);
  // What the operator does at the printer's keys with a receipt left open.
  void cancel_open_receipt();

  std::vector<Receipt> journal() const;
  // The byte after ESC of every sequence received, in order (also those a fault answered);
  // the answer of each has been sent when it shows here.
  std::vector<uint8_t> commands() const;
  bool receipt_open() const;

 private:
  SimOutput take(std::string_view bytes);
  SimOutput handle(uint8_t command, std::string_view body);
  std::string carry_out(uint8_t command, std::string_view body);
  std::string add_line(std::string_view frame);
  std::string end_receipt();

  mutable std::mutex mutex_;
  std::string pending_;
  FaultSchedule<Fault> faults_;
  std::vector<uint8_t> commands_;
  EscTAnswer esc_t_answer_ = EscTAnswer::Ack;
  std::optional<std::chrono::milliseconds> line_acks_;
  uint8_t status_t_ = 0;
  uint8_t status_u_ = 0;
  std::array<uint16_t, 7> rates_ = {2300, 800, 500, 0, 0x4000, 0, 0};
  struct Open {
    Receipt receipt;
    std::optional<uint32_t> total;
    bool refused = false;  // a line or the total was refused: the end is refused too
  };
  std::optional<Open> open_;
  std::vector<Receipt> journal_;
  PrintJournal* file_journal_ = nullptr;
  int earlier_receipts_ = 0;  // printed by earlier runs, as the file journal has them
};

}  // namespace velmora::test_support
