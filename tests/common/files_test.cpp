#include "common/files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace velmora {
namespace {

using test_support::TempDir;

TEST(WriteFile, ReplacesContentAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "a.json";
  ASSERT_TRUE(write_file(path, "old").ok());
  ASSERT_TRUE(write_file(path, "new").ok());
  EXPECT_EQ(read_file(path).bytes, "new");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(WriteFile, NewFileTakesTheModeLessUmask) {
  TempDir dir;
  mode_t old = ::umask(0);
  auto written = write_file(dir.path() / "k", "x", 0600);
  ::umask(old);
  ASSERT_TRUE(written.ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / "k").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(WriteFile, FailureGivesTheSystemText) {
  auto written = write_file("/nonexistent-folder/x.json", "x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), "No such file or directory");
}

// A writer killed at any moment leaves either the old bytes or the new ones.
TEST(WriteFile, KilledWriterNeverLeavesATruncatedFile) {
  TempDir dir;
  auto path = dir.path() / "connector.json";
  const std::string old_text(200000, 'o');
  const std::string new_text(200000, 'n');
  ASSERT_TRUE(write_file(path, old_text).ok());
  for (int round = 0; round < 20; ++round) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (;;) (void)write_file(path, (round % 2) ? old_text : new_text);
    }
    ::usleep(2000 + round * 500);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    auto text = read_file(path).bytes;
    EXPECT_TRUE(text == old_text || text == new_text)
        << "round " << round << " size " << text.size();
  }
}

TEST(ReadFile, TellsMissingFromOtherFailures) {
  TempDir dir;
  EXPECT_EQ(read_file(dir.path() / "none").failure, ReadFailure::Missing);
  EXPECT_EQ(read_file(dir.path()).failure, ReadFailure::Other);  // a folder
}

// A FIFO named like a settings file froze the whole program in a blocking read, and a symlink
// led the reader (and the key's mode change) to a file outside the folder.
TEST(ReadSettingsFile, RefusesSymlinksFifosAndFoldersWithoutBlocking) {
  TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "outside", "{}").ok());
  std::filesystem::create_symlink(dir.path() / "outside", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder");
  struct Case {
    const char* name;
    ReadFailure failure;
    std::string error;
  };
  const Case cases[] = {
      {"outside", ReadFailure::None, ""},
      {"none", ReadFailure::Missing, system_error_text(ENOENT)},
      {"link", ReadFailure::Other, "plik jest dowiazaniem symbolicznym"},
      {"fifo", ReadFailure::Other, "to nie jest zwykly plik"},
      {"folder", ReadFailure::Other, "to nie jest zwykly plik"},
  };
  for (const auto& c : cases) {
    auto read = read_settings_file(dir.path() / c.name);
    EXPECT_EQ(read.failure, c.failure) << c.name;
    EXPECT_EQ(read.error, c.error) << c.name;
  }
  EXPECT_EQ(read_settings_file(dir.path() / "outside").bytes, "{}");
}

// The cap holds while reading: a file of many gigabytes (sparse, so it costs no disk) is refused
// after its first bytes past the cap, never read into memory.
TEST(ReadSettingsFile, AFileOverTheCapIsRefusedWhileItIsRead) {
  TempDir dir;
  const auto huge = dir.path() / "huge.json";
  ASSERT_TRUE(write_file(huge, "{}").ok());
  std::filesystem::resize_file(huge, 64ull << 30);
  auto refused = read_settings_file(huge, 1 << 20);
  EXPECT_EQ(refused.failure, ReadFailure::Other);
  EXPECT_EQ(refused.error, "plik jest wiekszy niz 1048576 bajtow");
  EXPECT_TRUE(refused.bytes.empty());

  const auto exact = dir.path() / "exact.json";
  ASSERT_TRUE(write_file(exact, std::string(1 << 20, ' ')).ok());
  EXPECT_TRUE(read_settings_file(exact, 1 << 20).ok());
  EXPECT_FALSE(read_settings_file(exact, (1 << 20) - 1).ok());
  EXPECT_EQ(read_settings_file(exact).bytes.size(), 1u << 20);
}

}  // namespace
}  // namespace velmora
