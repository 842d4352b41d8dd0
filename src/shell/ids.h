#pragma once

namespace velmora::shell {

// The page windows. A window's label names it in the configuration text and as a window object.
enum class WindowId { Main, Settings };

constexpr const char* window_label(WindowId id) {
  switch (id) {
    case WindowId::Main: return "main";
    case WindowId::Settings: return "settings";
  }
  return "";
}

// The tray icon's object name.
inline constexpr const char* kTrayId = "main-tray";

// The tray menu's items; an item's id is its action's object name.
enum class TrayItem { Show, UpdateRestart, Quit };

constexpr const char* tray_item_id(TrayItem item) {
  switch (item) {
    case TrayItem::Show: return "show";
    case TrayItem::UpdateRestart: return "update-restart";
    case TrayItem::Quit: return "quit";
  }
  return "";
}

}  // namespace velmora::shell
