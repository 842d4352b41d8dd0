/*
 * Tests the attachments pass, which copies document files into the bundle. It covers how an
 * extension is taken from a stored path, which source files are copied and under which names, and
 * how a failure ends the pass. Each test builds a database with DOCUMENT rows through insert() and
 * runs the pass through PassRunner. It then reads the raw file_asset and source_path members from
 * each output line with assets().
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "bundle_support.h"
#include "common/text.h"
#include "extract/document_files.h"
#include "pass_runner.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using test_support::fixture;
using test_support::lines_of;
using test_support::PassRunner;
using velmora::test_support::read_fixture;
using velmora::test_support::TempDir;

TEST(DocumentNames, AttachmentExtensions) {
  // The extension is the part after the last dot of the last path segment, and both slash kinds
  // count as separators. ASCII letters are lower-cased, while 'Ż' keeps its case. No dot, a
  // trailing dot or an empty name gives bin; a leading-dot name such as .profile gives what
  // follows the dot.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"C:\\Docs\\Scan.PDF", "pdf"},
      {"/docs/scan.old.GZ", "gz"},
      {"C:\\Dane.old\\skan", "bin"},
      {"skan.", "bin"},
      {"C:\\Dane\\", "bin"},
      {"/home/.profile", "profile"},
      {"C:/docs\\x.JPG", "jpg"},
      {"", "bin"},
      {"a.Ż", "Ż"},
      {"x.tar~", "tar~"},
  };
  for (auto [path, ext] : cases) EXPECT_EQ(attachment_extension(path), ext) << path;
}

// Builds one DOCUMENT insert. An empty path or local path is written as SQL NULL, and any other
// value is quoted exactly as given.
std::string insert(int id, std::string_view path, std::string_view local = {}) {
  auto quoted = [](std::string_view v) {
    return v.empty() ? std::string("NULL") : fill("'{}'", v);
  };
  return fill("INSERT INTO DOCUMENT (AUTONR, PATH, LOCAL_PATH) VALUES ({}, {}, {});\n", id,
              quoted(path), quoted(local));
}

// The copies and the file_asset / source_path pairs of every line.
class DocumentCopies : public testing::Test {
 protected:
  // Prepares one source for each case: readable files, a key file inside the program's config
  // folder with a symlink to it from the sources, and a FIFO. The test can then check which of
  // them are copied and which are refused.
  void SetUp() override {
    src_ = sources_.path();
    std::ofstream(src_ / "Scan.PDF") << "pdf bytes";
    std::ofstream(src_ / "local.TXT") << "local bytes";
    std::ofstream(src_ / "odd.p~f") << "odd bytes";
    std::ofstream(src_ / "second.pdf") << "second bytes";
    fs::create_directories(config_.path() / "app");
    std::ofstream(config_.path() / "app" / "device.key") << "secret";
    fs::create_symlink(config_.path() / "app" / "device.key", src_ / "link.key");
    ASSERT_EQ(::mkfifo((src_ / "pipe.pdf").c_str(), 0600), 0);
  }
  // Takes the raw JSON text of each member by finding '"key":' and reading up to the next comma or
  // brace. Strings therefore keep their quotes, and null stays null.
  std::vector<std::pair<std::string, std::string>> assets(const std::string& file) {
    std::vector<std::pair<std::string, std::string>> out;
    auto member = [](const std::string& line, std::string_view key) {
      auto at = line.find(fill("\"{}\":", key));
      // key.size() + 3 skips the two quotes and the colon around the key.
      auto value = line.substr(at + key.size() + 3);
      return value.substr(0, value.find_first_of(",}"));
    };
    for (const auto& line : lines_of(file)) {
      out.emplace_back(member(line, "file_asset"), member(line, "source_path"));
    }
    return out;
  }

  TempDir sources_, config_;
  fs::path src_;
};

TEST_F(DocumentCopies, OnlyReadableFilesOutsideTheProgramFolderAreCopied) {
  std::string s = src_.string();
  // Row 43 has a blank PATH, so its trimmed LOCAL_PATH is used. Row 44 names a missing file, and
  // its LOCAL_PATH does not rescue it. Rows 45 to 49 are a folder, a FIFO, a relative name, a file
  // under the config folder and a symlink to that file; none of them is copied. Id 42 appears
  // twice.
  PassRunner runner(
      fixture("legacy_schema.sql") + insert(42, s + "/Scan.PDF") +
      insert(43, "  ", " " + s + "/local.TXT ") + insert(44, s + "/missing.pdf", s + "/local.TXT") +
      insert(45, s) + insert(46, s + "/pipe.pdf") + insert(47, "Scan.PDF") +
      insert(48, (config_.path() / "app" / "device.key").string()) + insert(49, s + "/link.key") +
      insert(50, s + "/odd.p~f") + insert(42, s + "/second.pdf") + insert(51, {}, {}));
  PassOptions options;
  options.include_attachments = true;
  options.config_dir = config_.path() / "app";
  auto r = runner.run(kAttachmentsPass, options);
  ASSERT_TRUE(r.ok()) << r.error();
  // All 11 rows give a line, whether or not their file was copied.
  EXPECT_EQ(r->count, 11u);
  // Expected source_path values are JSON strings, hence the quotes added around them.
  auto in = [&](const char* name) { return fill("\"{}/{}\"", s, name); };
  using Pair = std::pair<std::string, std::string>;
  // The second row with id 42 is stored as 42_2. odd.p~f arrives as 50.bin, and the last row gives
  // null for both members.
  EXPECT_EQ(assets(runner.file()),
            (std::vector<Pair>{
                {"\"assets/documents/42.pdf\"", in("Scan.PDF")},
                {"\"assets/documents/43.txt\"", in("local.TXT")},
                {"null", in("missing.pdf")},
                {"null", fill("\"{}\"", s)},
                {"null", in("pipe.pdf")},
                {"null", "\"Scan.PDF\""},
                {"null", fill("\"{}\"", (config_.path() / "app" / "device.key").string())},
                {"null", in("link.key")},
                {"\"assets/documents/50.bin\"", in("odd.p~f")},
                {"\"assets/documents/42_2.pdf\"", in("second.pdf")},
                {"null", "null"},
            }));
  fs::path dir = runner.out() / "assets" / "documents";
  EXPECT_EQ(read_fixture(dir / "42.pdf"), "pdf bytes");
  EXPECT_EQ(read_fixture(dir / "43.txt"), "local bytes");
  EXPECT_EQ(read_fixture(dir / "50.bin"), "odd bytes");
  EXPECT_EQ(read_fixture(dir / "42_2.pdf"), "second bytes");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Only the four copies exist in the documents folder; the refused sources left nothing behind.
  EXPECT_EQ(names, (std::vector<std::string>{"42.pdf", "42_2.pdf", "43.txt", "50.bin"}));
  // The source file is read and left in place, not moved.
  EXPECT_EQ(read_fixture(src_ / "Scan.PDF"), "pdf bytes");
}

// A document larger than one step of the copy, and one the kernel cannot copy in place (a file of
// another file system that gives its size as 0), both arrive whole.
TEST_F(DocumentCopies, LargeDocumentsAndOnesTheKernelWillNotCopyArriveWhole) {
  std::string large;
  // Numbers joined by ';' until the text is 3 MiB plus 7 bytes, so the size does not land on a
  // round boundary.
  for (int i = 0; large.size() < (std::size_t{3} << 20) + 7; ++i) large += fill("{};", i);
  std::ofstream(src_ / "large.pdf", std::ios::binary) << large;
  PassRunner runner(fixture("legacy_schema.sql") + insert(42, src_.string() + "/large.pdf") +
                    insert(43, "/proc/version"));
  PassOptions options;
  options.include_attachments = true;
  auto r = runner.run(kAttachmentsPass, options);
  ASSERT_TRUE(r.ok()) << r.error();
  fs::path dir = runner.out() / "assets" / "documents";
  EXPECT_TRUE(read_fixture(dir / "42.pdf") == large);
  std::string version = read_fixture("/proc/version");
  // An empty version file would make the comparison below prove nothing.
  ASSERT_FALSE(version.empty());
  EXPECT_EQ(read_fixture(dir / "43.bin"), version);
}

TEST_F(DocumentCopies, SwitchedOffTheFilesAreNotLookedAt) {
  PassRunner runner(fixture("legacy_schema.sql") + insert(42, src_.string() + "/Scan.PDF"));
  // Without options, include_attachments is off: file_asset is null and no assets folder is
  // created.
  auto r = runner.run(kAttachmentsPass);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(assets(runner.file())[0].first, "null");
  EXPECT_FALSE(fs::exists(runner.out() / "assets"));
}

TEST_F(DocumentCopies, AFolderThatCannotBeMadeEndsThePass) {
  PassRunner runner(fixture("legacy_schema.sql") + insert(41, {}) +
                    insert(42, src_.string() + "/Scan.PDF") + insert(43, {}));
  fs::create_directories(runner.out() / "assets");
  // A plain file sitting where the documents folder must go makes folder creation fail, and that
  // error's text ends the pass.
  std::ofstream(runner.out() / "assets" / "documents") << "a file";
  PassOptions options;
  options.include_attachments = true;
  auto r = runner.run(kAttachmentsPass, options);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Not a directory");
  // Only row 41's line, written before any copy was needed, remains in the output.
  EXPECT_EQ(lines_of(runner.file()).size(), 1u);
}

}  // namespace
}  // namespace velmora::extract
