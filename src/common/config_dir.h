#pragma once

#include <filesystem>

#include "common/app.h"
#include "common/result.h"

namespace velmora {

// The file whose lock a running program holds in the configuration folder: one copy per user.
inline constexpr const char* kInstanceLockFile = "instance.lock";

// The configuration folder, resolved afresh and created with its missing parents (mode 0700) at
// every call. Errors: "Nie znam katalogu konfiguracji: {}", "Nie moge utworzyc katalogu
// konfiguracji: {}".
Result<std::filesystem::path> config_dir(const App& app);

// Creates the folder with its missing parents (mode 0700); answers 0 or the errno that stopped it.
int create_config_folder(const std::filesystem::path& folder);

// $XDG_CONFIG_HOME/<identifier>, else ~/.config/<identifier>; nothing is created.
Result<std::filesystem::path> default_config_base_dir();

}  // namespace velmora
