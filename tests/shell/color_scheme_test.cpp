/*
 * Tests the choice of dark mode and the flags passed to the embedded browser engine. prefers_dark
 * takes the portal's value first and falls back to the GTK theme name. gtk_theme_name reads
 * GTK_THEME, then gtk-3.0/settings.ini under XDG_CONFIG_HOME.
 */
#include "shell/color_scheme.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

TEST(ColorScheme, PortalDecidesElseTheGtkThemeName) {
  // A portal value of 1 means dark, and the other reported values (0, 2) mean light even when the
  // theme name says dark. The name counts only when the portal gives nothing.
  EXPECT_TRUE(prefers_dark(1u, "Adwaita"));
  EXPECT_FALSE(prefers_dark(2u, "Adwaita-dark"));
  EXPECT_FALSE(prefers_dark(0u, "Adwaita-dark"));
  EXPECT_TRUE(prefers_dark(std::nullopt, "Adwaita-dark"));
  EXPECT_TRUE(prefers_dark(std::nullopt, "Yaru-Dark"));
  EXPECT_TRUE(prefers_dark(std::nullopt, "Adwaita:dark"));
  EXPECT_FALSE(prefers_dark(std::nullopt, "Adwaita"));
  // A name only counts as dark after a "-" or ":" separator, so "darkness" stays light.
  EXPECT_FALSE(prefers_dark(std::nullopt, "darkness"));
  EXPECT_FALSE(prefers_dark(std::nullopt, ""));
}

TEST(ColorScheme, ThemeNameFromTheEnvironmentThenGtkSettings) {
  test_support::TempDir dir;
  std::filesystem::create_directories(dir.path() / "gtk-3.0");
  std::ofstream(dir.path() / "gtk-3.0" / "settings.ini")
      << "[Settings]\ngtk-icon-theme-name = Papirus\ngtk-theme-name = Arc-Dark\n";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);

  ::setenv("GTK_THEME", "Adwaita:dark", 1);
  EXPECT_EQ(gtk_theme_name(), "Adwaita:dark");
  ::unsetenv("GTK_THEME");
  EXPECT_EQ(gtk_theme_name(), "Arc-Dark");
  std::filesystem::remove(dir.path() / "gtk-3.0" / "settings.ini");
  // With neither GTK_THEME nor a settings file, the name is empty, which prefers_dark treats as
  // light.
  EXPECT_EQ(gtk_theme_name(), "");
}

TEST(ColorScheme, EngineFlagsKeepTheCallersFlags) {
  // The caller's flags are trimmed and kept first, dark mode adds two flags, and the three
  // background-throttling flags are appended in both cases.
  EXPECT_EQ(engine_flags(" --disable-gpu ", true),
            "--disable-gpu --force-dark-mode --blink-settings=preferredColorScheme=0 "
            "--disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows");
  EXPECT_EQ(engine_flags("", false),
            "--disable-background-timer-throttling --disable-renderer-backgrounding "
            "--disable-backgrounding-occluded-windows");
}

}  // namespace
}  // namespace velmora::shell
