/*
 * Tests two things. Pruning the versions folder keeps exactly the versions that the current and
 * previous links point at. Confirming a start records the running build version and leaves the
 * other persisted fields as they were.
 */
#include "update/confirm_start.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "build_config.h"
#include "update/persisted.h"
#include "update_fixture.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> folders(const fs::path& dir) {
  std::vector<std::string> out;
  // Directory iteration order is unspecified, so the names are sorted before they are compared.
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RemoveOldVersions, KeepsOnlyWhatCurrentAndPreviousName) {
  test_support::TempDir dir;
  const InstallLayout layout{dir.path()};
  for (const char* v : {"0.1.0", "0.2.0", "0.3.0", "0.3.1", "0.4.0"}) {
    fs::create_directories(layout.versions() / v / "bin");
  }
  // The link targets are relative, so they resolve from the folder that holds the links.
  fs::create_symlink("versions/0.4.0", layout.current());
  fs::create_symlink("versions/0.3.0", layout.previous());
  ASSERT_TRUE(remove_old_versions(layout).ok());
  EXPECT_THAT(folders(layout.versions()), testing::ElementsAre("0.3.0", "0.4.0"));

  // Without previous (the launcher went back from it), only current stays.
  fs::remove(layout.previous());
  ASSERT_TRUE(remove_old_versions(layout).ok());
  EXPECT_THAT(folders(layout.versions()), testing::ElementsAre("0.4.0"));
}

TEST_F(UpdateTest, AConfirmedStartIsRecordedOnceBesideTheOtherFields) {
  change_persisted(app_, [](Persisted& p) {
    p.last_success_ms = 7;
    // The launcher gave up on 0.3.1 and came back to the running build; confirming must not clear
    // that record.
    p.given_up = GivenUp{"0.3.1", build::kVersion, "sygnał 11"};
    return true;
  });
  confirm_start(app_);
  const auto state = load_persisted(app_);
  EXPECT_EQ(state.confirmed, build::kVersion);
  EXPECT_EQ(state.last_success_ms, 7);
  // Still given up: the launcher came back to this version from it.
  ASSERT_TRUE(state.given_up);
  EXPECT_EQ(state.given_up->version, "0.3.1");
}

}  // namespace
}  // namespace velmora::update
