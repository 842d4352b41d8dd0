/*
 * Implements the App interface by recording each request into member vectors and counters under
 * one mutex. Tests can then inspect them from any thread through getters that return copies. Calls
 * that can fail check their test-set error first, and while that error is set they return it and
 * record nothing.
 */
#include "support/fake_app.h"

namespace velmora::test_support {

Result<std::filesystem::path> FakeApp::config_base_dir() const {
  std::lock_guard lock(mutex_);
  // A set config error wins over the configured base folder.
  if (config_error_) return fail(*config_error_);
  return config_base_;
}

Result<std::filesystem::path> FakeApp::resource_dir() const {
  std::lock_guard lock(mutex_);
  // Without set_resource_dir there is no resource folder and the call fails.
  if (!resource_dir_) return fail("no resource folder");
  return *resource_dir_;
}

void FakeApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({event, payload});
}

void FakeApp::clear_events() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void FakeApp::set_tray_status(TrayStatus status, const std::optional<std::string>& organisation) {
  std::lock_guard lock(mutex_);
  tray_calls_.push_back({status, organisation});
}

Result<void> FakeApp::set_tray_menu(const std::optional<std::string>& offered_version) {
  std::lock_guard lock(mutex_);
  if (tray_menu_error_) return fail(*tray_menu_error_);
  menus_.push_back(offered_version);
  return {};
}

void FakeApp::show_main_window() {
  std::lock_guard lock(mutex_);
  ++main_window_shows_;
}

Result<void> FakeApp::open_settings_window() {
  std::lock_guard lock(mutex_);
  if (settings_error_) return fail(*settings_error_);
  ++settings_opens_;
  return {};
}

// Only the latest status is kept, and the process is not ended.
void FakeApp::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
}

// The callback is copied under the lock and called after the lock is released. It may therefore
// call back into this FakeApp, such as restarts(), without deadlocking on the non-recursive mutex.
// The call is recorded even when no callback is set.
std::string FakeApp::restart(const std::filesystem::path& program) {
  std::function<std::string(const std::filesystem::path&)> restart;
  {
    std::lock_guard lock(mutex_);
    restarts_.push_back(program);
    restart = restart_;
  }
  return restart ? restart(program) : "ponowne uruchomienie jest w testach wyłączone";
}

std::vector<std::filesystem::path> FakeApp::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::vector<FakeApp::Event> FakeApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<FakeApp::TrayCall> FakeApp::tray_calls() const {
  std::lock_guard lock(mutex_);
  return tray_calls_;
}
std::vector<std::optional<std::string>> FakeApp::menus() const {
  std::lock_guard lock(mutex_);
  return menus_;
}
int FakeApp::main_window_shows() const {
  std::lock_guard lock(mutex_);
  return main_window_shows_;
}
int FakeApp::settings_opens() const {
  std::lock_guard lock(mutex_);
  return settings_opens_;
}
std::optional<int> FakeApp::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

}  // namespace velmora::test_support
