/*
 * Decides what window and tray events do: closing the main window hides it, a left-click release
 * toggles it, and the menu shows the window, quits or starts an update restart on its own thread.
 */
#include "shell/events.h"

#include "update/commands.h"

namespace velmora::shell {

WindowAction on_window_event(WindowId window, WindowEvent event) {
  if (window == WindowId::Main && event == WindowEvent::CloseRequested) {
    return WindowAction::HideAndKeep;
  }
  return WindowAction::LeaveToShell;
}

void on_tray_icon_event(App& app, MainWindowControl& main_window, TrayIconEvent event) {
  if (event != TrayIconEvent::LeftUp) return;
  if (!main_window.exists()) return;
  // A visibility that cannot be read counts as hidden, so the click shows the window.
  if (main_window.visible().value_or(false)) {
    main_window.hide();
  } else {
    app.show_main_window();
  }
}

void on_tray_menu_event(App& app, TrayItem item, const ThreadStarter& start_thread) {
  switch (item) {
    case TrayItem::Show: app.show_main_window(); break;
    case TrayItem::Quit: app.exit(0); break;
    case TrayItem::UpdateRestart:
      start_thread([&app] { update::tray_update_restart_thread(app); });
      break;
  }
}

}  // namespace velmora::shell
