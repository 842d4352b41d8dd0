#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"

namespace velmora::cloud {

// A pairing started by the connector; in memory only, never shown to a page.
struct PendingPairing {
  std::string pairing_id;
  std::string poll_secret;
};

// The process-wide record of the cloud connector, behind one lock that is never held across a
// request or a file access.
struct CloudState {
  std::optional<std::string> access_token;
  // Meaningful only with a token. On the boot time, which goes on while the computer sleeps, as
  // the token's life at the service does.
  BootTime token_expiry;
  // Whom the token was issued to and where: a request still out when the computer is unpaired or
  // pointed elsewhere stores its token late, and that token must never serve the next pairing.
  std::string token_connector;
  std::string token_url;
  std::optional<PendingPairing> pending_pairing;
  int64_t clock_offset = 0;  // server time minus local time, whole seconds
};

namespace detail {
std::mutex& cloud_state_mutex();
CloudState& cloud_state_unlocked();
}  // namespace detail

// Runs `f` on the state under its lock.
template <class F>
auto with_cloud_state(F&& f) {
  std::lock_guard lock(detail::cloud_state_mutex());
  return f(detail::cloud_state_unlocked());
}

// Back to the state of a fresh process (tests start from it).
void reset_cloud_state();

}  // namespace velmora::cloud
