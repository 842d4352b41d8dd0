// Feeds arbitrary bodies to the readers of the service's replies: error bodies, token, pairing,
// poll, enrolment and status replies. The first byte picks the HTTP status.
#include "cloud/api.h"
#include "cloud/replies.h"
#include "common/text.h"
#include "fuzz_check.h"

using namespace velmora;
using namespace velmora::cloud;
using velmora::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const long status = 200 + data[0] % 4 * 100 + data[0] / 4 % 5;
  const auto body = fuzz::as_text(data + 1, size - 1);

  // Refusals: a sentence of bounded length whatever the body.
  const std::string refusal = api_error_message(status, body);
  check(!refusal.empty() &&
        refusal.size() < 400 + std::string_view("Serwer odpowiedzial 000: ").size());
  (void)read_error_code(body);
  (void)parse_server_time(body);

  auto reply = json_reply_or_error(body);
  if (!reply) {
    check(reply.error().starts_with("Nieczytelna odpowiedz serwera: "));
    return 0;
  }
  if (auto token = access_token_of(*reply)) {
    for (char c : *token) check(c >= 0x20 && c <= 0x7E);
  }
  const int64_t seconds = token_cache_seconds(*reply);
  check(seconds >= 60);

  if (auto pairing = read_pairing_reply(*reply)) {
    check(pairing->code.is_object() && pairing->code.size() == 2);
  }
  if (auto poll = read_poll_reply(*reply)) {
    check(poll->status != "paired" || poll->identity.has_value());
  }
  if (auto identity = read_enroll_reply(*reply)) {
    // An identity read from a reply writes out and reads back the same.
    auto again = identity_from_value(write_identity(*identity));
    check(again.ok() && *again == *identity);
    refresh_identity(*identity, *reply);
  }
  return 0;
}
