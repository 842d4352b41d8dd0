/*
 * Declares FakeApp, the App test double. Its overrides take the program's calls to the shell, its
 * getters read back what was recorded, and its knobs, set before a call, decide that call's
 * answer. The knobs cover errors, a resource folder, the app config text and a restart callback.
 * The settings and tray menu error knobs make those calls fail without recording anything.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/app.h"

namespace velmora::test_support {

// An application handle that records what the program asks of the shell.
class FakeApp : public App {
 public:
  // config_base is what config_base_dir returns unless a config error is set.
  explicit FakeApp(std::filesystem::path config_base) : config_base_(std::move(config_base)) {}

  Result<std::filesystem::path> config_base_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  // Returns a reference to the stored text without taking the mutex. The text is "{}" until
  // set_app_config_text changes it.
  const std::string& app_config_text() const override { return app_config_; }
  void emit(const std::string& event, const Json& payload) override;
  void set_tray_status(TrayStatus status, const std::optional<std::string>& organisation) override;
  Result<void> set_tray_menu(const std::optional<std::string>& offered_version) override;
  void show_main_window() override;
  Result<void> open_settings_window() override;
  void exit(int status) override;
  std::string restart(const std::filesystem::path& program) override;

  // One emit call, holding its event name and payload; events keeps them in call order.
  struct Event {
    std::string name;
    Json payload;
  };
  // One set_tray_status call, with the organisation exactly as passed, possibly nullopt.
  struct TrayCall {
    TrayStatus status;
    std::optional<std::string> organisation;
  };

  std::vector<Event> events() const;
  // Empties the recorded events so a test can check only what follows.
  void clear_events();
  std::vector<TrayCall> tray_calls() const;
  std::vector<std::optional<std::string>> menus() const;
  int main_window_shows() const;
  int settings_opens() const;
  std::optional<int> exit_status() const;
  std::vector<std::filesystem::path> restarts() const;

  // Knobs for tests.
  void set_config_error(std::optional<std::string> error) { config_error_ = std::move(error); }
  void set_resource_dir(std::optional<std::filesystem::path> dir) {
    resource_dir_ = std::move(dir);
  }
  void set_app_config_text(std::string text) { app_config_ = std::move(text); }
  // What restart does after recording the call; by default it fails with a fixed text.
  void set_restart(std::function<std::string(const std::filesystem::path&)> restart) {
    std::lock_guard lock(mutex_);
    restart_ = std::move(restart);
  }
  void set_settings_error(std::optional<std::string> error) { settings_error_ = std::move(error); }
  // Makes set_tray_menu fail (no tray icon, a menu that cannot be built); nothing is recorded.
  void set_tray_menu_error(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    tray_menu_error_ = std::move(error);
  }

 private:
  // Mutable so the const getters can lock it; it guards every recorded call.
  mutable std::mutex mutex_;
  std::filesystem::path config_base_;
  std::optional<std::string> config_error_;
  std::optional<std::filesystem::path> resource_dir_;
  std::optional<std::string> settings_error_;
  std::optional<std::string> tray_menu_error_;
  std::string app_config_ = "{}";
  std::vector<Event> events_;
  std::vector<TrayCall> tray_calls_;
  std::vector<std::optional<std::string>> menus_;
  int main_window_shows_ = 0;
  int settings_opens_ = 0;
  // Stays nullopt until exit is called.
  std::optional<int> exit_status_;
  std::vector<std::filesystem::path> restarts_;
  // Empty by default, which makes restart return its fixed failure text.
  std::function<std::string(const std::filesystem::path&)> restart_;
};

}  // namespace velmora::test_support
