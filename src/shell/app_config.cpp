/*
 * Builds the application configuration once as pretty JSON text: product name, identifier and
 * version, one hidden, fixed-size main window loading index.html, and the updater's public key
 * with signed versions required.
 */
#include "shell/app_config.h"

#include "build_config.h"
#include "common/json.h"
#include "shell/ids.h"

#ifndef VV_UPDATE_PUBKEY
#define VV_UPDATE_PUBKEY "VLM_UPDATER_PUBKEY_PLACEHOLDER"
#endif

namespace velmora::shell {

const std::string& app_config_text() {
  // A function-local static, so the JSON is built on the first call only and every later call
  // returns the same string.
  static const std::string text = to_pretty(Json{
      {"productName", build::kProductName},
      {"identifier", build::kAppId},
      {"version", build::kVersion},
      {"windows", Json::array({Json{{"label", window_label(WindowId::Main)},
                                    {"title", build::kProductName},
                                    {"url", "index.html"},
                                    {"width", 420},
                                    {"height", 380},
                                    {"resizable", false},
                                    {"visible", false}}})},
      {"updater", Json{{"pubkey", VV_UPDATE_PUBKEY}, {"requireSignedVersion", true}}},
  });
  return text;
}

}  // namespace velmora::shell
