/*
 * Reports to the service every minute that the connector is alive, and sets the tray from the
 * result. A Heartbeat keeps one ServiceClient across beats: the first beat creates it, and later
 * beats reload connector.json into it so the same connection serves whichever connector is stored
 * now. If no client can be made, the stored connector is shown offline. An unpaired record sends
 * nothing.
 */
#include "cloud/connection.h"
#include "cloud/connector_file.h"
#include "cloud/device_key.h"

namespace velmora::cloud {
namespace {

std::string beat_body() {
  Json body = Json::object();
  body["appVersion"] = app_version();
  body["machineName"] = host_name();
  body["os"] = system_text();
  return to_compact(body);
}

// True when the service answered below 400.
bool send_beat(ServiceClient& service) {
  // Only the status counts: the body is read for the revocation check alone.
  auto reply =
      service.send({.method = "POST", .path = "/v1/connector/heartbeat", .body = beat_body()});
  if (!reply) return false;
  // A refusal may be a revocation, which handle_revoked forgets; the beat still ends offline.
  if (reply->status >= 400) {
    service.handle_revoked(reply->body);
    return false;
  }
  return true;
}

}  // namespace

Heartbeat::Heartbeat(App& app, Clock& clock) : app_(app), clock_(clock) {}

void Heartbeat::beat() {
  if (service_) {
    service_->reload();
  } else if (auto made = ServiceClient::create(app_, clock_)) {
    service_.emplace(std::move(made).value());
  } else {
    Stored stored = load_stored(app_);
    if (stored.connector_id) show_tray_for(app_, stored.connector_id, TrayStatus::Offline);
    return;
  }
  if (!service_->paired()) return;
  if (send_beat(*service_)) {
    service_->mark_connected();
  } else {
    service_->mark_offline();
  }
}

// A single beat with a client of its own, sharing nothing with any loop.
void heartbeat_beat(App& app, Clock& clock) { Heartbeat(app, clock).beat(); }

void heartbeat_loop(App& app, Clock& clock) {
  Heartbeat heartbeat(app, clock);
  while (true) {
    clock.sleep_for(std::chrono::seconds(60));
    heartbeat.beat();
  }
}

}  // namespace velmora::cloud
