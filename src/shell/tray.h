#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/app.h"
#include "shell/ids.h"

namespace velmora::shell {

// The tooltip that tells a tray status.
std::string tray_tooltip(TrayStatus status, const std::optional<std::string>& organisation);

struct TrayMenuItem {
  TrayItem item;
  std::string text;
  bool operator==(const TrayMenuItem&) const = default;
};

// The menu's items in order: show, the update item while a version is offered, quit.
std::vector<TrayMenuItem> tray_menu_items(const std::optional<std::string>& offered_version);

// What the tray memory changes on the tray icon. Calls are made while the memory's lock is held,
// so they must not wait for another thread.
class TrayIconSink {
 public:
  virtual ~TrayIconSink() = default;
  // False before the tray icon is built.
  virtual bool exists() const = 0;
  // The status picture: in its colours when connected, else its monochrome (template) form.
  virtual void set_status_picture(bool connected) = 0;
  virtual void set_tooltip(const std::string& text) = 0;
};

// The process-wide tray memory: the last tooltip and whether the last picture was the connected
// one. Comparing and updating both is one step under one lock, from any thread.
class TrayMemory {
 public:
  void apply(TrayStatus status, const std::optional<std::string>& organisation, TrayIconSink& icon);

  std::string last_tooltip() const;
  bool last_connected() const;

 private:
  mutable std::mutex mutex_;
  std::string last_tooltip_;
  bool last_connected_ = false;
};

}  // namespace velmora::shell
