#pragma once

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/tray.h"

namespace velmora::shell {

// The tray icon (kTrayId). Changes asked for from other threads are posted to the main thread,
// so the tray memory's lock is never held while waiting for it.
class TrayIcon : public TrayIconSink {
 public:
  using MenuHandler = std::function<void(TrayItem item)>;
  using ClickHandler = std::function<void(QSystemTrayIcon::ActivationReason)>;

  TrayIcon(MenuHandler on_menu, ClickHandler on_click);

  // Builds the icon with the application icon and the menu without an offer; main thread.
  void build();
  // Replaces the menu as a whole; main thread.
  void set_menu(const std::optional<std::string>& offered_version);
  QMenu* menu() const { return menu_; }

  bool exists() const override { return built_.load(); }
  void set_status_picture(bool connected) override;
  void set_tooltip(const std::string& text) override;

 private:
  QMenu* make_menu(const std::optional<std::string>& offered_version);

  MenuHandler on_menu_;
  ClickHandler on_click_;
  std::unique_ptr<QSystemTrayIcon> icon_;
  QPointer<QMenu> menu_;
  std::atomic<bool> built_{false};
};

// The status picture in its colours, and its monochrome form that stands in for a template image.
QIcon status_picture(bool connected);

}  // namespace velmora::shell
