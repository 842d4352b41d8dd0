#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/app.h"
#include "update/release.h"
#include "update/status.h"

namespace velmora::update {

// The process-wide self-update state. Lock order: update_lock, then (install only) the printer
// lock, then one of the short locks below; never two short locks at once.
class UpdaterState {
 public:
  UpdaterState() : status_(init_update_state()) {}

  // Guards no data: one update cycle or one install holds it for its whole run.
  std::mutex update_lock;

  // The status change: channel derived, `edit` applied, progress rule, then the event and the
  // tray refresh outside the lock.
  void change(App& app, const std::function<void(UpdateStatus&)>& edit);
  // A copy with the channel derived afresh after the lock is released.
  UpdateStatus snapshot(const App& app);

  std::optional<std::string> pending_version();
  void store_pending(PendingUpdate update);
  void clear_pending();
  // The install gate takes the update out and puts it back unless the install succeeded. Putting
  // back keeps whatever a later download stored meanwhile.
  std::optional<PendingUpdate> take_pending();
  void restore_pending(PendingUpdate update);

  // Brings the tray menu into line with the status; records the offer only when the menu was set.
  // No lock is held while the menu is set (the shell sets it on the main thread).
  void refresh_tray(App& app, const UpdateStatus& status);

  // Back to the initial values, for tests that share one process.
  void reset();

 private:
  std::mutex status_mutex_;
  UpdateStatus status_;
  std::mutex pending_mutex_;
  std::optional<PendingUpdate> pending_;
  std::mutex tray_mutex_;
  std::optional<std::string> tray_offer_;   // what the menu shows
  std::optional<std::string> tray_wanted_;  // the newest status's offer
  bool tray_setting_ = false;               // a thread is setting the menu
};

// Created on first use, kept until the process ends.
UpdaterState& updater_state();

UpdateStatus update_status_snapshot(const App& app);
void emit_update_status(App& app, const UpdateStatus& status);
void refresh_tray_update_item(App& app, const UpdateStatus& status);
std::optional<std::string> pending_update_version();

}  // namespace velmora::update
