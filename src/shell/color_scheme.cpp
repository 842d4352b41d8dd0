/*
 * Decides whether the desktop prefers dark and builds the web engine's flags. prefers_dark takes
 * the portal's answer over the GTK theme name, which gtk_theme_name reads from $GTK_THEME or the
 * GTK 3 settings.ini; engine_flags appends dark-mode and no-throttling flags to the existing ones.
 */
#include "shell/color_scheme.h"

#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "common/text.h"

namespace velmora::shell {

bool prefers_dark(std::optional<uint32_t> portal_scheme, std::string_view gtk_theme) {
  // Any portal answer wins, even 0 or 2, so a theme named "Adwaita-dark" counts only when the
  // portal did not answer.
  if (portal_scheme) return *portal_scheme == 1;
  const std::string name = ascii_lower(trim_ascii(gtk_theme));
  // The name is trimmed and lowered first, so " Adwaita-Dark " becomes "adwaita-dark" and counts
  // as dark.
  return name.ends_with("-dark") || name.ends_with(":dark");
}

namespace {

std::string theme_from_settings_ini(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text.ok()) return {};
  std::string_view rest = text.bytes;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = trim_ascii(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos || trim_ascii(line.substr(0, eq)) != "gtk-theme-name")
      continue;
    return std::string(trim_ascii(line.substr(eq + 1)));
  }
  return {};
}

}  // namespace

std::string gtk_theme_name() {
  if (const char* env = std::getenv("GTK_THEME"); env && *env) return env;
  std::filesystem::path base;
  // XDG_CONFIG_HOME counts only when it is absolute; a relative value falls back to $HOME/.config.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return theme_from_settings_ini(base / "gtk-3.0" / "settings.ini");
}

std::string engine_flags(std::string_view existing, bool dark) {
  std::string flags(trim_ascii(existing));
  auto add = [&](std::string_view flag) {
    if (!flags.empty()) flags += ' ';
    flags += flag;
  };
  if (dark) add("--force-dark-mode --blink-settings=preferredColorScheme=0");
  add("--disable-background-timer-throttling --disable-renderer-backgrounding");
  add("--disable-backgrounding-occluded-windows");
  return flags;
}

}  // namespace velmora::shell
