#pragma once

#include <optional>
#include <string>

#include "cloud/stored.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora::cloud {

// The answer of the status commands.
struct CloudStatus {
  std::string api_url;
  bool paired = false;
  std::optional<Identity> identity;
  std::string key_storage;
  bool online = false;
  std::string message;
};

inline constexpr const char* kNotPairedText = "Urzadzenie nie jest sparowane z zadna lecznica.";

// Proves the pairing with a real request and brings the tray in line. Fails only when the
// device key cannot be had; every other trouble is a status with online false and its reason.
Result<CloudStatus> refresh_connector_info(App& app, Clock& clock = system_clock());

Json serialize_cloud_status(const CloudStatus& status);

}  // namespace velmora::cloud
