#include "update/confirm_start.h"

#include <system_error>

#include "common/text.h"
#include "update/persisted.h"

namespace velmora::update {

namespace fs = std::filesystem;

Result<void> remove_old_versions(const InstallLayout& layout) {
  const auto current = linked_version(layout.current());
  const auto previous = linked_version(layout.previous());
  std::error_code error;
  fs::directory_iterator it(layout.versions(), error);
  if (error)
    return fail(fill("Nie mogę przejrzeć {}: {}", layout.versions().string(), error.message()));
  Result<void> outcome;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name == current || name == previous) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    if (removed && outcome.ok()) {
      outcome = fail(fill("Nie mogę usunąć {}: {}", it->path().string(), removed.message()));
    }
  }
  if (error && outcome.ok()) {
    outcome = fail(fill("Nie mogę przejrzeć {}: {}", layout.versions().string(), error.message()));
  }
  return outcome;
}

void confirm_start(App& app) {
  record_confirmed_start(app);
  auto program = running_program();
  if (!program) return;
  auto layout = locate_install_layout(*program);
  // A copy started by hand from another version's folder keeps every folder: one may be its own.
  const std::string running = program->parent_path().parent_path().filename().string();
  if (!layout || linked_version(layout->current()) != running) return;
  // Nothing is lost when this fails: the folders are tried again after the next start.
  (void)remove_old_versions(*layout);
}

}  // namespace velmora::update
