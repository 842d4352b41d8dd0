/*
 * Emulates the printer's Thermal protocol: feed cuts ESC P ... ESC backslash frames out of
 * pending_ and passes their content to handle_frame. Commands answer nothing; carry_out's error
 * number goes into last_error_, and the next error query returns it in a frame, shaped by any
 * fault the command left in answer_fault_. A receipt is opened, filled line by line with amounts
 * checked and closed by cash or card, then moves to journal_ and, when set, to a file journal.
 * Public calls lock mutex_, and handle_frame and the helpers below it run under feed's lock.
 */
#include "support/elzab_thermal_simulator.h"

#include <cctype>
#include <cstdio>
#include <functional>
#include <numeric>
#include <utility>

namespace velmora::test_support {
namespace {

// The two bytes before the stop are the check digits of the rest of the content.
constexpr std::string_view kFrameStart = "\x1bP";
constexpr std::string_view kFrameStop = "\x1b\\";
constexpr char kCr = 0x0D;

// XOR of every payload byte starting from 0xFF, as two upper-case hex digits: payload "A" (0x41)
// gives 0xFF ^ 0x41 = 0xBE, "BE".
std::string check_digits(std::string_view payload) {
  unsigned check = std::accumulate(payload.begin(), payload.end(), 0xFFu, [](unsigned sum, char c) {
    return sum ^ static_cast<unsigned char>(c);
  });
  char text[3];
  std::snprintf(text, sizeof text, "%02X", check);
  return text;
}

// The pieces of a text between separators; a text ending in one ends with an empty piece.
std::vector<std::string_view> split(std::string_view text, char separator) {
  // For "a/b/" the pieces are "a", "b" and ""; an empty text gives one empty piece.
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// An empty text fails, so ".50" or "12." is no amount.
bool digits_only(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Grosze of an amount written as złoty, a full stop and two digits ("12.30", "-2.50").
std::optional<int64_t> money(std::string_view text) {
  bool negative = text.starts_with('-');
  if (negative) text.remove_prefix(1);
  // Exactly two digits after the point and at most 15 before it, so the value fits int64: "12.3"
  // and "12" are refused, "-2.50" gives -250.
  size_t point = text.find('.');
  if (point == std::string_view::npos || text.size() - point != 3 || point > 15)
    return std::nullopt;
  std::string_view zloty = text.substr(0, point);
  std::string_view grosze = text.substr(point + 1);
  if (!digits_only(zloty) || !digits_only(grosze)) return std::nullopt;
  // "12.30" gives 12 * 100 + 30 = 1230.
  int64_t value = std::stoll(std::string(zloty)) * 100 + std::stoll(std::string(grosze));
  return negative ? -value : value;
}

// Thousandths of a quantity written as "2." or "0.500".
std::optional<int64_t> thousandths(std::string_view text) {
  // At most 12 whole digits and no fraction or exactly three digits: "2." gives 2000, "0.500"
  // gives 500, "0.5" is refused.
  size_t point = text.find('.');
  if (point == std::string_view::npos || point > 12) return std::nullopt;
  std::string_view whole = text.substr(0, point);
  std::string_view fraction = text.substr(point + 1);
  if (!digits_only(whole) ||
      !(fraction.empty() || (fraction.size() == 3 && digits_only(fraction)))) {
    return std::nullopt;
  }
  return std::stoll(std::string(whole)) * 1000 +
         (fraction.empty() ? 0 : std::stoll(std::string(fraction)));
}

bool printable_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 32 || c > 126) return false;
  }
  return true;
}

// The cashier code of a closing: "1" and one or two ASCII letters or digits.
bool cashier_code(std::string_view code) {
  if (code.size() < 2 || code.size() > 3 || code[0] != '1') return false;
  for (char c : code.substr(1)) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The name of a payload: up to its mnemonic ('#' or '$' and one character), a line without
// its number.
std::string command_name(std::string_view payload) {
  // "3$lBread..." marks at 1, and its name "3$l" becomes "$l", so every line has one name; a
  // payload with no mark, or the mark last, is named by all of it.
  size_t mark = payload.find_first_of("#$");
  if (mark == std::string_view::npos || mark + 1 >= payload.size()) return std::string(payload);
  std::string name(payload.substr(0, mark + 2));
  if (name.ends_with("$l")) return "$l";
  return name;
}

}  // namespace

Simulator ElzabThermalSimulator::serve() {
  return [this](SimEndpoint& end) {
    serve_bytes(
        end, [this](std::string_view bytes) { return feed(bytes); },
        [this] {
          std::lock_guard lock(mutex_);
          // A partial frame is forgotten when a connection ends; unlike a dropped link this keeps
          // an open receipt.
          pending_.clear();
        });
  };
}

SimOutput ElzabThermalSimulator::feed(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  pending_.append(bytes);
  SimOutput out;
  while (!out.drop) {
    size_t start = pending_.find(kFrameStart);
    if (start == std::string::npos) {
      // Keep a lone ESC: it may be the first half of the next frame's start.
      pending_ = pending_.ends_with('\x1b') ? "\x1b" : "";
      break;
    }
    size_t stop = pending_.find(kFrameStop, start + kFrameStart.size());
    if (stop == std::string::npos) {
      // An unterminated frame keeps its start and all after it, losing only the bytes before it.
      pending_.erase(0, start);
      break;
    }
    std::string content =
        pending_.substr(start + kFrameStart.size(), stop - start - kFrameStart.size());
    pending_.erase(0, stop + kFrameStop.size());
    out.then(handle_frame(content));
  }
  // A dropped link also cancels an open receipt.
  if (out.drop) {
    pending_.clear();
    open_.reset();
  }
  return out;
}

SimOutput ElzabThermalSimulator::handle_frame(std::string_view content) {
  // The error query carries no check digits and is matched whole; it takes its own fault, or else
  // the one its command left.
  if (content == kErrorQuery) {
    commands_.emplace_back(kErrorQuery);
    auto fault = faults_.take(kErrorQuery);
    // exchange empties answer_fault_, so a command's fault shapes only the first query after it.
    if (!fault) fault = std::exchange(answer_fault_, std::nullopt);
    if (fault && fault->kind == FaultKind::DropLink) return {"", true};
    return answer(
        std::string(kFrameStart) + "1#E" + std::to_string(last_error_) + std::string(kFrameStop),
        fault);
  }
  // Any other frame discards a fault no query collected, so it cannot reach a later command's
  // answer.
  answer_fault_.reset();
  // Content shorter than two bytes gets an empty payload and fails the check below.
  std::string_view payload = content.substr(0, content.size() < 2 ? 0 : content.size() - 2);
  std::string name = command_name(payload);
  commands_.push_back(name);
  // A frame with bad check digits is listed by name but changes no receipt; only the next query
  // reports kBadCheck.
  if (content.size() < 2 || content.substr(payload.size()) != check_digits(payload)) {
    last_error_ = kBadCheck;
    return {};
  }
  // Faults are looked up only for frames that pass the check.
  auto fault = faults_.take(name);
  if (fault && fault->kind == FaultKind::DropLink) return {"", true};
  if (name == kLastReceipt) return answer(last_receipt_answer(), fault);

  // Silence and Garbage skip the command and leave last_error_ as it was; ErrorNumber skips it but
  // sets the number the query will report.
  if (!fault || fault->kind == FaultKind::StrayBytes || fault->kind == FaultKind::LateAnswer) {
    last_error_ = carry_out(name, payload);
  } else if (fault->kind == FaultKind::ErrorNumber) {
    last_error_ = fault->number;
  }
  if (fault && fault->kind != FaultKind::ErrorNumber) answer_fault_ = fault;
  return {};
}

// DropLink never reaches here, and kinds not listed, such as ErrorNumber injected on the query
// itself, leave the usual answer.
SimOutput ElzabThermalSimulator::answer(std::string usual,
                                        const std::optional<Fault>& fault) const {
  if (!fault) return {std::move(usual), false};
  switch (fault->kind) {
    case FaultKind::Silence: return {};
    case FaultKind::Garbage: return {fault->bytes, false};
    case FaultKind::StrayBytes: return {fault->bytes + usual, false};
    case FaultKind::LateAnswer: return {"", false, std::move(usual), fault->late_by};
    default: return {std::move(usual), false};
  }
}

// Returns the error number, 0 on success; kStart changes nothing, and an unknown name gives
// kBadParameter.
uint32_t ElzabThermalSimulator::carry_out(std::string_view command, std::string_view payload) {
  if (command == kStart) return 0;
  if (command == kOpen) {
    if (open_) return kWrongState;
    open_ = Receipt{};
    return 0;
  }
  if (command == kLine) return add_line(payload);
  // For "1;0$e1Lu\r12.30/12.30/" the rest is "1Lu\r12.30/12.30/".
  if (command == kCashClose) return close_receipt(payload.substr(kCashClose.size()), "cash");
  if (command == kCardClose) return close_receipt(payload.substr(kCardClose.size()), "card");
  if (command == kCancel) {
    if (!open_) return kWrongState;
    open_.reset();
    return 0;
  }
  return kBadParameter;
}

// Payload: the line's number, "$l", the name, CR, the quantity, CR, then VAT letter, price and
// value each ended by a slash.
uint32_t ElzabThermalSimulator::add_line(std::string_view payload) {
  if (!open_) return kWrongState;
  size_t mark = payload.find("$l");
  std::string_view number = payload.substr(0, mark);
  // Lines must be numbered 1, 2, 3 within the receipt: a 3 after one line is refused.
  if (!digits_only(number) || std::stoul(std::string(number)) != open_->lines.size() + 1) {
    return kBadParameter;
  }
  auto fields = split(payload.substr(mark + 2), kCr);
  if (fields.size() != 3) return kBadParameter;
  auto amounts = split(fields[2], '/');
  // An empty fourth piece demands the closing slash; the VAT letter is one byte.
  if (amounts.size() != 4 || !amounts[3].empty() || amounts[0].size() != 1) return kBadParameter;
  std::string_view name = fields[0];
  char vat = amounts[0][0];
  if (name.empty() || name.size() > 40 || !printable_ascii(name) ||
      std::string_view("ABCDEFGZ").find(vat) == std::string_view::npos) {
    return kBadParameter;
  }
  auto quantity = thousandths(fields[1]);
  auto price = money(amounts[1]);
  auto value = money(amounts[2]);
  // A negative value passes here and then fails the product check.
  if (!quantity || !price || !value || *quantity <= 0 || *price <= 0) return kBadValue;
  // The value must be price times quantity, rounded half up to the grosz.
  __int128 exact = static_cast<__int128>(*price) * *quantity;
  // Grosze times thousandths, plus 500, over 1000 rounds half up: 1.99 at "0.500" is 199 * 500 =
  // 99500, + 500 = 100000, / 1000 = 100, so the value must be 1.00; 128 bits keep the product from
  // overflowing.
  if ((exact + 500) / 1000 != *value) return kLineMismatch;
  open_->lines.push_back({std::string(name), std::string(fields[1]), vat, *price, *value});
  return 0;
}

// After the command's own name: the cashier code, CRs, and the amounts. The cash closing gives
// the total twice ("T/T/"), the card closing in its slots ("\r\r\r\rT/0/0/T/0/0/0/0/0/").
uint32_t ElzabThermalSimulator::close_receipt(std::string_view rest, std::string payment) {
  // A receipt without lines cannot be closed.
  if (!open_ || open_->lines.empty()) return kWrongState;
  size_t cr = rest.find(kCr);
  if (cr == std::string_view::npos || !cashier_code(rest.substr(0, cr))) return kBadParameter;
  std::string code(rest.substr(0, cr));
  rest.remove_prefix(cr);
  bool card = payment == "card";
  std::string_view crs = card ? "\r\r\r\r" : "\r";
  if (!rest.starts_with(crs)) return kBadParameter;
  auto amounts = split(rest.substr(crs.size()), '/');
  std::optional<int64_t> total;
  if (card) {
    // Ten pieces: the total first and fourth, "0" in the others, an empty tenth from the closing
    // slash.
    if (amounts.size() != 10 || amounts[0] != amounts[3]) return kBadParameter;
    for (size_t i = 1; i < amounts.size(); ++i) {
      if (i != 3 && amounts[i] != (i == 9 ? "" : "0")) return kBadParameter;
    }
    total = money(amounts[0]);
  } else {
    if (amounts.size() != 3 || amounts[0] != amounts[1] || !amounts[2].empty()) {
      return kBadParameter;
    }
    total = money(amounts[0]);
  }
  if (!total) return kBadValue;
  int64_t lines = std::accumulate(open_->lines.begin(), open_->lines.end(), int64_t{0},
                                  [](int64_t sum, const JournalLine& l) { return sum + l.value; });
  // Lines of 1.00 and 2.50 need a total of 3.50, 350 grosze.
  if (lines != *total) return kTotalMismatch;
  open_->total = *total;
  open_->payment = std::move(payment);
  open_->cashier = std::move(code);
  // The number is taken only on success, so a refused closing uses none.
  open_->number = std::to_string(next_number_++);
  if (file_journal_) {
    PrintJournal::Entry entry{open_->number, open_->total, {}};
    for (const auto& line : open_->lines) entry.lines.push_back(line.name);
    file_journal_->record(entry);
  }
  journal_.push_back(std::move(*open_));
  open_.reset();
  return 0;
}

// The last receipt's data: date and time, total, line count, payment, number, each followed by
// "/"; the number is the ninth piece.
std::string ElzabThermalSimulator::last_receipt_answer() const {
  // With no receipt yet the answer carries zeros and an empty number; a receipt of this run wins
  // over a restored one, and "1" marks a card payment.
  std::string data = "0/0/0/0/0/0.00/0/0//";
  const Receipt* restored = restored_last_ ? &*restored_last_ : nullptr;
  if (!journal_.empty() || restored) {
    const Receipt& last = journal_.empty() ? *restored : journal_.back();
    data = "2026/12/16/12/00/" + std::to_string(last.total) + "/" +
           std::to_string(last.lines.size()) + "/" + (last.payment == "card" ? "1" : "0") + "/" +
           last.number + "/";
  }
  return std::string(kFrameStart) + "1#X" + data + std::string(kFrameStop);
}

void ElzabThermalSimulator::inject(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.add(std::move(fault));
}

void ElzabThermalSimulator::keep_journal(PrintJournal* journal) {
  std::lock_guard lock(mutex_);
  file_journal_ = journal;
  // Only the last entry is restored, with its number, total and line count, as cash and with empty
  // names; numbering goes on from it: "41" makes the next 42.
  if (auto last = journal->last()) {
    restored_last_ = Receipt{last->number, {}, "cash", last->total, ""};
    restored_last_->lines.resize(last->lines.size());
    next_number_ = std::stoi(last->number) + 1;
  }
}

// Called after keep_journal, it overrides the number that gave.
void ElzabThermalSimulator::set_next_number(int number) {
  std::lock_guard lock(mutex_);
  next_number_ = number;
}

std::vector<ElzabThermalSimulator::Receipt> ElzabThermalSimulator::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

std::vector<std::string> ElzabThermalSimulator::commands() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

bool ElzabThermalSimulator::receipt_open() const {
  std::lock_guard lock(mutex_);
  return open_.has_value();
}

}  // namespace velmora::test_support
