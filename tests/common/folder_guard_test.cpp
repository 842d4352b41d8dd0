#include "common/folder_guard.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velmora {
namespace {

TEST(FolderGuard, holds_a_folder_by_any_of_its_names_until_dropped) {
  test_support::TempDir dir;
  auto folder = dir.path() / "bundle";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directory_symlink(folder, dir.path() / "link");
  {
    auto claim = claim_folder(folder);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim_folder(folder));
    EXPECT_FALSE(claim_folder(dir.path() / "." / "bundle" / ""));
    EXPECT_FALSE(claim_folder(dir.path() / "link"));
    EXPECT_TRUE(claim_folder(dir.path()));  // another folder
  }
  EXPECT_TRUE(claim_folder(folder));
}

}  // namespace
}  // namespace velmora
