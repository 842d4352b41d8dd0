/*
 * Tests app_setup. It builds the tray before anything else, sets the tray status from the stored
 * pairing and shows the main window when unpaired or when no tray is available. It starts two
 * threads and puts the program folder, then its fbclient subfolder, at the front of PATH. SetupRun
 * wires a SetupPlatform of counting lambdas to a FakeApp whose settings live in a temporary
 * folder.
 */
#include "shell/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "cloud/stored.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::shell {
namespace {

// Runs the setup with a fake desktop and records what it started.
struct SetupRun {
  test_support::TempDir dir;
  // Settings are read from this folder, and one test writes a broken connector.json into it
  // directly.
  test_support::FakeApp app{dir.path() / "config"};
  std::filesystem::path exe_dir = dir.path() / "bin";
  int trays_built = 0;
  int threads_started = 0;
  // Read when run builds the platform, so a test must change it before calling run.
  bool tray_available = true;

  // Saving a connector id is what makes the next run count as paired.
  void store_pairing() {
    cloud::Stored stored;
    stored.connector_id = "c-1";
    ASSERT_TRUE(cloud::save_stored(app, stored).ok());
  }

  Result<void> run() {
    // The program folder must exist, since PATH gains only folders that exist.
    std::filesystem::create_directories(exe_dir);
    SetupPlatform platform{
        .executable_path = [this]() -> Result<std::filesystem::path> {
          // PATH gains the folder of this path, which is exe_dir.
          return exe_dir / "vevudizizu-velmora";
        },
        .build_tray = [this]() -> Result<void> {
          ++trays_built;
          return {};
        },
        .tray_available = tray_available,
        .start_thread = [this](std::function<void()>) { ++threads_started; },
    };
    return app_setup(app, platform);
  }
};

TEST(Setup, UnpairedComputerShowsTheMainWindow) {
  SetupRun setup;
  ASSERT_TRUE(setup.run().ok());
  ASSERT_EQ(setup.app.tray_calls().size(), 1u);
  EXPECT_EQ(setup.app.tray_calls()[0].status, TrayStatus::Unpaired);
  EXPECT_EQ(setup.app.tray_calls()[0].organisation, std::nullopt);
  EXPECT_EQ(setup.app.main_window_shows(), 1);
  EXPECT_EQ(setup.trays_built, 1);
  EXPECT_EQ(setup.threads_started, 2);
}

TEST(Setup, PairedComputerStartsHiddenAndOffline) {
  SetupRun setup;
  setup.store_pairing();
  ASSERT_TRUE(setup.run().ok());
  ASSERT_EQ(setup.app.tray_calls().size(), 1u);
  EXPECT_EQ(setup.app.tray_calls()[0].status, TrayStatus::Offline);
  EXPECT_EQ(setup.app.main_window_shows(), 0);
  EXPECT_EQ(setup.threads_started, 2);
}

TEST(Setup, PairedComputerWithoutATrayShowsTheMainWindow) {
  SetupRun setup;
  setup.store_pairing();
  setup.tray_available = false;
  ASSERT_TRUE(setup.run().ok());
  EXPECT_EQ(setup.app.tray_calls()[0].status, TrayStatus::Offline);
  EXPECT_EQ(setup.app.main_window_shows(), 1);
}

TEST(Setup, UnreadableSettingsCountAsUnpaired) {
  SetupRun setup;
  std::filesystem::create_directories(setup.dir.path() / "config");
  // A cut-off JSON object leaves the settings unreadable; setup must still succeed instead of
  // failing on the file.
  std::ofstream(setup.dir.path() / "config" / "connector.json") << "{\"connector_id\": ";
  ASSERT_TRUE(setup.run().ok());
  EXPECT_EQ(setup.app.tray_calls()[0].status, TrayStatus::Unpaired);
  EXPECT_EQ(setup.app.main_window_shows(), 1);
}

TEST(Setup, FailedTrayAbandonsStartUpBeforeAnythingElse) {
  SetupRun setup;
  int threads = 0;
  // The platform's executable_path fails too, yet the returned error is the tray's.
  SetupPlatform platform{
      .executable_path = []() -> Result<std::filesystem::path> { return fail("none"); },
      .build_tray = []() -> Result<void> { return fail("brak zasobnika"); },
      .start_thread = [&](std::function<void()>) { ++threads; },
  };
  auto result = app_setup(setup.app, platform);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "brak zasobnika");
  EXPECT_TRUE(setup.app.tray_calls().empty());
  EXPECT_EQ(setup.app.main_window_shows(), 0);
  EXPECT_EQ(threads, 0);
}

TEST(Setup, SearchPathBeginsWithTheProgramFolderThenItsClientFolder) {
  SetupRun setup;
  std::filesystem::create_directories(setup.exe_dir / "fbclient");
  // The resource folder is the program's folder, so its fbclient is the same one: added once.
  setup.app.set_resource_dir(setup.exe_dir);
  ::setenv("PATH", "/usr/bin:/bin", 1);
  ASSERT_TRUE(setup.run().ok());
  const std::string exe = setup.exe_dir.string();
  // Each folder appears once, even though the resource folder's fbclient names the same folder as
  // the program's.
  EXPECT_EQ(std::string(std::getenv("PATH")), exe + ":" + exe + "/fbclient:/usr/bin:/bin");
}

TEST(Setup, MissingClientFolderAddsOnlyTheProgramFolder) {
  SetupRun setup;
  ::setenv("PATH", "/usr/bin", 1);
  ASSERT_TRUE(setup.run().ok());
  EXPECT_EQ(std::string(std::getenv("PATH")), setup.exe_dir.string() + ":/usr/bin");
}

}  // namespace
}  // namespace velmora::shell
