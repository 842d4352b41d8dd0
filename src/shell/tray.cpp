/*
 * Builds the tray's tool tip and menu items from the status and offer. TrayMemory::apply works out
 * both outside the lock. Under the lock it sends only what differs from the last recorded values
 * and records only what it sent. While the icon is not built nothing is recorded, so the first
 * apply after build sends the changes.
 */
#include "shell/tray.h"

#include "common/text.h"

namespace velmora::shell {

std::string tray_tooltip(TrayStatus status, const std::optional<std::string>& organisation) {
  switch (status) {
    case TrayStatus::Unpaired: return "Vevudizizu Velmora: niesparowany";
    case TrayStatus::Offline: return "Vevudizizu Velmora: bez łączności";
    case TrayStatus::Connected: break;
  }
  // A name that is blank after trimming gives the plain connected text.
  if (organisation && !trim(*organisation).empty()) {
    return fill("Vevudizizu Velmora: połączono z {}", *organisation);
  }
  return "Vevudizizu Velmora: połączono";
}

std::vector<TrayMenuItem> tray_menu_items(const std::optional<std::string>& offered_version) {
  // Show always comes first and Quit last, with the update item between them only while a version
  // is offered.
  std::vector<TrayMenuItem> items{{TrayItem::Show, "Pokaż"}};
  if (offered_version) {
    items.push_back({TrayItem::UpdateRestart,
                     fill("Uruchom ponownie, żeby zaktualizować ({})", *offered_version)});
  }
  items.push_back({TrayItem::Quit, "Zakończ"});
  return items;
}

void TrayMemory::apply(TrayStatus status, const std::optional<std::string>& organisation,
                       TrayIconSink& icon) {
  const std::string tooltip = tray_tooltip(status, organisation);
  const bool connected = status == TrayStatus::Connected;
  std::lock_guard lock(mutex_);
  const bool text_changed = tooltip != last_tooltip_;
  // Recorded as false at first, a first non-connected status sends only the tool tip.
  const bool picture_changed = connected != last_connected_;
  if (!text_changed && !picture_changed) return;
  if (!icon.exists()) return;
  if (picture_changed) {
    icon.set_status_picture(connected);
    last_connected_ = connected;
  }
  if (text_changed) {
    icon.set_tooltip(tooltip);
    last_tooltip_ = tooltip;
  }
}

std::string TrayMemory::last_tooltip() const {
  std::lock_guard lock(mutex_);
  return last_tooltip_;
}

bool TrayMemory::last_connected() const {
  std::lock_guard lock(mutex_);
  return last_connected_;
}

}  // namespace velmora::shell
