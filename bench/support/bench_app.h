#pragma once

// The application handle of a benchmark without a desktop: a configuration folder of its own,
// events dropped (a benchmark that watches them overrides emit), no tray, no windows.
#include <filesystem>
#include <string>

#include "common/app.h"

namespace velmora::bench {

class BenchApp : public App {
 public:
  explicit BenchApp(std::filesystem::path base) : base_(std::move(base)) {}
  Result<std::filesystem::path> config_base_dir() const override { return base_; }
  Result<std::filesystem::path> resource_dir() const override { return base_; }
  const std::string& app_config_text() const override { return config_; }
  void emit(const std::string&, const Json&) override {}
  void set_tray_status(TrayStatus, const std::optional<std::string>&) override {}
  Result<void> set_tray_menu(const std::optional<std::string>&) override { return {}; }
  void show_main_window() override {}
  Result<void> open_settings_window() override { return {}; }
  void exit(int) override {}
  std::string restart(const std::filesystem::path&) override { return "no restart in the bench"; }

 private:
  std::filesystem::path base_;
  std::string config_ = "{}";
};

}  // namespace velmora::bench
