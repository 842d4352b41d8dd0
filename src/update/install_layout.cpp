/*
 * Builds the paths of an install layout and moves its links. point_link swaps a link by renaming a
 * fresh one over it. linked_version reads which version a link names. locate_install_layout walks
 * up from the running program's resolved path and accepts it only in the versions/<version>/bin
 * shape, with current as a link.
 */
#include "update/install_layout.h"

#include <system_error>

#include "build_config.h"
#include "common/text.h"

namespace velmora::update {

namespace fs = std::filesystem;

fs::path InstallLayout::launcher() const {
  return root / (std::string(build::kProgramName) + "-launcher");
}

fs::path program_in(const fs::path& app_folder) { return app_folder / "bin" / build::kProgramName; }

std::optional<std::string> linked_version(const fs::path& link) {
  std::error_code error;
  const fs::path target = fs::read_symlink(link, error);
  // Only a relative target directly under "versions" counts; an absolute path or "versions/a/b"
  // gives nothing.
  if (error || target.parent_path() != "versions") return std::nullopt;
  return target.filename().string();
}

Result<void> point_link(const fs::path& link, const fs::path& target) {
  fs::path fresh = link;
  fresh += ".new";
  std::error_code error;
  // A .new link left by an interrupted attempt is removed first, because create_symlink fails on a
  // name that exists.
  fs::remove(fresh, error);
  fs::create_symlink(target, fresh, error);
  // The rename replaces the old link in one step, so a reader sees either the old target or the
  // new one.
  if (!error) fs::rename(fresh, link, error);
  if (error) {
    // The failure's own text: the clean-up must not overwrite it.
    std::error_code ignored;
    fs::remove(fresh, ignored);
    return fail(fill("Nie mogę przestawić {}: {}", link.string(), error.message()));
  }
  return {};
}

Result<InstallLayout> locate_install_layout(const fs::path& program) {
  // <root>/versions/<version>/bin/<program>, with <root>/current a link into versions/.
  const fs::path bin = program.parent_path();
  const fs::path version = bin.parent_path();
  const fs::path versions = version.parent_path();
  // Example: /opt/x/versions/0.3.1/bin/<program> gives the root /opt/x.
  InstallLayout layout{versions.parent_path()};
  std::error_code error;
  // symlink_status looks at current itself, so a link whose target is gone still fits.
  const bool fits = program.filename() == build::kProgramName && bin.filename() == "bin" &&
                    versions.filename() == "versions" && !layout.root.empty() &&
                    fs::is_symlink(fs::symlink_status(layout.current(), error));
  if (!fits) {
    return fail(
        fill("Ta kopia programu ({}) nie jest zainstalowana w folderze aktualizacji, więc nie może "
             "sama się zaktualizować. Zainstaluj nową wersję ręcznie.",
             program.string()));
  }
  return layout;
}

Result<fs::path> running_program() {
  std::error_code error;
  auto program = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(fill("Nie wiem, gdzie leży ten program: {}", error.message()));
  return program;
}

Result<InstallLayout> locate_running_install() {
  auto program = VV_TRY(running_program());
  return locate_install_layout(program);
}

}  // namespace velmora::update
