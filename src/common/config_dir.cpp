/*
 * Finds and creates the per-user configuration folder. config_dir takes the base folder from the
 * App and builds it with create_config_folder, which makes each prefix of the path in turn.
 * default_config_base_dir only computes the path.
 */
#include "common/config_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "build_config.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora {

int create_config_folder(const std::filesystem::path& folder) {
  // Created owner-only: it holds the device key and the pairing.
  std::filesystem::path partial;
  for (const auto& part : folder) {
    partial /= part;
    // EEXIST is accepted for every prefix, even one that is a file; the is_directory check below
    // then answers ENOTDIR.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  }
  std::error_code ec;
  return std::filesystem::is_directory(folder, ec) ? 0 : ENOTDIR;
}

Result<std::filesystem::path> config_dir(const App& app) {
  auto base = app.config_base_dir();
  if (!base) return fail(fill("Nie znam katalogu konfiguracji: {}", base.error()));
  if (int code = create_config_folder(*base)) {
    return fail(fill("Nie moge utworzyc katalogu konfiguracji: {}", system_error_text(code)));
  }
  return *base;
}

Result<std::filesystem::path> default_config_base_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / build::kAppId;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return fail("brak zmiennej HOME");
  return std::filesystem::path(home) / ".config" / build::kAppId;
}

}  // namespace velmora
