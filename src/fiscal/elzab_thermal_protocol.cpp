/*
 * Frames Elzab Thermal commands and reads the printer's answers. A payload is wrapped as ESC P,
 * the payload, its two check digits and ESC \. Answers are searched for "#E" followed by an error
 * number, or for "#X" followed by slash-separated receipt data. elzab_thermal_error_number also
 * tells a printer speaking the other protocol apart from an unreadable answer, and
 * elzab_thermal_read_answer turns the number into success or the error text.
 */
#include "fiscal/elzab_thermal_protocol.h"

#include <limits>

#include "common/text.h"
#include "fiscal/elzab_thermal_errors.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

// Upper-case digits for the check pair.
constexpr char kHex[] = "0123456789ABCDEF";
// ACK and NAK.
constexpr std::string_view kAcknowledgements = "\x06\x15";
constexpr std::string_view kFrameStart = "\x1bP";
constexpr std::string_view kFrameStop = "\x1b\\";

constexpr std::string_view kWrongProtocol =
    "Drukarka mowi innym protokolem. W drukarce wybierz: 2 USTAWIENIA > 1 PARAMETRY TRANSMISJI > 2 "
    "USTAWIENIA USLUG > PROTOKOL > THERMAL, potem sprobuj jeszcze raz.";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string elzab_thermal_check(std::string_view payload) {
  unsigned char check = 0xFF;
  // Example: payload "A" (0x41) gives 0xFF ^ 0x41 = 0xBE, written as "BE".
  for (unsigned char byte : payload) check ^= byte;
  return {kHex[check >> 4], kHex[check & 0xF]};
}

std::string elzab_thermal_frame(std::string_view payload) {
  std::string frame(kFrameStart);
  frame += payload;
  frame += elzab_thermal_check(payload);
  frame += kFrameStop;
  return frame;
}

std::string elzab_thermal_frame_text(std::string_view bytes) {
  static constexpr ByteName kNames[] = {{'\r', "<CR>"}, {kEsc, "<ESC>"}};
  return printable_frame(bytes, kNames);
}

Result<uint32_t> elzab_thermal_error_number(std::string_view received) {
  // A printer set to the ELZAB protocol acknowledges bytes instead of answering frames.
  if (received.find(kFrameStart) == std::string_view::npos &&
      received.find_first_of(kAcknowledgements) != std::string_view::npos) {
    return fail(std::string(kWrongProtocol));
  }
  std::string text = utf8_lossy(received);
  // Only the first "#E" counts, and its digits are read up to the first non-digit, so "#E12/"
  // gives 12.
  size_t mark = text.find("#E");
  if (mark == std::string::npos) {
    return fail(fill("Nieczytelna odpowiedz drukarki: {}", elzab_thermal_frame_text(received)));
  }
  uint64_t number = 0;
  size_t at = mark + 2;
  size_t digits = 0;
  for (; at < text.size() && is_digit(text[at]); ++at, ++digits) {
    number = number * 10 + static_cast<uint64_t>(text[at] - '0');
    // Stops once the value passes 4294967295 so the test below can reject it; the value is at most
    // that limit before each multiply, so the uint64 never wraps.
    if (number > std::numeric_limits<uint32_t>::max()) break;
  }
  // "#E" with no digit after it is unreadable, not error 0.
  if (digits == 0 || number > std::numeric_limits<uint32_t>::max()) {
    return fail(fill("Nieczytelny kod bledu: {}", elzab_thermal_frame_text(received)));
  }
  return static_cast<uint32_t>(number);
}

Result<void> elzab_thermal_read_answer(std::string_view received) {
  auto number = VV_TRY(elzab_thermal_error_number(received));
  if (number != 0) return fail(elzab_thermal_error_text(number));
  return {};
}

std::optional<std::string> elzab_thermal_receipt_number(std::string_view received) {
  std::string text = utf8_lossy(received);
  size_t mark = text.find("#X");
  if (mark == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(mark + 2);
  // Eight slashes are skipped to reach the ninth piece; an answer with fewer than eight gives
  // nothing.
  for (int piece = 1; piece < 9; ++piece) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash + 1);
  }
  // The piece ends at the next slash or at the end of the text and is then trimmed, so
  // "#Xa/b/c/d/e/f/g/h/ 123 /" gives "123".
  std::string_view number = trim(rest.substr(0, rest.find('/')));
  if (number.empty()) return std::nullopt;
  return std::string(number);
}

}  // namespace velmora::fiscal
