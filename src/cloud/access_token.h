#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/device_key.h"
#include "cloud/replies.h"
#include "cloud/stored.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"

// Signed device assertions, access tokens and their cache, and the end of a pairing.
namespace velmora::cloud {

inline constexpr const char* kNotPairedYet = "Urzadzenie nie jest jeszcze sparowane z lecznica.";
inline constexpr const char* kRevokedText = "Urzadzenie zostalo wyrejestrowane w panelu.";
inline constexpr const char* kNoTokenText = "Serwer nie odeslal tokenu.";

// A valid access token for the stored connector: the cached one, or a new one obtained with a
// signed assertion (once more with the server's time when the service says the clock is off).
// A revocation in answer forgets the pairing only while connector.json still holds that
// connector.
Result<std::string> get_access_token(App& app, const Stored& stored, Clock& clock = system_clock());
// The same over a client the caller keeps (ServiceClient), whose connection serves it.
Result<std::string> get_access_token(App& app, const Stored& stored, HttpClient& client,
                                     Clock& clock);
// load_stored, then get_access_token.
Result<std::string> current_access_token(App& app, Clock& clock = system_clock());

// The compact JWS "{header}.{claims}.{signature}" for the connector at time `iat`.
Result<std::string> build_assertion(const std::string& connector_id, const DeviceKey& key,
                                    int64_t iat);

struct TokenReply {
  long status = 0;
  std::string body;
};
// Builds an assertion for now plus the offset and posts it to the token URL.
Result<TokenReply> post_assertion(HttpClient& client, const std::string& token_url,
                                  const std::string& connector_id, const DeviceKey& key,
                                  int64_t clock_offset, const Clock& clock);

// Whole seconds since the epoch; 0 before it.
int64_t unix_now(const Clock& clock);

// Turns a paired computer into an unpaired one, whichever connector is stored (the user's
// unpairing). When connector.json cannot be saved nothing changes (the key stays) and the save's
// text is the answer.
Result<void> forget_pairing(App& app);
// For a CONNECTOR_REVOKED body of a request made for `connector_id`: forgets the pairing while
// connector.json still holds that connector, and then tells the pages; answers true for such a
// body either way.
bool handle_revoked(App& app, const std::string& connector_id, std::string_view body);

}  // namespace velmora::cloud
