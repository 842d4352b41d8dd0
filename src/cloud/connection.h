#pragma once

#include <optional>
#include <string_view>

#include "cloud/service_client.h"
#include "cloud/status.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"

// Keeping an existing connection in order: the server address, unpairing and the heartbeat.
namespace velmora::cloud {

// Trims the address, drops trailing "/", refuses anything but http:// and https://, stores it,
// drops the cached token and refreshes.
Result<CloudStatus> set_api_url(App& app, std::string_view url, Clock& clock = system_clock());

// Tells the service (best effort, only when paired) and forgets the pairing, whatever the
// service said; only a connector.json that cannot be saved keeps it (with the save's text).
Result<void> unpair_connector(App& app, Clock& clock = system_clock());

// The heartbeat thread's beats. Its service client lives from beat to beat, so that one
// connection serves them all.
class Heartbeat {
 public:
  Heartbeat(App& app, Clock& clock);
  // Nothing while unpaired; else the heartbeat request and the tray from its outcome.
  void beat();

 private:
  App& app_;
  Clock& clock_;
  std::optional<ServiceClient> service_;
};

// One beat of a heartbeat of its own.
void heartbeat_beat(App& app, Clock& clock);
// Sleeps a minute, beats, for ever.
[[noreturn]] void heartbeat_loop(App& app, Clock& clock);

}  // namespace velmora::cloud
