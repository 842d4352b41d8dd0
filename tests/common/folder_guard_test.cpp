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
    auto claim = claim_folder(folder, FolderUse::Upload);
    ASSERT_TRUE(claim);
    EXPECT_FALSE(claim_folder(folder, FolderUse::Upload));
    EXPECT_FALSE(claim_folder(dir.path() / "." / "bundle" / "", FolderUse::Upload));
    EXPECT_FALSE(claim_folder(dir.path() / "link", FolderUse::Upload));
    EXPECT_TRUE(claim_folder(dir.path(), FolderUse::Upload));  // another folder
  }
  EXPECT_TRUE(claim_folder(folder, FolderUse::Upload));
}

// A folder held by an extraction answered an upload with the upload's own text ("is being sent").
TEST(FolderGuard, a_refusal_names_what_holds_the_folder) {
  test_support::TempDir dir;
  struct Case {
    FolderUse holder;
    FolderUse asker;
    const char* text;
  };
  const Case cases[] = {
      {FolderUse::Extraction, FolderUse::Upload, kFolderExtractingText},
      {FolderUse::Extraction, FolderUse::Extraction, kFolderExtractingText},
      {FolderUse::Upload, FolderUse::Extraction, kFolderSendingText},
      {FolderUse::Upload, FolderUse::Upload, kFolderSendingText},
  };
  for (const auto& c : cases) {
    auto held = claim_folder(dir.path(), c.holder);
    ASSERT_TRUE(held.ok());
    auto refused = claim_folder(dir.path(), c.asker);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), c.text);
  }
}

}  // namespace
}  // namespace velmora
