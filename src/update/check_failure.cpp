/*
 * Sets the update status after a failed check, from how long ago checks last succeeded.
 */
#include "update/check_failure.h"

#include <optional>

#include "common/text.h"
#include "update/persisted.h"
#include "update/updater_state.h"

namespace velmora::update {

void note_check_failure(App& app, const std::string& error, int64_t now) {
  std::optional<int64_t> reference;
  change_persisted(app, [&](Persisted& p) {
    // The time of the last success wins, else the tracking start. When neither is recorded, now
    // becomes the tracking start, so a first failure is never stale.
    reference = p.last_success_ms ? p.last_success_ms : p.tracking_since_ms;
    if (reference) return false;
    p.tracking_since_ms = now;
    return true;
  });
  // Written as a comparison so that a hand-edited time far in the past cannot overflow.
  bool stale = reference && *reference < now - kStaleAfterMs;
  // A downloaded update still waiting keeps the state "ready" with its version, but the message
  // still reflects staleness.
  auto waiting = pending_update_version();
  updater_state().change(app, [&](UpdateStatus& s) {
    if (waiting) {
      s.state = "ready";
      s.available = waiting;
    } else {
      s.state = stale ? "error" : "offline";
    }
    s.message = stale ? fill("Od ponad tygodnia nie mogę sprawdzić aktualizacji: {}", error)
                      : std::string("Nie mogę teraz sprawdzić aktualizacji.");
  });
}

}  // namespace velmora::update
