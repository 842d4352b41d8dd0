#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/json.h"

namespace velmora::update {

// What the pages and the tray see of self-update. Field order is the order of the JSON keys.
struct UpdateStatus {
  std::string current;
  std::string channel;
  std::string state;
  std::optional<std::string> available;
  std::optional<uint8_t> progress;  // only while "downloading"
  std::optional<int64_t> checked_at_ms;
  std::string message;

  bool operator==(const UpdateStatus&) const = default;
};

// The status before anything has happened in this process.
UpdateStatus init_update_state();

// The seven keys in declared order, absent values as null.
Json update_status_to_json(const UpdateStatus& status);
// The compact text of the same value: the payload of update:status.
std::string serialize_update_status(const UpdateStatus& status);

// An install is offered exactly while a downloaded version waits.
std::optional<std::string> offered_version(const UpdateStatus& status);

}  // namespace velmora::update
