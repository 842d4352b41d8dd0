/*
 * Builds the first status of a process and turns a status into the JSON and compact text sent as
 * update:status. It also tells whether an install is currently offered.
 */
#include "update/status.h"

#include "build_config.h"

namespace velmora::update {

UpdateStatus init_update_state() {
  return UpdateStatus{
      .current = build::kVersion,
      .channel = "dev",
      .state = "idle",
      .available = std::nullopt,
      .progress = std::nullopt,
      .checked_at_ms = std::nullopt,
      .message = "Jeszcze nie sprawdzano.",
  };
}

Json update_status_to_json(const UpdateStatus& status) {
  Json out = Json::object();
  out["current"] = status.current;
  out["channel"] = status.channel;
  out["state"] = status.state;
  out["available"] = or_null(status.available);
  // The cast to unsigned writes the percentage as a number rather than as a character.
  out["progress"] = status.progress ? Json(static_cast<unsigned>(*status.progress)) : Json(nullptr);
  out["checked_at_ms"] = or_null(status.checked_at_ms);
  out["message"] = status.message;
  return out;
}

std::string serialize_update_status(const UpdateStatus& status) {
  return to_compact(update_status_to_json(status));
}

std::optional<std::string> offered_version(const UpdateStatus& status) {
  // Both conditions are needed: while "downloading", available is set, yet nothing is offered.
  if (status.state == "ready" && status.available) return status.available;
  return std::nullopt;
}

}  // namespace velmora::update
