#pragma once

#include <cstdint>
#include <string>

#include "common/json.h"

namespace velmora::extract {

// How to reach the legacy database, as the settings page sends it.
struct ConnConfig {
  std::string fbclient_path;
  std::string host;
  uint16_t port = 0;
  std::string db_path;
  std::string user;
  std::string pass;
};

// Throws ArgError with the JSON reader's refusal.
ConnConfig read_conn_config(const Json& value);

}  // namespace velmora::extract
