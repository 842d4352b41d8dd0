#include "update/updater_state.h"

#include <utility>

#include "update/channel.h"

namespace velmora::update {
namespace {

std::string channel_word(const App& app) { return is_dev_channel(app) ? "dev" : "stable"; }

}  // namespace

void UpdaterState::change(App& app, const std::function<void(UpdateStatus&)>& edit) {
  UpdateStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    status_.channel = channel_word(app);
    edit(status_);
    if (status_.state != "downloading") status_.progress.reset();
    copy = status_;
  }
  emit_update_status(app, copy);
  refresh_tray(app, copy);
}

UpdateStatus UpdaterState::snapshot(const App& app) {
  UpdateStatus copy;
  {
    std::lock_guard lock(status_mutex_);
    copy = status_;
  }
  copy.channel = channel_word(app);
  return copy;
}

std::optional<std::string> UpdaterState::pending_version() {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return pending_->release.version;
}

void UpdaterState::store_pending(PendingUpdate update) {
  std::optional<PendingUpdate> dropped;  // freed outside the lock
  std::lock_guard lock(pending_mutex_);
  dropped = std::exchange(pending_, std::move(update));
}

void UpdaterState::clear_pending() {
  std::optional<PendingUpdate> dropped;
  std::lock_guard lock(pending_mutex_);
  dropped = std::exchange(pending_, std::nullopt);
}

std::optional<PendingUpdate> UpdaterState::take_pending() {
  std::lock_guard lock(pending_mutex_);
  return std::exchange(pending_, std::nullopt);
}

void UpdaterState::restore_pending(PendingUpdate update) {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) pending_ = std::move(update);
}

// The menu is set outside the lock: setting it waits for the main thread. One thread sets it at
// a time and goes on until the menu shows the newest offer; the others only leave theirs.
void UpdaterState::refresh_tray(App& app, const UpdateStatus& status) {
  std::unique_lock lock(tray_mutex_);
  tray_wanted_ = offered_version(status);
  if (tray_setting_) return;
  tray_setting_ = true;
  while (tray_wanted_ != tray_offer_) {
    auto offer = tray_wanted_;
    lock.unlock();
    const bool set = app.set_tray_menu(offer).ok();
    lock.lock();
    // A missing tray icon or a menu that cannot be built leaves the offer unrecorded, so the
    // next status change tries again.
    if (!set) break;
    tray_offer_ = std::move(offer);
  }
  tray_setting_ = false;
}

void UpdaterState::reset() {
  {
    std::lock_guard lock(status_mutex_);
    status_ = init_update_state();
  }
  clear_pending();
  std::lock_guard lock(tray_mutex_);
  tray_offer_.reset();
  tray_wanted_.reset();
}

UpdaterState& updater_state() {
  static UpdaterState state;
  return state;
}

UpdateStatus update_status_snapshot(const App& app) { return updater_state().snapshot(app); }

void emit_update_status(App& app, const UpdateStatus& status) {
  app.emit("update:status", update_status_to_json(status));
}

void refresh_tray_update_item(App& app, const UpdateStatus& status) {
  updater_state().refresh_tray(app, status);
}

std::optional<std::string> pending_update_version() { return updater_state().pending_version(); }

}  // namespace velmora::update
