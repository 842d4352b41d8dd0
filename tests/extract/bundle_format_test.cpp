/*
 * Tests the text formats of the extract bundle: JSON string escaping, timestamp trimming and
 * normalising, the rule for keeping the largest mark, UTC formatting of the extraction time, the
 * manifest's sorted pretty layout, and NdjsonWriter's buffering and error texts. Most checks are
 * table-driven; the writer test steps one file through growing writes and checks its size on disk
 * after each write.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "bundle_support.h"
#include "extract/bundle_text.h"
#include "extract/extraction_run.h"
#include "extract/ndjson_writer.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

using OptText = std::optional<std::string>;
using velmora::test_support::read_fixture;
using velmora::test_support::TempDir;

TEST(BundleFormat, JsonStringsEscapeOnlyWhatTheFormatSays) {
  std::string out;
  // Quote, backslash and control characters below 0x20 are escaped, using short forms where JSON
  // has them; 0x7f, the slash and multibyte UTF-8 pass through unchanged.
  append_json_string(out, "a\"b\\c\td\ne\rf\bg\fh\x01i\x1fj\x7f/zł€");
  EXPECT_EQ(out, R"("a\"b\\c\td\ne\rf\bg\fh\u0001i\u001fj)"
                 "\x7f"
                 R"(/zł€")");
}

TEST(BundleFormat, TimestampsAndMarks) {
  struct Case {
    OptText in;
    OptText mark;
    OptText normalized;
  };
  // Fractions after the seconds are cut and outer blanks trimmed. Only the first space becomes T
  // in the normalized form ("a b c" gives "aTb c"). ".5" gives an empty string, while empty or
  // blank-only input, including a no-break space, gives std::nullopt.
  const Case cases[] = {
      {"2024-03-05 14:22:01.1230", "2024-03-05 14:22:01", "2024-03-05T14:22:01"},
      {"2024-03-05 14:22:01", "2024-03-05 14:22:01", "2024-03-05T14:22:01"},
      {"  2024-03-05 14:22:01  ", "2024-03-05 14:22:01", "2024-03-05T14:22:01"},
      {"2024-03-05", "2024-03-05", "2024-03-05"},
      {"a b c", "a b c", "aTb c"},
      {".5", "", ""},
      {"\u00A0", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(truncate_timestamp(c.in), c.mark) << c.in.value_or("<none>");
    EXPECT_EQ(normalize_timestamp(c.in), c.normalized) << c.in.value_or("<none>");
  }

  struct Keep {
    OptText current;
    OptText candidate;
    OptText kept;
  };
  // A larger candidate replaces the current mark, and a missing candidate leaves it alone. A
  // missing current takes even an empty candidate. Compared as strings, a bare date is a prefix
  // and so loses to the same day with a time.
  const Keep keeps[] = {
      {"2024-03-05 14:22:01", "2024-03-05 14:22:00", "2024-03-05 14:22:01"},
      {"2024-03-05 14:22:01", "2024-03-05 14:22:02", "2024-03-05 14:22:02"},
      {"2024-03-05 14:22:01", std::nullopt, "2024-03-05 14:22:01"},
      {std::nullopt, "", ""},
      {"2024-03-05", "2024-03-05 00:00:00", "2024-03-05 00:00:00"},
  };
  for (const auto& k : keeps) {
    OptText current = k.current;
    keep_max_mark(current, k.candidate);
    EXPECT_EQ(current, k.kept);
  }
}

TEST(BundleFormat, ExtractedAtOfTheSystemClock) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // Seconds since the epoch; negative input is held at the epoch, and the two leap days check the
  // calendar arithmetic.
  const Case cases[] = {
      {1709251199, "2024-02-29T23:59:59Z"}, {946684800, "2000-01-01T00:00:00Z"},
      {-5, "1970-01-01T00:00:00Z"},         {0, "1970-01-01T00:00:00Z"},
      {4102444800, "2100-01-01T00:00:00Z"}, {951782400, "2000-02-29T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_extracted_at(c.seconds), c.text) << c.seconds;
}

TEST(BundleFormat, ManifestIsPrettyWithSortedMembers) {
  Json counts = {{"customers", 3}, {"lookups", 0}};
  Json marks = {{"customers", "2024-03-05 14:22:01"}, {"visits", nullptr}};
  // The time is given in milliseconds: 1709251199999 ms yields second 1709251199, so the leftover
  // 999 ms are dropped.
  EXPECT_EQ(to_pretty(build_manifest("full", 1709251199999, counts, marks)),
            "{\n"
            "  \"counts\": {\n"
            "    \"customers\": 3,\n"
            "    \"lookups\": 0\n"
            "  },\n"
            "  \"extracted_at\": \"2024-02-29T23:59:59Z\",\n"
            "  \"high_water_marks\": {\n"
            "    \"customers\": \"2024-03-05 14:22:01\",\n"
            "    \"visits\": null\n"
            "  },\n"
            "  \"mode\": \"full\",\n"
            "  \"schema_version\": \"0.1\",\n"
            "  \"source_db_charset\": \"WIN1250\",\n"
            "  \"source_system\": \"ostrevo\"\n"
            "}");
  // A negative time gives the epoch, the quote in the mode is escaped, and empty objects print as
  // {}.
  EXPECT_EQ(to_pretty(build_manifest("x\"y", -1, Json::object(), Json::object())),
            "{\n  \"counts\": {},\n  \"extracted_at\": \"1970-01-01T00:00:00Z\",\n"
            "  \"high_water_marks\": {},\n  \"mode\": \"x\\\"y\",\n  \"schema_version\": \"0.1\",\n"
            "  \"source_db_charset\": \"WIN1250\",\n  \"source_system\": \"ostrevo\"\n}");
}

// The 8000 bytes stay buffered, and the next 300 would overflow the buffer, so the 8000 are
// written first. The 9000-byte write pushes out the pending 300 plus itself, giving 17300. The
// final 4 bytes reach disk only on close, giving 17304.
TEST(BundleFormat, WriterBuffersEightKilobytesAndKeepsWhatWasWritten) {
  TempDir dir;
  { std::ofstream(dir.path() / "f.ndjson") << "old content"; }
  auto writer = NdjsonWriter::open(dir.path(), "f.ndjson");
  ASSERT_TRUE(writer.ok());
  EXPECT_EQ(read_fixture(dir.path() / "f.ndjson"), "");  // emptied at open
  ASSERT_TRUE((*writer)->write(std::string(8000, 'a')).ok());
  EXPECT_EQ(read_fixture(dir.path() / "f.ndjson").size(), 0u);
  ASSERT_TRUE((*writer)->write(std::string(300, 'b')).ok());
  EXPECT_EQ(read_fixture(dir.path() / "f.ndjson").size(), 8000u);
  ASSERT_TRUE((*writer)->write(std::string(9000, 'c')).ok());  // larger than the buffer
  EXPECT_EQ(read_fixture(dir.path() / "f.ndjson").size(), 17300u);
  ASSERT_TRUE((*writer)->write("tail").ok());
  (*writer)->close();
  EXPECT_EQ(read_fixture(dir.path() / "f.ndjson").size(), 17304u);

  auto refused = NdjsonWriter::open(dir.path() / "missing", "f.ndjson");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Nie moge utworzyc " + (dir.path() / "missing" / "f.ndjson").string() +
                                 ": No such file or directory");

  // /dev/full accepts the open and the buffered write, and fails only when flush reaches the
  // device.
  auto full = NdjsonWriter::open("/dev", "full");
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE((*full)->write("x").ok());
  EXPECT_EQ((*full)->flush().error(), "No space left on device");
}

}  // namespace
}  // namespace velmora::extract
