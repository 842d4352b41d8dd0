/*
 * Emulates the printer's side of the ELZAB byte protocol. Incoming bytes gather in pending_, take
 * cuts them into ESC-led sequences whose length depends on the command byte, and handle records
 * each command and applies any scheduled fault before carry_out acts on the printer state. A
 * receipt is begun by '!', filled by add_line and the total command, and closed by end_receipt,
 * which moves it into the journal. take locks nothing itself: feed locks before calling it, and
 * serve hands mutex_ to serve_bytes along with it.
 */
#include "support/elzab_simulator.h"

#include <algorithm>
#include <numeric>

namespace velmora::test_support {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

constexpr uint8_t kStatusT = 'T';
constexpr uint8_t kStatusU = 'U';
constexpr uint8_t kVatRates = 0xD1;
constexpr uint8_t kBegin = '!';
constexpr uint8_t kLine = 0x06;
constexpr uint8_t kTotal = 0x07;
constexpr uint8_t kEnd = '$';

// Bytes of a line after ESC 06: 20, name, 00, quantity, decimals, unit, price, ESC, code, value.
constexpr size_t kLineBody = 49;
constexpr size_t kNameBytes = 28;

// What keeps the printer from beginning a receipt.
constexpr uint8_t kBlockingT = 0x08;
constexpr uint8_t kBlockingU = 0x02 | 0x04 | 0x40;

// Bytes after ESC and the command byte: 49 for a line, 4 for the total, none for any other
// command, so an unknown command takes two bytes and carry_out answers it NAK.
size_t body_size(uint8_t command) {
  if (command == kLine) return kLineBody;
  if (command == kTotal) return 4;
  return 0;
}

// Little-endian over the first four bytes, so the caller must pass at least four: bytes 10 27 00
// 00 go i = 3, 2, 1, 0 and give 0x2710 = 10000.
uint32_t read_le32(std::string_view bytes) {
  uint32_t value = 0;
  for (size_t i = 4; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
  return value;
}

}  // namespace

SimOutput ElzabSimulator::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  return take(bytes);
}

SimOutput ElzabSimulator::take(std::string_view bytes) {
  pending_.append(bytes);
  SimOutput out;
  // Stops once no complete sequence is left or a handled command asks to drop the link.
  while (!out.drop) {
    size_t esc = pending_.find(kEsc);
    // With no ESC nothing in the buffer can begin a sequence, so all of it goes.
    if (esc == std::string::npos) {
      pending_.clear();
      break;
    }
    pending_.erase(0, esc);  // bytes outside a sequence mean nothing to the printer
    // Only the ESC has come; the command byte is still to arrive.
    if (pending_.size() < 2) break;
    auto command = static_cast<uint8_t>(pending_[1]);
    size_t size = 2 + body_size(command);
    // A line that has come in pieces, e.g. 30 of its 51 bytes, waits in pending_ for the rest.
    if (pending_.size() < size) break;
    std::string body = pending_.substr(2, size - 2);
    pending_.erase(0, size);
    out.then(handle(command, body));
  }
  // Bytes that arrived with the dropping command are never handled.
  if (out.drop) pending_.clear();
  return out;
}

Simulator ElzabSimulator::serve() {
  return [this](SimEndpoint& end) {
    serve_bytes(
        end, [this](std::string_view bytes) { return take(bytes); },
        [this] {
          // A sequence cut short by the end of a connection is forgotten; an open receipt
          // stays open.
          std::lock_guard lock(mutex_);
          pending_.clear();
        },
        &mutex_);
  };
}

// Every sequence enters commands_ before a fault is looked up, so faulted ones are listed too.
// With line acks set, a line or the total answers nothing at once and sends carry_out's reply, or
// an ACK when it gave none, after the delay, built like a LateAnswer.
SimOutput ElzabSimulator::handle(uint8_t command, std::string_view body) {
  commands_.push_back(command);
  auto fault = faults_.take(command);
  if (!fault) {
    std::string reply = carry_out(command, body);
    if (line_acks_ && (command == kLine || command == kTotal)) {
      return {"", false, reply.empty() ? std::string(1, kAck) : reply, *line_acks_};
    }
    return {reply, false};
  }
  switch (fault->kind) {
    case FaultKind::Nak: return {std::string(1, kNak), false};
    case FaultKind::OddByte: return {fault->bytes, false};
    case FaultKind::Silence: return {};
    // Still carries the command out: a status U reply of ACK and status goes out as the ACK alone.
    case FaultKind::ShortAnswer: {
      std::string reply = carry_out(command, body);
      if (!reply.empty()) reply.pop_back();
      return {reply, false};
    }
    case FaultKind::DropLink: return {"", true};
    // State changes now; only the answer is late.
    case FaultKind::LateAnswer: return {"", false, carry_out(command, body), fault->late_by};
  }
  return {};
}

// Returns the bytes to send back; an empty string means no answer, which is how accepted lines and
// totals go.
std::string ElzabSimulator::carry_out(uint8_t command, std::string_view body) {
  const std::string ack(1, kAck);
  const std::string nak(1, kNak);
  switch (command) {
    case kStatusT:
      if (esc_t_answer_ == EscTAnswer::Nak) return nak;
      if (esc_t_answer_ == EscTAnswer::Silence) return {};
      // With status T 0x01 and a receipt open the reply is ACK then 0x03.
      return ack + static_cast<char>(status_t_ | (open_ ? 0x02 : 0));
    case kStatusU: return ack + static_cast<char>(status_u_);
    case kVatRates: {
      std::string reply = ack;
      for (uint16_t rate : rates_) {
        // High byte first: 2300 = 0x08FC goes out as 08 FC.
        reply += static_cast<char>(rate >> 8);
        reply += static_cast<char>(rate & 0xFF);
      }
      return reply;
    }
    case kBegin:
      // Refused while a receipt is open or while any blocking bit is set in either status byte.
      if (open_ || (status_t_ & kBlockingT) || (status_u_ & kBlockingU)) return nak;
      open_ = Open{};
      return ack;
    case kLine: return add_line(body);
    case kTotal:
      if (!open_) return nak;
      // Stored unchecked, and a later total replaces an earlier one; end_receipt compares it with
      // the lines.
      open_->total = read_le32(body);
      return {};
    case kEnd: return end_receipt();
    default: return nak;
  }
}

// The body after ESC 06: byte 0 a space, 1 to 28 the name, 29 a NUL, 30 to 33 the quantity, 34 its
// decimals, 35 to 38 the unit "szt.", 39 to 42 the price, 43 ESC, 44 the rate code, 45 to 48 the
// value, numbers little-endian.
std::string ElzabSimulator::add_line(std::string_view frame) {
  if (!open_) return std::string(1, kNak);
  JournalLine line;
  line.name = std::string(frame.substr(1, kNameBytes));
  line.quantity = read_le32(frame.substr(30));
  line.decimals = static_cast<uint8_t>(frame[34]);
  line.price = read_le32(frame.substr(39));
  line.rate_code = static_cast<uint8_t>(frame[44]);
  line.value = read_le32(frame.substr(45));
  // The name must reach at least its fifth byte before trailing spaces: "Bread" padded passes with
  // name_end 4, "Milk" fails, and an all-space name gives npos.
  size_t name_end = line.name.find_last_not_of(' ');
  bool printable =
      std::all_of(line.name.begin(), line.name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
  bool well_formed = frame[0] == ' ' && frame[29] == '\0' && frame.substr(35, 4) == "szt." &&
                     frame[43] == kEsc && printable && name_end != std::string::npos &&
                     name_end + 1 >= 5;
  // The value is not checked against price times quantity.
  bool accepted = well_formed && line.decimals <= 4 && line.rate_code >= 1 && line.rate_code <= 7 &&
                  line.quantity > 0 && line.price > 0 && line.value > 0;
  if (!accepted) {
    // Lines are not acknowledged, but a refused one is answered: the end is refused after it.
    open_->refused = true;
    return std::string(1, kNak);
  }
  open_->receipt.lines.push_back(std::move(line));
  return {};
}

std::string ElzabSimulator::end_receipt() {
  if (!open_) return std::string(1, kNak);
  const auto& lines = open_->receipt.lines;
  // Summed in 64 bits so many 32-bit values cannot wrap before the comparison.
  uint64_t sum = std::accumulate(lines.begin(), lines.end(), uint64_t{0},
                                 [](uint64_t s, const JournalLine& l) { return s + l.value; });
  // refused is never cleared while the receipt is open, so after one refused line every end is
  // refused until cancel_open_receipt.
  if (open_->refused || lines.empty() || !open_->total || *open_->total != sum) {
    return std::string(1, kNak);  // the receipt stays open
  }
  open_->receipt.total = *open_->total;
  // Continues earlier runs: 3 receipts in the file journal and 2 in this run make this one 6.
  open_->receipt.number = earlier_receipts_ + static_cast<int>(journal_.size()) + 1;
  if (file_journal_) {
    // Names go into the file entry without trailing spaces: "Bread" and 23 spaces becomes "Bread".
    PrintJournal::Entry entry{"", open_->receipt.total, {}};
    for (const auto& line : open_->receipt.lines) {
      entry.lines.push_back(line.name.substr(0, line.name.find_last_not_of(' ') + 1));
    }
    file_journal_->record(entry);
  }
  journal_.push_back(std::move(open_->receipt));
  open_.reset();
  return std::string(1, kAck);
}

void ElzabSimulator::inject(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(std::move(fault));
}

void ElzabSimulator::set_esc_t_answer(EscTAnswer answer) {
  std::lock_guard lock(mutex_);
  esc_t_answer_ = answer;
}

void ElzabSimulator::set_status(uint8_t t, uint8_t u) {
  std::lock_guard lock(mutex_);
  status_t_ = t;
  status_u_ = u;
}

void ElzabSimulator::set_vat_rates(const std::array<uint16_t, 7>& rates) {
  std::lock_guard lock(mutex_);
  rates_ = rates;
}

void ElzabSimulator::set_line_acks(std::optional<std::chrono::milliseconds> delay) {
  std::lock_guard lock(mutex_);
  line_acks_ = delay;
}

void ElzabSimulator::keep_journal(PrintJournal* journal) {
  std::lock_guard lock(mutex_);
  file_journal_ = journal;
  // The journal must not be null.
  earlier_receipts_ = static_cast<int>(journal->count());
}

// Also drops a stored total and the refused mark with the lines.
void ElzabSimulator::cancel_open_receipt() {
  std::lock_guard lock(mutex_);
  open_.reset();
}

std::vector<ElzabSimulator::Receipt> ElzabSimulator::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<uint8_t> ElzabSimulator::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool ElzabSimulator::receipt_open() const {
  std::lock_guard lock(mutex_);
  return open_.has_value();
}

}  // namespace velmora::test_support
