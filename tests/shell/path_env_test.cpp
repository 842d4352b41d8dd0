/*
 * Tests path_with_folder_first, which returns the new PATH text or nothing, and prepend_to_path,
 * which applies it to the process environment. A piece matches the folder only when the two are
 * equal as a whole after folding ASCII letters. A trailing slash, a leading space or a longer name
 * is a different piece, and empty pieces are kept. The environment changes only for a folder that
 * exists.
 */
#include "shell/path_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

TEST(PrependToPath, ComparesWholePiecesIgnoringAsciiCase) {
  struct Case {
    const char* old_path;
    const char* folder;
    char separator;
    std::optional<std::string> expected;  // nothing: PATH stays as it is
  };
  const Case cases[] = {
      {"/usr/bin:/bin", "/opt/app", ':', "/opt/app:/usr/bin:/bin"},
      {"/usr/bin:/OPT/App:/bin", "/opt/app", ':', std::nullopt},
      {"/opt/app", "/opt/app", ':', std::nullopt},
      {"/usr/bin:/opt/app/", "/opt/app", ':', "/opt/app:/usr/bin:/opt/app/"},
      {"/usr/bin: /opt/app", "/opt/app", ':', "/opt/app:/usr/bin: /opt/app"},
      {"/opt/app2:/x/opt/app", "/opt/app", ':', "/opt/app:/opt/app2:/x/opt/app"},
      {"", "/opt/app", ':', "/opt/app:"},
      {"::", "/opt/app", ':', "/opt/app:::"},
      // The same rules with the other system's separator.
      {"C:\\Windows;C:\\app", "C:\\APP", ';', std::nullopt},
      {"C:\\Windows;C:\\app\\", "C:\\app", ';', "C:\\app;C:\\Windows;C:\\app\\"},
      {"", "C:\\app", ';', "C:\\app;"},
      // Only ASCII letters fold: "Ł" and "ł" differ.
      {"/opt/Łąka", "/opt/łąka", ':', "/opt/łąka:/opt/Łąka"},
  };
  // The streamed text names the failing case, since all cases share one expectation.
  for (const auto& c : cases) {
    EXPECT_EQ(path_with_folder_first(c.old_path, c.folder, c.separator), c.expected)
        << c.old_path << " + " << c.folder;
  }
}

TEST(PrependToPath, ChangesTheEnvironmentOnlyForAnExistingFolder) {
  test_support::TempDir dir;
  const std::string folder = dir.path().string();

  ::setenv("PATH", "/usr/bin", 1);
  prepend_to_path(dir.path() / "missing");
  EXPECT_STREQ(std::getenv("PATH"), "/usr/bin");

  prepend_to_path(dir.path());
  EXPECT_EQ(std::string(std::getenv("PATH")), folder + ":/usr/bin");
  // The folder is now a whole piece of PATH, so the second call leaves it unchanged.
  prepend_to_path(dir.path());
  EXPECT_EQ(std::string(std::getenv("PATH")), folder + ":/usr/bin");

  ::unsetenv("PATH");
  // An unset PATH gives the folder plus a separator, as the empty-string case above does.
  prepend_to_path(dir.path());
  EXPECT_EQ(std::string(std::getenv("PATH")), folder + ":");

  ::setenv("PATH", "/usr/bin:\xff\xfe", 1);
  // A PATH holding these raw bytes is replaced as if it were empty, not kept after the folder.
  prepend_to_path(dir.path());
  EXPECT_EQ(std::string(std::getenv("PATH")), folder + ":");
}

}  // namespace
}  // namespace velmora::shell
