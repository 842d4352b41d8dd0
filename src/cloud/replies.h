#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/stored.h"
#include "common/json.h"
#include "common/result.h"

// Readers of the service's replies, apart from the requests that fetch them. A reply is read by
// use: a key that is absent or of another type counts as absent.
namespace velmora::cloud {

// The token reply's `accessToken` when it is a text of printable ASCII only: the token goes into
// a header of every later request, where a line break would add headers of its own.
std::optional<std::string> access_token_of(const Json& reply);
// Seconds for which a token reply's `expiresIn` lets the token be cached.
int64_t token_cache_seconds(const Json& reply);
// `details.serverTime` of an error body as Unix seconds.
std::optional<int64_t> parse_server_time(std::string_view body);
// Days from 1970-01-01 to the date of the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

// A new pairing: its id and poll secret, and the answer for the page ({"code","expiresAt"}).
struct PairingReply {
  std::string pairing_id;
  std::string poll_secret;
  Json code;
};
Result<PairingReply> read_pairing_reply(const Json& reply);

// A poll: its status ("pending" when not a text) and, for "paired", the identity.
struct PollReply {
  std::string status;
  std::optional<Identity> identity;
};
Result<PollReply> read_poll_reply(const Json& reply);

// The enrolment reply is the identity itself.
Result<Identity> read_enroll_reply(const Json& reply);

// The service's current name, location name and scopes over the stored identity.
void refresh_identity(Identity& id, const Json& reply);

}  // namespace velmora::cloud
