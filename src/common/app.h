#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace velmora {

// What the tray shows of the connection to the service.
enum class TrayStatus { Unpaired = 0, Offline = 1, Connected = 2 };

// The application handle: what the subsystems need of the desktop shell. Every member may be
// called from any thread; the shell carries window and tray work to the main thread itself, and a
// member may wait there until the main thread has done it. So never call one while holding a lock
// that code on the main thread may take.
class App {
 public:
  virtual ~App() = default;

  // The per-user configuration folder as the desktop names it (not created here; see config_dir).
  virtual Result<std::filesystem::path> config_base_dir() const = 0;
  // The folder of the program's resources.
  virtual Result<std::filesystem::path> resource_dir() const = 0;
  // The application configuration fixed at build time, as JSON text.
  virtual const std::string& app_config_text() const = 0;

  // Sends a named event with its payload to every live window.
  virtual void emit(const std::string& event, const Json& payload) = 0;

  virtual void set_tray_status(TrayStatus status,
                               const std::optional<std::string>& organisation) = 0;
  // Builds the tray menu (with the update item when a version is offered) and attaches it.
  virtual Result<void> set_tray_menu(const std::optional<std::string>& offered_version) = 0;

  virtual void show_main_window() = 0;
  // Brings the settings window forward, building it when it does not exist.
  virtual Result<void> open_settings_window() = 0;

  // Ends the program with the given status.
  virtual void exit(int status) = 0;
  // Replaces the running program with `program` (an installed update or the launcher that starts
  // it), started as this one was; a program that the launcher waits for hands the start to it.
  // Returns only when that failed, with the failure's text.
  virtual std::string restart(const std::filesystem::path& program) = 0;
};

}  // namespace velmora
