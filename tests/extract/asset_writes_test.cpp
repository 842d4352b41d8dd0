#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "common/text.h"
#include "extract/asset_files.h"
#include "pass_runner.h"
#include "support/temp_dir.h"

// This test program stands in for the C library's fsync and fdatasync to count the flushes of
// files under a watched folder; every call still goes on to the real function.
namespace {

std::mutex watch_mutex;
std::filesystem::path watched;  // under watch_mutex
int flushes = 0;                // under watch_mutex

void note_flush(int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink(velmora::fill("/proc/self/fd/{}", fd), ec);
  std::lock_guard lock(watch_mutex);
  if (ec || watched.empty()) return;
  auto [end, _] = std::mismatch(watched.begin(), watched.end(), target.begin(), target.end());
  if (end == watched.end()) ++flushes;
}

template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  note_flush(fd);
  static auto next = real<int (*)(int)>("fsync");
  return next(fd);
}

extern "C" int fdatasync(int fd) {
  note_flush(fd);
  static auto next = real<int (*)(int)>("fdatasync");
  return next(fd);
}

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using test_support::fixture;
using test_support::PassRunner;
using velmora::test_support::read_fixture;
using velmora::test_support::TempDir;

// Counts the flushes under a folder while it lives.
class FlushWatch {
 public:
  explicit FlushWatch(const fs::path& folder) {
    std::lock_guard lock(watch_mutex);
    watched = fs::canonical(folder);
    flushes = 0;
  }
  ~FlushWatch() {
    std::lock_guard lock(watch_mutex);
    watched.clear();
  }
  int count() const {
    std::lock_guard lock(watch_mutex);
    return flushes;
  }
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Photos and document copies go into place by a rename, without a flush to the disk each: the
// NDJSON files beside them are not flushed either, and the next run makes the bundle again.
TEST(AssetWrites, PhotosAndDocumentsAreRenamedIntoPlaceWithoutFlushes) {
  TempDir sources;
  std::ofstream(sources.path() / "Scan.PDF") << "pdf bytes";
  PassRunner runner(fixture("legacy_schema.sql") +
                    "INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('12', x'FFD8FF0001');\n" +
                    fill("INSERT INTO DOCUMENT (AUTONR, PATH) VALUES (42, '{}/Scan.PDF');\n",
                         sources.path().string()));
  fs::create_directories(runner.out() / "assets" / "animals");
  std::ofstream(runner.out() / "assets" / "animals" / "12.jpg") << "an older photo";

  FlushWatch watch(runner.out());
  PassOptions photos;
  photos.include_photos = true;
  auto animals = runner.run(kAnimalsPass, photos);
  ASSERT_TRUE(animals.ok()) << animals.error();
  PassOptions documents;
  documents.include_attachments = true;
  auto attachments = runner.run(kAttachmentsPass, documents);
  ASSERT_TRUE(attachments.ok()) << attachments.error();

  EXPECT_EQ(watch.count(), 0);
  EXPECT_EQ(read_fixture(runner.out() / "assets" / "animals" / "12.jpg"),
            std::string("\xFF\xD8\xFF\x00\x01", 5));
  EXPECT_EQ(read_fixture(runner.out() / "assets" / "documents" / "42.pdf"), "pdf bytes");
  // Nothing is left beside them.
  EXPECT_EQ(names_in(runner.out() / "assets" / "animals"), std::vector<std::string>{"12.jpg"});
  EXPECT_EQ(names_in(runner.out() / "assets" / "documents"), std::vector<std::string>{"42.pdf"});
}

// A write that stops half way leaves the whole file of that name as it was.
TEST(AssetWrites, AWriteThatFailsHalfWayLeavesTheWholeOldFile) {
  TempDir out;
  HookContext ctx;
  ctx.output_dir = out.path();
  auto first = write_asset(ctx, "assets/documents", "7", "pdf", bytes_content("the whole file"));
  ASSERT_TRUE(first.ok()) << first.error();
  ctx.used_names.clear();  // a later run of the same bundle
  auto half = write_asset(ctx, "assets/documents", "7", "pdf", [](int fd) -> Result<void> {
    if (!write_all(fd, "the fi")) return fail(system_error_text(errno));
    return fail("Input/output error");
  });
  ASSERT_FALSE(half.ok());
  EXPECT_EQ(half.error(), "Input/output error");
  EXPECT_EQ(read_fixture(out.path() / "assets" / "documents" / "7.pdf"), "the whole file");
  EXPECT_EQ(names_in(out.path() / "assets" / "documents"), std::vector<std::string>{"7.pdf"});
}

}  // namespace
}  // namespace velmora::extract
