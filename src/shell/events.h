#pragma once

#include <optional>
#include <string_view>

#include "common/app.h"
#include "common/thread_start.h"
#include "shell/ids.h"

namespace velmora::shell {

enum class WindowEvent { CloseRequested, Other };
enum class WindowAction { LeaveToShell, HideAndKeep };

// Closing the main window only hides it; every other event is the shell's.
WindowAction on_window_event(WindowId window, WindowEvent event);

// A tray icon event as the desktop reports it.
enum class TrayIconEvent {
  LeftDown,
  LeftUp,
  RightDown,
  RightUp,
  MiddleUp,
  DoubleClick,
  Enter,
  Move,
  Leave
};

// What the icon handler needs of the main window besides showing it (App::show_main_window).
class MainWindowControl {
 public:
  virtual ~MainWindowControl() = default;
  virtual bool exists() const = 0;
  // Nothing when the visibility cannot be read.
  virtual std::optional<bool> visible() const = 0;
  virtual void hide() = 0;
};

// Only a left click, at its release, toggles the main window.
void on_tray_icon_event(App& app, MainWindowControl& main_window, TrayIconEvent event);

// The tray menu handler: show, quit (status 0) and update-restart.
void on_tray_menu_event(App& app, TrayItem item, const ThreadStarter& start_thread);

}  // namespace velmora::shell
