#include "shell/events.h"

#include "update/commands.h"

namespace velmora::shell {

WindowAction on_window_event(std::string_view label, WindowEvent event) {
  if (label == "main" && event == WindowEvent::CloseRequested) return WindowAction::HideAndKeep;
  return WindowAction::LeaveToShell;
}

void on_tray_icon_event(App& app, MainWindowControl& main_window, TrayIconEvent event) {
  if (event != TrayIconEvent::LeftUp) return;
  if (!main_window.exists()) return;
  if (main_window.visible().value_or(false)) {
    main_window.hide();
  } else {
    app.show_main_window();
  }
}

void on_tray_menu_event(App& app, std::string_view item_id, const ThreadStarter& start_thread) {
  if (item_id == "show") {
    app.show_main_window();
  } else if (item_id == "quit") {
    app.exit(0);
  } else if (item_id == "update-restart") {
    start_thread([&app] { update::tray_update_restart_thread(app); });
  }
}

}  // namespace velmora::shell
