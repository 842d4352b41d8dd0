#pragma once

#include <string>

#include "common/json.h"

namespace velmora::update {

// A release as the manifest offers it for this build.
struct Release {
  std::string version;    // as the manifest writes it
  std::string url;        // the package's address
  std::string signature;  // base64 of the whole .minisig text
  Json manifest;          // the whole manifest, for what the install needs later
};

// A downloaded update waiting for installation; the package already passed the signature check.
struct PendingUpdate {
  Release release;
  std::string package;
};

}  // namespace velmora::update
