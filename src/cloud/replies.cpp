/*
 * Turns the service's JSON replies into the values the cloud code uses: access tokens, token
 * lifetimes, a server time taken from an error body, and the results of pairing, polling and
 * enrolment. A reader fails only where a value it needs is missing.
 */
#include "cloud/replies.h"

#include <algorithm>
#include <utility>

#include "cloud/api.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// A signed decimal number: an optional sign, then digits only.
std::optional<int64_t> signed_number(std::string_view text) {
  // The sign is noted before it is stripped, so "-" or "+" alone is no number. Callers pass pieces
  // of at most four characters.
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return negative ? -value : value;
}

Result<Identity> read_identity(const Json& value) {
  auto identity = identity_from_value(value);
  if (!identity) return fail(fill("Nieczytelna odpowiedz: {}", identity.error()));
  return identity;
}

}  // namespace

std::optional<std::string> access_token_of(const Json& reply) {
  auto token = reply_text(reply, "accessToken");
  if (!token) return std::nullopt;
  // Bytes outside 0x20 to 0x7E, including any non-ASCII byte, make the token count as absent.
  bool printable =
      std::all_of(token->begin(), token->end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
  if (!printable) return std::nullopt;
  return token;
}

// Shifts each year to begin in March, so the leap day is the last day of a year, and counts
// 400-year eras of 146097 days. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe
// 135080, and 146097*4 + 135080 - 719468 = 0.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  int64_t y = month <= 2 ? year - 1 : year;
  // Floors the division for negative years, which keeps yoe in 0..399.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * ((month + 9) % 12) + 2) / 5 + day - 1;
  int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return 146097 * era + doe - 719468;
}

std::optional<int64_t> parse_server_time(std::string_view body) {
  auto json = parse_json(body, DuplicateKeys::KeepLast);
  if (!json || !json->is_object()) return std::nullopt;
  auto details = json->find("details");
  if (details == json->end() || !details->is_object()) return std::nullopt;
  auto time = details->find("serverTime");
  if (time == details->end() || !time->is_string()) return std::nullopt;
  const auto& text = time->get_ref<const std::string&>();
  if (text.size() < 19) return std::nullopt;
  // Byte positions of YYYY-MM-DDTHH:MM:SS; separators and any suffix are not looked at.
  constexpr std::pair<size_t, size_t> kPieces[] = {{0, 4},  {5, 2},  {8, 2},
                                                   {11, 2}, {14, 2}, {17, 2}};
  int64_t v[6];
  for (size_t i = 0; i < 6; ++i) {
    auto piece = signed_number(std::string_view(text).substr(kPieces[i].first, kPieces[i].second));
    if (!piece) return std::nullopt;
    v[i] = *piece;
  }
  // The fields are counted as UTC. Example: 1970-01-02T00:01:05 gives 86400 + 65 = 86465.
  return days_from_civil(v[0], v[1], v[2]) * 86400 + v[3] * 3600 + v[4] * 60 + v[5];
}

int64_t token_cache_seconds(const Json& reply) {
  constexpr int64_t kUnknown = 840;
  if (!reply.is_object()) return kUnknown;
  auto it = reply.find("expiresIn");
  if (it == reply.end()) return kUnknown;
  auto n = json_int64(*it);
  if (!n) return kUnknown;
  // Caches for 60 seconds less than the stated lifetime, but never less than 60 seconds. expiresIn
  // 900 gives 840, the same as an unknown lifetime; 121 gives 61; 120 or less gives 60.
  return *n >= 121 ? *n - 60 : 60;
}

Result<PairingReply> read_pairing_reply(const Json& reply) {
  auto id = reply_text(reply, "pairingId");
  if (!id) return fail("Serwer nie odeslal identyfikatora parowania.");
  auto secret = reply_text(reply, "pollSecret");
  if (!secret) return fail("Serwer nie odeslal sekretu odpytywania.");
  Json code = Json::object();
  // A missing code or expiry becomes empty text, because only the id and secret are needed to
  // poll.
  code["code"] = reply_text(reply, "code").value_or("");
  code["expiresAt"] = reply_text(reply, "expiresAt").value_or("");
  return PairingReply{std::move(*id), std::move(*secret), std::move(code)};
}

Result<PollReply> read_poll_reply(const Json& reply) {
  PollReply out{reply_text(reply, "status").value_or("pending"), std::nullopt};
  // Any other status, including unknown ones, returns without an identity.
  if (out.status != "paired") return out;
  if (!reply.is_object() || !reply.contains("connector")) {
    return fail("Serwer nie odeslal tozsamosci urzadzenia.");
  }
  out.identity = VV_TRY(read_identity(reply["connector"]));
  return out;
}

Result<Identity> read_enroll_reply(const Json& reply) { return read_identity(reply); }

void refresh_identity(Identity& id, const Json& reply) {
  if (!reply.is_object()) return;
  if (auto name = reply.find("name"); name != reply.end() && name->is_string()) {
    id.name = name->get<std::string>();
  }
  if (auto loc = reply.find("locationName"); loc != reply.end() && loc->is_string()) {
    id.location_name = loc->get<std::string>();
  }
  // A scopes array replaces the stored scopes wholly and skips entries that are not text. An
  // absent or non-text name or location leaves the stored value.
  if (auto scopes = reply.find("scopes"); scopes != reply.end() && scopes->is_array()) {
    id.scopes.clear();
    for (const auto& s : *scopes) {
      if (s.is_string()) id.scopes.push_back(s.get<std::string>());
    }
  }
}

}  // namespace velmora::cloud
