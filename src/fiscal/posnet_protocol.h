#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"

// The Posnet text protocol: STX, command, TAB-separated named parameters, "#", CRC-16, ETX.
namespace velmora::fiscal {

inline constexpr char kStx = 0x02;
inline constexpr char kEtx = 0x03;
inline constexpr char kTab = 0x09;

// Named values in their order: the parameters of a command, or the fields of a reply.
using PosnetFields = std::vector<std::pair<std::string, std::string>>;

// CRC-16/XMODEM: polynomial 0x1021, initial 0, no reflection, no final XOR.
uint16_t posnet_crc(std::string_view bytes);
// Four upper-case hexadecimal digits.
std::string posnet_crc_text(std::string_view body);

// The request frame of one command, byte for byte.
std::string posnet_frame(std::string_view command, const PosnetFields& parameters);

// The printable form of a frame for the exchange log.
std::string posnet_frame_text(std::string_view bytes);

// Decimal integer text, as amounts and counts travel.
std::string posnet_number_text(int64_t value);

// A reply frame taken apart: its name and fields.
struct PosnetReply {
  std::string name;
  PosnetFields fields;
};

// Splits a frame body at TABs: the first piece is the name, pieces of two bytes or more are
// fields (two-letter name, then value); shorter pieces are skipped.
PosnetReply posnet_response_fields(std::string_view body);

// Finds the frame in what the printer sent (stray bytes before it allowed), checks its checksum
// and splits it.
Result<PosnetReply> posnet_parse_reply(std::string_view received);

// What a reply means for its command: its fields, or for "ERR" the text of the printer's
// refusal by its error code.
Result<PosnetFields> posnet_reply_fields(PosnetReply reply);

// What an answer means for the command: its fields, or the text of the failure (a broken frame,
// or the printer's refusal through its error code).
Result<PosnetFields> posnet_read_reply(std::string_view received);

// The value of the first field with that name, if any.
const std::string* posnet_field(const PosnetFields& fields, std::string_view name);

}  // namespace velmora::fiscal
