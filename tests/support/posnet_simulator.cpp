/*
 * Simulates a fiscal printer's framed text protocol for driver tests. feed() buffers incoming
 * bytes and cuts out frames between STX and ETX. handle_frame() checks each frame's checksum and
 * splits its tab-separated fields into two-letter names and values. It then asks the fault
 * schedule whether this arrival of the command should misbehave, and otherwise runs the command
 * against a receipt state machine: configure, open, add lines, a tax number and payments, then
 * close. Closing numbers the receipt and files it in the journal. All state sits behind mutex_, so
 * tests can read it while a connection is being served.
 */
#include "support/posnet_simulator.h"

#include <array>
#include <cstdio>
#include <numeric>

namespace velmora::test_support {
namespace {

constexpr char kStx = 0x02;
constexpr char kEtx = 0x03;
constexpr char kTab = 0x09;

// CRC-16/XMODEM by table, independent of the driver's bitwise one.
const std::array<uint16_t, 256>& crc_table() {
  // Built once on first use; initialising a function-local static is thread-safe in C++11 and
  // later.
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t crc = static_cast<uint16_t>(i << 8);
      for (int bit = 0; bit < 8; ++bit) {
        crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
      }
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

std::string crc_hex(std::string_view body, bool lower) {
  uint16_t crc = 0;
  for (unsigned char byte : body) {
    // The table is indexed by the crc's high byte XORed with the next byte, starting from zero.
    crc = static_cast<uint16_t>((crc << 8) ^ crc_table()[((crc >> 8) ^ byte) & 0xFF]);
  }
  char text[5];
  // Four hex digits and the terminator fill the five characters.
  std::snprintf(text, sizeof text, lower ? "%04x" : "%04X", crc);
  return text;
}

std::optional<int64_t> integer(const std::string& text) {
  // Eighteen characters at most, so std::stoll cannot overflow; a lone "-" and any '+' sign are
  // rejected.
  if (text.empty() || text.size() > 18) return std::nullopt;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return std::nullopt;
  for (size_t i = start; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  return std::stoll(text);
}

// Thousandths of a quantity written with exactly three decimals.
std::optional<int64_t> thousandths(const std::string& text) {
  size_t point = text.find('.');
  // For example, "1.500" has its point at index 1 in a 5-character text and gives 1500, while
  // "2.5" and "3" are rejected.
  if (point == std::string::npos || text.size() - point != 4) return std::nullopt;
  auto whole = integer(text.substr(0, point));
  auto fraction = integer(text.substr(point + 1));
  if (!whole || !fraction || *whole < 0 || text[point + 1] == '-') return std::nullopt;
  return *whole * 1000 + *fraction;
}

const std::string* param(const std::vector<std::pair<std::string, std::string>>& params,
                         std::string_view name) {
  for (const auto& [key, value] : params) {
    // When a name appears twice, the first one wins.
    if (key == name) return &value;
  }
  return nullptr;
}

}  // namespace

SimOutput PosnetSimulator::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  SimOutput out;
  // Bytes before an STX are thrown away. An unfinished frame stays buffered from its STX onwards,
  // so "xx\x02ab" keeps "\x02ab" for the next feed. Frames are handled in arrival order until one
  // asks for the link to drop.
  while (!out.drop) {
    size_t stx = pending_.find(kStx);
    if (stx == std::string::npos) {
      pending_.clear();
      break;
    }
    size_t etx = pending_.find(kEtx, stx);
    if (etx == std::string::npos) {
      pending_.erase(0, stx);
      break;
    }
    std::string frame = pending_.substr(stx + 1, etx - stx - 1);
    pending_.erase(0, etx + 1);
    out.then(handle_frame(frame));
  }
  // A dropped link throws away buffered bytes and also the open receipt, unlike a connection that
  // ends, which keeps the receipt.
  if (out.drop) {
    pending_.clear();
    open_.reset();
  }
  return out;
}

Simulator PosnetSimulator::serve() {
  return [this](SimEndpoint& end) {
    serve_bytes(
        end, [this](std::string_view bytes) { return feed(bytes); },
        [this] {
          // A connection that ends leaves no half frame behind; an open receipt stays open.
          std::lock_guard lock(mutex_);
          pending_.clear();
        });
  };
}

SimOutput PosnetSimulator::handle_frame(std::string_view frame) {
  // The last '#' marks the checksum, so a '#' inside a field value stays in the body. A frame with
  // no '#' has an empty body and an empty command, and is rejected.
  size_t mark = frame.rfind('#');
  std::string_view body = frame.substr(0, mark == std::string_view::npos ? 0 : mark);
  std::string command(body.substr(0, body.find(kTab)));
  // Recorded before the checksum test, so commands() also lists frames that were rejected.
  commands_.push_back(command);
  // Compared against uppercase hex only, whatever case replies are set to use.
  if (mark == std::string_view::npos || frame.substr(mark + 1) != crc_hex(body, false)) {
    return {encode({"ERR", {{"ec", "2063"}}}), false};
  }
  Params params;
  size_t at = body.find(kTab);
  // For example, the body "trline\tnaMilk\tvt0\t" gives ("na","Milk") and ("vt","0"). Pieces
  // shorter than two characters, such as the empty piece between two tabs, are skipped.
  while (at != std::string_view::npos && at + 1 < body.size()) {
    size_t end = body.find(kTab, at + 1);
    std::string_view piece =
        body.substr(at + 1, end == std::string_view::npos ? end : end - at - 1);
    if (piece.size() >= 2) params.emplace_back(piece.substr(0, 2), piece.substr(2));
    at = end;
  }
  // Faults apply only to frames with a valid checksum. Silence, garbage, an error code and a
  // dropped link leave the command undone. Stray bytes and a late answer run it at once, so the
  // receipt state changes even when the reply comes late.
  auto fault = faults_.take(command);
  if (!fault) return {encode(carry_out(command, params)), false};
  switch (fault->kind) {
    case FaultKind::ErrorCode:
      // A fault without a code answers ERR with no fields at all.
      if (!fault->code) return {encode({"ERR", {}}), false};
      return {encode({"ERR", {{"ec", *fault->code}}}), false};
    case FaultKind::Silence: return {};
    case FaultKind::Garbage: return {fault->bytes, false};
    case FaultKind::StrayBytes: return {fault->bytes + encode(carry_out(command, params)), false};
    case FaultKind::DropLink: return {"", true};
    case FaultKind::LateAnswer:
      return {"", false, encode(carry_out(command, params)), fault->late_by};
  }
  return {};
}

PosnetSimulator::Reply PosnetSimulator::carry_out(const std::string& command,
                                                  const Params& params) {
  // Unknown commands get the same error code as a bad checksum.
  if (command == "ftrcfg") return config(params);
  if (command == "trinit") return open_receipt();
  if (command == "trline") return add_line(params);
  if (command == "trnipset") return set_nip(params);
  if (command == "trpayment") return add_payment(params);
  if (command == "trend") return close_receipt(params);
  // Cancels whether or not a receipt is open, and always succeeds.
  if (command == "prncancel") {
    open_.reset();
    return {command, {}};
  }
  if (command == "scnt") return counters();
  if (command == "sdev") {
    if (!device_name_) return {command, {}};
    return {command, {{"nm", *device_name_}}};
  }
  return {"ERR", {{"ec", "2063"}}};
}

PosnetSimulator::Reply PosnetSimulator::config(const Params& params) {
  // Refused while a receipt is open. The footer is copied into each receipt when it opens, so a
  // change applies only to later receipts; a missing cc clears the footer.
  if (open_) return {"ERR", {{"ec", "2005"}}};
  const std::string* cc = param(params, "cc");
  const std::string* cn = param(params, "cn");
  footer_ = cc ? *cc : "";
  footer_nip_ = cn && *cn == "NIP";
  return {"ftrcfg", {}};
}

PosnetSimulator::Reply PosnetSimulator::open_receipt() {
  if (open_) return {"ERR", {{"ec", "2005"}}};
  open_ = Receipt{};
  open_->footer = footer_;
  open_->footer_nip = footer_nip_;
  return {"trinit", {}};
}

PosnetSimulator::Reply PosnetSimulator::add_line(const Params& params) {
  if (!open_) return {"ERR", {{"ec", "2060"}}};
  const std::string* name = param(params, "na");
  const std::string* vat = param(params, "vt");
  const std::string* price_text = param(params, "pr");
  const std::string* value_text = param(params, "wa");
  const std::string* quantity_text = param(params, "il");
  if (!name || name->empty() || !vat || vat->size() != 1 || (*vat)[0] < '0' || (*vat)[0] > '6' ||
      !price_text || !value_text || !quantity_text) {
    return {"ERR", {{"ec", "2063"}}};
  }
  auto price = integer(*price_text);
  auto value = integer(*value_text);
  auto quantity = thousandths(*quantity_text);
  if (!price || !value || !quantity) return {"ERR", {{"ec", "2063"}}};
  // Well-formed but zero or negative amounts get a code of their own, separate from malformed
  // ones.
  if (*price <= 0 || *quantity <= 0) return {"ERR", {{"ec", "2006"}}};
  // The line value must be price times quantity, rounded half up to the grosz.
  __int128 exact = static_cast<__int128>(*price) * *quantity;
  if ((exact + 500) / 1000 != *value) return {"ERR", {{"ec", "2008"}}};
  open_->lines.push_back({*name, *vat, *price, *value, *quantity_text});
  return {"trline", {}};
}

PosnetSimulator::Reply PosnetSimulator::set_nip(const Params& params) {
  if (!open_) return {"ERR", {{"ec", "2060"}}};
  const std::string* nip = param(params, "ni");
  // Exactly ten ASCII digits.
  if (!nip || nip->size() != 10 || nip->find_first_not_of("0123456789") != std::string::npos) {
    return {"ERR", {{"ec", "2031"}}};
  }
  open_->nip = *nip;
  return {"trnipset", {}};
}

PosnetSimulator::Reply PosnetSimulator::add_payment(const Params& params) {
  if (!open_) return {"ERR", {{"ec", "2060"}}};
  const std::string* type = param(params, "ty");
  const std::string* amount_text = param(params, "wa");
  const std::string* label = param(params, "na");
  static const std::string kTypes = "02678";
  if (!type || type->size() != 1 || kTypes.find((*type)[0]) == std::string::npos) {
    return {"ERR", {{"ec", "2705"}}};
  }
  // A missing amount, a non-numeric one and one that is not positive all get the same error.
  auto amount = amount_text ? integer(*amount_text) : std::nullopt;
  if (!amount || *amount <= 0) return {"ERR", {{"ec", "2063"}}};
  open_->payments.push_back({*type, *amount, label ? *label : ""});
  return {"trpayment", {}};
}

PosnetSimulator::Reply PosnetSimulator::close_receipt(const Params& params) {
  if (!open_) return {"ERR", {{"ec", "2060"}}};
  // A failed close leaves the receipt open, so the driver can still add lines or cancel.
  if (open_->lines.empty()) return {"ERR", {{"ec", "1992"}}};
  const std::string* to = param(params, "to");
  const std::string* fp = param(params, "fp");
  auto total = to ? integer(*to) : std::nullopt;
  // fp must match to as text, so "0100" against "100" is refused even though the two are equal as
  // numbers.
  if (!total || !fp || *fp != *to) return {"ERR", {{"ec", "2063"}}};
  int64_t lines = std::accumulate(open_->lines.begin(), open_->lines.end(), int64_t{0},
                                  [](int64_t sum, const JournalLine& l) { return sum + l.value; });
  if (lines != *total) return {"ERR", {{"ec", "2041"}}};
  int64_t paid =
      std::accumulate(open_->payments.begin(), open_->payments.end(), int64_t{0},
                      [](int64_t sum, const JournalPayment& p) { return sum + p.amount; });
  // Payments are optional; once any are given, their sum must equal the total.
  if (!open_->payments.empty() && paid != *total) return {"ERR", {{"ec", "1953"}}};
  open_->total = *total;
  // Numbers advance only on a successful close; last_number_ is what counters() reports.
  open_->number = std::to_string(next_number_++);
  last_number_ = open_->number;
  // The file journal keeps only the number, total and line names.
  if (file_journal_) {
    PrintJournal::Entry entry{open_->number, open_->total, {}};
    for (const auto& line : open_->lines) entry.lines.push_back(line.name);
    file_journal_->record(entry);
  }
  journal_.push_back(std::move(*open_));
  open_.reset();
  return {"trend", {}};
}

PosnetSimulator::Reply PosnetSimulator::counters() const {
  Reply reply{"scnt", {}};
  // Each configured counter name reports the last receipt number; an empty list gives a reply with
  // no fields.
  for (const auto& name : counter_fields_) reply.fields.emplace_back(name, last_number_);
  return reply;
}

std::string PosnetSimulator::encode(const Reply& reply) const {
  std::string body = reply.name;
  body += kTab;
  for (const auto& [name, value] : reply.fields) {
    body += name;
    body += value;
    body += kTab;
  }
  // The body always ends with a tab, so {"trinit",{}} is sent as STX, "trinit\t#", four hex digits
  // and ETX. The checksum covers the body only.
  return std::string(1, kStx) + body + "#" + crc_hex(body, lowercase_checksum_) + kEtx;
}

void PosnetSimulator::inject(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(std::move(fault));
}

void PosnetSimulator::set_device_name(std::optional<std::string> name) {
  std::lock_guard lock(mutex_);
  device_name_ = std::move(name);
}

void PosnetSimulator::set_counter_fields(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  counter_fields_ = std::move(names);
}

void PosnetSimulator::set_next_number(int number) {
  std::lock_guard lock(mutex_);
  next_number_ = number;
}

void PosnetSimulator::keep_journal(PrintJournal* journal) {
  std::lock_guard lock(mutex_);
  file_journal_ = journal;
  // journal must not be null. Numbering continues after the last recorded receipt, whose number
  // must parse as a decimal, or std::stoi throws.
  if (auto last = journal->last()) {
    last_number_ = last->number;
    next_number_ = std::stoi(last->number) + 1;
  }
}

void PosnetSimulator::set_lowercase_checksum(bool lower) {
  std::lock_guard lock(mutex_);
  lowercase_checksum_ = lower;
}

std::vector<PosnetSimulator::Receipt> PosnetSimulator::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<std::string> PosnetSimulator::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool PosnetSimulator::receipt_open() const {
  std::lock_guard lock(mutex_);
  return open_.has_value();
}

}  // namespace velmora::test_support
