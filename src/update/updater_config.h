#pragma once

#include <string_view>

#include "common/app.h"
#include "common/result.h"
#include "update/minisign.h"

namespace velmora::update {

// Stands in the application configuration where the update key belongs until a real one is set.
inline constexpr std::string_view kPubkeyPlaceholder = "VLM_UPDATER_PUBKEY_PLACEHOLDER";

// The "updater" section of the application configuration:
//   {"updater": {"pubkey": "<base64 of a minisign public-key file>", "requireSignedVersion": true}}
struct UpdaterConfig {
  MinisignKey key;
  bool require_signed_version = true;
};

// Self-update is off while the configuration text holds the placeholder anywhere.
bool updates_disabled(const App& app);

Result<UpdaterConfig> read_updater_config(std::string_view config_text);

}  // namespace velmora::update
