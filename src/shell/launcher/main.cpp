// The launcher of an installed copy: the menu and autostart entries run it, and an install
// restarts through it. It starts what `current` names and goes back to `previous` when a new
// version fails its first starts (see update/launcher.h). It links no toolkit and no network
// library, so that what it needs is there whatever a version brings.
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/config_dir.h"
#include "update/install_layout.h"
#include "update/launcher.h"
#include "update/persisted.h"

namespace {

// Tests set a short first pause before a failed version is started again.
std::chrono::milliseconds first_restart_pause() {
  using namespace velmora;
  if constexpr (build::kTestBuild) {
    if (const char* given = std::getenv(update::kRestartPauseVariable)) {
      char* end = nullptr;
      const long long ms = std::strtoll(given, &end, 10);
      if (end != given && *end == '\0' && ms >= 0) return std::chrono::milliseconds(ms);
    }
  }
  return update::kFirstRestartPause;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace velmora;
  auto self = update::running_program();
  if (!self) {
    std::cerr << "vevudizizu-velmora: " << self.error() << std::endl;
    return 1;
  }
  const update::InstallLayout layout{self->parent_path()};
  std::optional<std::filesystem::path> state_file;
  if (auto config = default_config_base_dir()) state_file = *config / update::kUpdateStateFile;
  return update::run_launcher(layout, state_file, std::vector<std::string>(argv + 1, argv + argc),
                              first_restart_pause());
}
