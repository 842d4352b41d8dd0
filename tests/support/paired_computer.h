#pragma once

#include <string>
#include <utility>

#include "cloud/device_key.h"
#include "cloud/stored.h"
#include "common/app.h"
#include "common/result.h"
#include "support/fake_connector_api.h"
#include "support/fake_service.h"

namespace velmora::test_support {

// The computer of `app` paired with the fake service as `connector_id` of `organisation`, as an
// enrolment leaves it: its device key (made when missing), the service's record of the connector
// and connector.json. `stored` brings whatever else connector.json is to hold. Header-only: the
// support library does not link the cloud library, its users do.
inline Result<cloud::Stored> pair_computer(const App& app, const FakeService& service,
                                           ConnectorApi& api, const std::string& connector_id,
                                           const std::string& organisation,
                                           cloud::Stored stored = {}) {
  auto key = cloud::load_or_create_device_key(app);
  if (!key) return std::move(key).take_error();
  api.add_connector(ConnectorApi::identity(connector_id, organisation), key->public_key_text());
  stored.api_url = service.base_url();
  stored.connector_id = connector_id;
  stored.public_key = key->public_key_text();
  if (auto saved = cloud::save_stored(app, stored); !saved) return std::move(saved).take_error();
  return stored;
}

}  // namespace velmora::test_support
