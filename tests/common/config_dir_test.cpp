#include "common/config_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(ConfigDir, CreatesMissingParentsOwnerOnlyAtEveryAccess) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path() / "a" / "b");
  auto made = config_dir(app);
  ASSERT_TRUE(made.ok()) << made.error();
  struct stat st {};
  ASSERT_EQ(::stat(made->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(dir.path() / "a");
  EXPECT_TRUE(config_dir(app).ok());
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b"));
}

TEST(ConfigDir, ErrorTexts) {
  test_support::TempDir dir;
  test_support::FakeApp unnamed(dir.path());
  unnamed.set_config_error("brak HOME");
  EXPECT_EQ(config_dir(unnamed).error(), "Nie znam katalogu konfiguracji: brak HOME");

  std::ofstream(dir.path() / "file") << "x";
  test_support::FakeApp blocked(dir.path() / "file" / "sub");
  EXPECT_EQ(config_dir(blocked).error(),
            "Nie moge utworzyc katalogu konfiguracji: Not a directory");
}

}  // namespace
}  // namespace velmora
