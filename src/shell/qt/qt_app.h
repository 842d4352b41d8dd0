#pragma once

#include <QObject>
#include <memory>

#include "common/app.h"
#include "common/blocking_pool.h"
#include "shell/events.h"
#include "shell/qt/page_window.h"
#include "shell/qt/tray_icon.h"
#include "shell/router.h"
#include "shell/tray.h"

namespace velmora::shell {

// The application handle on Qt: windows, tray, events. Members may be called from any thread;
// window and tray work runs on the main thread.
class QtApp : public App, private MainWindowControl {
 public:
  QtApp();

  Result<std::filesystem::path> config_base_dir() const override;
  Result<std::filesystem::path> resource_dir() const override;
  const std::string& app_config_text() const override;
  void emit(const std::string& event, const Json& payload) override;
  void set_tray_status(TrayStatus status, const std::optional<std::string>& organisation) override;
  Result<void> set_tray_menu(const std::optional<std::string>& offered_version) override;
  void show_main_window() override;
  Result<void> open_settings_window() override;
  void exit(int status) override;
  std::string restart(const std::filesystem::path& program) override;

  // The main window, hidden until something shows it; main thread, before the setup step.
  void create_main_window();
  // The menu without an offer and the tray icon; main thread.
  Result<void> build_tray();

 private:
  bool exists() const override;
  std::optional<bool> visible() const override;
  void hide() override;
  Result<void> open_settings_here();
  Invoker invoker();

  BlockingPool pool_;
  Router router_{*this, pool_};
  WindowRegistry windows_;
  TrayMemory tray_memory_;
  TrayIcon tray_;
};

}  // namespace velmora::shell
