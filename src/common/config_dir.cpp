#include "common/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora {

Result<std::filesystem::path> config_dir(const App& app) {
  auto base = app.config_base_dir();
  if (!base) return fail(fill("Nie znam katalogu konfiguracji: {}", base.error()));
  // Created owner-only: it holds the device key and the pairing.
  std::filesystem::path partial;
  for (const auto& part : *base) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(fill("Nie moge utworzyc katalogu konfiguracji: {}", system_error_text(errno)));
    }
  }
  std::error_code ec;
  if (!std::filesystem::is_directory(*base, ec)) {
    return fail(fill("Nie moge utworzyc katalogu konfiguracji: {}", system_error_text(ENOTDIR)));
  }
  return *base;
}

Result<std::filesystem::path> default_config_base_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / build::kAppId;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("brak zmiennej HOME");
  return std::filesystem::path(home) / ".config" / build::kAppId;
}

}  // namespace velmora
