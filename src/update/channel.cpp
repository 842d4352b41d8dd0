/*
 * Chooses the update channel. A stored "dev" or "stable" decides; any other word falls back to
 * comparing the host of the API address with the default's host.
 */
#include "update/channel.h"

#include "build_config.h"
#include "cloud/api.h"
#include "cloud/stored.h"
#include "common/text.h"

namespace velmora::update {

std::string channel_host(std::string_view address) {
  std::string_view rest = trim(address);
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  rest = rest.substr(0, rest.find(':'));
  return ascii_lower(rest);
}

bool is_dev_channel(const App& app) {
  auto stored = cloud::load_stored(app);
  if (stored.update_channel) {
    auto word = ascii_lower(trim(*stored.update_channel));
    if (word == "dev") return true;
    if (word == "stable") return false;
  }
  // The address as requests use it, trailing "/" removed ("host:///" names the host).
  return channel_host(cloud::api_url_or_default(stored)) != channel_host(build::kDefaultApiUrl);
}

}  // namespace velmora::update
