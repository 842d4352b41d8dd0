#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "fiscal/elzab_status.h"
#include "fiscal/job.h"

// The byte sequences of the ELZAB protocol: escape sequences with numbers as raw bytes and no
// checksum. Byte buffers are std::string, as on the link.
namespace velmora::fiscal {

inline constexpr char kElzabEsc = 0x1B;
inline constexpr char kElzabAck = 0x06;
inline constexpr char kElzabNak = 0x15;

// The byte after ESC.
namespace elzab_command {
inline constexpr uint8_t kStatusT = 0x54;
inline constexpr uint8_t kStatusU = 0x55;
inline constexpr uint8_t kVatRates = 0xD1;
inline constexpr uint8_t kBeginReceipt = 0x21;
inline constexpr uint8_t kLine = 0x06;
inline constexpr uint8_t kTotal = 0x07;
inline constexpr uint8_t kEndReceipt = 0x24;
}  // namespace elzab_command

inline constexpr size_t kElzabNameBytes = 28;
inline constexpr size_t kElzabLineFrameBytes = 51;

// ESC and one command byte.
std::string elzab_esc_command(uint8_t command);

// A 4-byte unsigned number, least significant byte first.
std::string elzab_le32(uint32_t value);

// The item name as the printer takes it: plain ASCII, at least five characters (full stops
// added), padded with spaces to exactly 28 bytes.
std::string elzab_esc_item_name(std::string_view name);

// A quantity as the printer's digits and how many of them are decimals ("1,50" is 15 and 1).
struct ElzabQuantity {
  uint32_t digits = 0;
  uint8_t decimals = 0;
  bool operator==(const ElzabQuantity&) const = default;
};
Result<ElzabQuantity> elzab_esc_quantity(std::string_view quantity);

// The printer's rate code (1 to 7) for a line's rate text ("23", "zw"), looked up among the
// rates that the printer has programmed.
Result<uint8_t> elzab_esc_vat_letter(std::string_view vat_rate, const ElzabVatRates& rates);

// One receipt line, 51 bytes.
std::string elzab_esc_line_frame(std::string_view name, ElzabQuantity quantity, uint32_t unit_gross,
                                 uint8_t rate_code, uint32_t line_gross);
// The receipt's total: ESC 07 and the amount.
std::string elzab_esc_total_frame(uint32_t total);

// A line checked as the printer needs it (quantity, rate, amounts in that order) and framed;
// the first fault is its error text.
Result<std::string> elzab_esc_prepare_line(const Line& line, const ElzabVatRates& rates);

// An amount in grosze that fits the printer's 4-byte field, or the out-of-range text.
Result<uint32_t> elzab_esc_amount(int64_t grosze);

// Bytes as upper-case hexadecimal pairs separated by single spaces ("1B 21").
std::string trace_hex_text(std::string_view bytes);

}  // namespace velmora::fiscal
