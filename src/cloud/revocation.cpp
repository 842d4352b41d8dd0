#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/connector_file.h"

namespace velmora::cloud {
namespace {

// Forgets what the revocation names and tells the pages, unless the pairing it was meant for is
// gone already.
bool revoked(App& app, std::string_view body, const std::optional<std::string>& connector) {
  if (read_error_code(body) != "CONNECTOR_REVOKED") return false;
  // A failed save leaves the pairing whole; the service says why, and the pages ask again.
  auto forgot = forget_stored_pairing(app, connector);
  if (!forgot || *forgot) app.emit("cloud:changed", Json(kRevokedText));
  return true;
}

}  // namespace

Result<void> forget_pairing(App& app) {
  VV_TRY(forget_stored_pairing(app, std::nullopt));
  return {};
}

bool handle_revoked(App& app, const std::string& connector_id, std::string_view body) {
  return revoked(app, body, connector_id);
}

}  // namespace velmora::cloud
