#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// The desktop's colour preference: the portal's "color-scheme" (1 prefers dark, 2 prefers
// light) when the portal answered, else whether the GTK theme's name ends in "-dark" (or names
// the ":dark" variant, as GTK_THEME may).
bool prefers_dark(std::optional<uint32_t> portal_scheme, std::string_view gtk_theme);

// The GTK theme's name: $GTK_THEME, else gtk-theme-name of
// $XDG_CONFIG_HOME/gtk-3.0/settings.ini; empty when neither says.
std::string gtk_theme_name();

// The engine's flags: the existing ones, then the colour preference and no throttling of
// timers in hidden windows (the pairing poll runs while the main window is hidden).
std::string engine_flags(std::string_view existing, bool dark);

}  // namespace velmora::shell
