/*
 * Tests upload.json in a bundle folder. It checks the exact pretty bytes written and the values
 * read back, that any malformed content reads as an empty state, and that the file is not read
 * through a symbolic link.
 */
#include "cloud/upload_state.h"

#include <gtest/gtest.h>

#include "common/files.h"
#include "support/temp_dir.h"

namespace velmora::cloud {
namespace {

TEST(UploadState, is_written_pretty_in_its_key_order_and_read_back) {
  test_support::TempDir dir;
  UploadState state{.external_id = "0f" + std::string(30, 'a'),
                    .done = {{"lookup", 3}, {"customer", 1}},
                    .extracted_at = "2026-12-16T10:00:00Z"};
  save_upload_state(dir.path(), state);
  // The done map is written with its keys sorted, customer before lookup, whatever order it was
  // built in. A missing package_id is written as null.
  EXPECT_EQ(read_file(dir.path() / "upload.json").bytes,
            "{\n  \"external_id\": \"0faaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\",\n  \"package_id\": null,\n"
            "  \"done\": {\n    \"customer\": 1,\n    \"lookup\": 3\n  },\n"
            "  \"extracted_at\": \"2026-12-16T10:00:00Z\"\n}");
  auto back = load_upload_state(dir.path());
  EXPECT_EQ(back.external_id, state.external_id);
  EXPECT_EQ(back.package_id, std::nullopt);
  EXPECT_EQ(back.done, state.done);
  EXPECT_EQ(back.extracted_at, state.extracted_at);
}

TEST(UploadState, anything_malformed_reads_as_no_file) {
  // Each text fails in a different way: empty, null, not an object, a wrong type, a fractional
  // count, a count of 2^64 - 1, and a duplicate key.
  const char* texts[] = {
      "",
      "null",
      "[]",
      R"({"external_id": 5})",
      R"({"done": {"customer": 1.5}})",
      R"({"done": {"customer": 18446744073709551615}})",
      R"({"package_id": "a", "package_id": "b"})",
  };
  test_support::TempDir dir;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(write_file(dir.path() / "upload.json", text).ok());
    auto state = load_upload_state(dir.path());
    EXPECT_TRUE(state.external_id.empty());
    EXPECT_TRUE(state.done.empty());
    EXPECT_FALSE(state.package_id);
  }
  // Keys may be missing, and others are ignored.
  ASSERT_TRUE(write_file(dir.path() / "upload.json", R"({"done":{"visit":2},"x":[1]})").ok());
  // Missing keys take their defaults, and the unknown key x is ignored.
  EXPECT_EQ(load_upload_state(dir.path()).done.at("visit"), 2);
}

TEST(UploadState, is_not_read_through_a_link) {
  test_support::TempDir dir;
  ASSERT_TRUE(write_file(dir.path() / "elsewhere.json", R"({"external_id":"ab"})").ok());
  // The link points at a valid state file, yet the read still gives an empty external_id.
  std::filesystem::create_symlink(dir.path() / "elsewhere.json", dir.path() / "upload.json");
  EXPECT_TRUE(load_upload_state(dir.path()).external_id.empty());
}

}  // namespace
}  // namespace velmora::cloud
