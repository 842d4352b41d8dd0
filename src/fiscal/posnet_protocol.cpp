/*
 * Builds Posnet request frames and takes reply frames apart. posnet_frame puts the command and its
 * name+value parameters between TABs, then wraps them as STX, body, '#', the body's CRC as four
 * hex digits, ETX. On the way back, posnet_read_reply first runs posnet_parse_reply, which locates
 * the frame, checks its CRC and splits it. It then runs posnet_reply_fields, which turns an "ERR"
 * reply into a failure carrying the text for its "ec" field.
 */
#include "fiscal/posnet_protocol.h"

#include <algorithm>
#include <cctype>

#include "common/text.h"
#include "fiscal/posnet_errors.h"
#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

}  // namespace

uint16_t posnet_crc(std::string_view bytes) {
  uint16_t crc = 0;
  for (unsigned char byte : bytes) {
    // Each byte enters the top 8 bits and is shifted out high bit first. The CRC starts at 0, so
    // empty input gives 0.
    crc ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::string posnet_crc_text(std::string_view body) {
  uint16_t crc = posnet_crc(body);
  // The high nibble comes first and leading zeros are kept, so the text is always four characters:
  // 0x0A2F gives "0A2F".
  return {kHex[(crc >> 12) & 0xF], kHex[(crc >> 8) & 0xF], kHex[(crc >> 4) & 0xF], kHex[crc & 0xF]};
}

std::string posnet_frame(std::string_view command, const PosnetFields& parameters) {
  std::string body(command);
  // A TAB follows the command even when there are no parameters, and each parameter ends with one.
  // A name is written directly before its value, with no separator.
  body += kTab;
  for (const auto& [name, value] : parameters) {
    body += name;
    body += value;
    body += kTab;
  }
  std::string frame(1, kStx);
  frame += body;
  frame += '#';
  // The CRC covers the body only, not STX or '#'.
  frame += posnet_crc_text(body);
  frame += kEtx;
  return frame;
}

std::string posnet_frame_text(std::string_view bytes) {
  static constexpr ByteName kNames[] = {{kStx, "[STX]"}, {kEtx, "[ETX]"}, {kTab, "[TAB]"}};
  return printable_frame(bytes, kNames);
}

std::string posnet_number_text(int64_t value) { return std::to_string(value); }

PosnetReply posnet_response_fields(std::string_view body) {
  PosnetReply reply;
  size_t start = 0;
  bool first = true;
  while (true) {
    size_t end = body.find(kTab, start);
    // With end at npos, substr takes the rest of the body. "ERR\tec2005\t" gives the name "ERR",
    // the field ("ec", "2005") and a trailing empty piece, which the size check skips.
    std::string_view piece = body.substr(start, end == std::string_view::npos ? end : end - start);
    if (first) {
      reply.name = std::string(piece);
      first = false;
    } else if (piece.size() >= 2) {
      reply.fields.emplace_back(std::string(piece.substr(0, 2)), std::string(piece.substr(2)));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return reply;
}

Result<PosnetReply> posnet_parse_reply(std::string_view received) {
  size_t stx = received.find(kStx);
  if (stx == std::string_view::npos) return fail("Brak poczatku ramki");
  // ETX is searched only after the first STX, so a stray ETX before the frame is passed over.
  // Bytes after ETX are ignored.
  size_t etx = received.find(kEtx, stx + 1);
  if (etx == std::string_view::npos) return fail("Brak konca ramki");
  std::string_view frame = received.substr(stx + 1, etx - stx - 1);
  // The last '#' is taken, so a '#' inside a field value stays in the body.
  size_t mark = frame.rfind('#');
  if (mark == std::string_view::npos) return fail("Ramka bez sumy kontrolnej");
  std::string_view body = frame.substr(0, mark);
  std::string_view given = frame.substr(mark + 1);
  std::string computed = posnet_crc_text(body);
  // A checksum sent in lower-case hex is accepted. One of any length other than four fails the
  // size check.
  if (!equal_ignoring_case(given, computed)) {
    // The printer's bytes become text for the pages: keep it valid UTF-8.
    return fail(fill("Zla suma kontrolna odpowiedzi ({} zamiast {})", utf8_lossy(given), computed));
  }
  return posnet_response_fields(body);
}

Result<PosnetFields> posnet_reply_fields(PosnetReply reply) {
  // Any reply name other than "ERR" counts as success. An "ERR" without an "ec" field gets the
  // text with "?".
  if (reply.name != "ERR") return std::move(reply.fields);
  const std::string* code = posnet_field(reply.fields, "ec");
  return fail(code ? posnet_error_text(*code) : posnet_error_text_without_code());
}

Result<PosnetFields> posnet_read_reply(std::string_view received) {
  auto reply = VV_TRY(posnet_parse_reply(received));
  return posnet_reply_fields(std::move(reply));
}

const std::string* posnet_field(const PosnetFields& fields, std::string_view name) {
  auto it = std::find_if(fields.begin(), fields.end(),
                         [&](const auto& field) { return field.first == name; });
  // When names repeat, the first match wins. The pointer points into `fields` and is valid only
  // while that vector lives unchanged.
  return it == fields.end() ? nullptr : &it->second;
}

}  // namespace velmora::fiscal
