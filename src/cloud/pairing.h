#pragma once

#include <string>

#include "common/app.h"
#include "common/json.h"
#include "common/result.h"

// The two roads of pairing: a code typed from the panel, or a code the connector asks for and
// the panel confirms while the page polls.
namespace velmora::cloud {

// {"code","expiresAt"}; keeps the pairing id and poll secret in memory only.
Result<Json> request_pairing(App& app);
// {"status","identity"}; "paired" stores the identity and sets the tray.
Result<Json> poll_pairing(App& app);
// The Identity the service paired the computer as.
Result<Json> enroll_with_code(App& app, const std::string& code);

}  // namespace velmora::cloud
