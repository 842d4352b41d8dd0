/*
 * Runs every extraction pass on the shared legacy database and compares its lines, row count and
 * returned mark with golden files. The remaining tests cover side paths: photo assets written only
 * on request, suffixes for sanitized asset names that collide, the image extension and name rules,
 * a lookup read that fails midway, and a missing photo column. A small header/detail pass declared
 * in the test itself covers grouping and mark filtering. All output goes through PassRunner, so
 * each check reads the file left by the run just before it.
 */
#include "extract/passes.h"

#include <gtest/gtest.h>

#include "extract/photo_files.h"
#include "pass_runner.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using test_support::fixture;
using test_support::legacy_script;
using test_support::lines_of;
using test_support::PassRunner;
using velmora::test_support::read_fixture;

// Each test gets a fresh runner, and so a fresh database, on the full legacy script.
class Passes : public testing::Test {
 protected:
  PassRunner runner_{legacy_script()};
};

// Each fixture table holds a fully populated row, an all-NULL row and the Part's cases.
TEST_F(Passes, EveryPassWritesItsGoldenLines) {
  // count is the number of rows the pass reports. mark is the changed stamp it returns, or nullopt
  // for passes that return none. photos sets include_photos, which only the animals case uses.
  struct Case {
    const PassSpec* pass;
    const char* golden;
    uint64_t count;
    std::optional<std::string> mark;
    bool photos = false;
  };
  const Case cases[] = {
      {&kCustomersPass, "golden/customers.ndjson", 3, "2024-03-05 14:22:02"},
      {&kPriceItemsPass, "golden/price_items.ndjson", 3, "2024-01-02 03:04:05"},
      {&kAnimalsPass, "golden/animals_with_photos.ndjson", 5, "2024-03-01 10:00:00",
       /*photos=*/true},
      {&kVisitsPass, "golden/visits.ndjson", 3, "2024-03-02 08:00:00"},
      {&kTreatmentCardsPass, "golden/treatment_cards.ndjson", 5, std::nullopt},
      {&kInvoicesPass, "golden/invoices.ndjson", 3, "2024-03-06 00:00:00"},
      {&kPaymentsPass, "golden/payments.ndjson", 3, "2024-03-07 08:00:00"},
      {&kAttachmentsPass, "golden/attachments.ndjson", 3, "2024-03-09 00:00:00"},
      {&kPriceTiersPass, "golden/price_tiers.ndjson", 3, "2024-04-02 00:00:00"},
      {&kStockPass, "golden/stock.ndjson", 4, "2024-04-03 10:00:01"},
      {&kItemMedicalPass, "golden/item_medical.ndjson", 2, std::nullopt},
      {&kCustomerPricesPass, "golden/customer_prices.ndjson", 3, std::nullopt},
      {&kItemDosingPass, "golden/item_dosing.ndjson", 3, "2024-04-04 09:00:00"},
  };
  // One runner serves every case, and each comparison sees only the file of the current run.
  for (const auto& c : cases) {
    PassOptions options;
    options.include_photos = c.photos;
    auto result = runner_.run(*c.pass, options);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(lines_of(runner_.file()), lines_of(fixture(c.golden))) << c.golden;
    EXPECT_EQ(result->count, c.count) << c.golden;
    EXPECT_EQ(result->mark, c.mark) << c.golden;
  }
  // The lookups run last on the same database and must report 11 rows, matching the lookups golden
  // file.
  auto n = runner_.lookups();
  ASSERT_TRUE(n.ok()) << n.error();
  EXPECT_EQ(*n, 11u);
  EXPECT_EQ(lines_of(runner_.file()), lines_of(fixture("golden/lookups.ndjson")));
}

TEST_F(Passes, PhotosAreWrittenOnlyWhenSwitchedOn) {
  auto off = runner_.run(kAnimalsPass);
  ASSERT_TRUE(off.ok()) << off.error();
  EXPECT_EQ(runner_.file().find("assets/animals"), std::string::npos);
  EXPECT_FALSE(fs::exists(runner_.out() / "assets"));

  // This braced PassOptions turns photos on, which the asset directory checks below depend on.
  ASSERT_TRUE(runner_.run(kAnimalsPass, {{}, true, false, std::nullopt}).ok());
  fs::path dir = runner_.out() / "assets" / "animals";
  // Each asset is named by its animal id plus an extension chosen from its leading bytes, and it
  // holds those bytes unchanged. The 14.bin bytes also map to bin in the extension table below.
  EXPECT_EQ(read_fixture(dir / "12.jpg"), std::string("\xFF\xD8\xFF\x00\x01", 5));
  EXPECT_EQ(read_fixture(dir / "13.png").size(), 9u);
  EXPECT_EQ(read_fixture(dir / "14.bin"), "\x89PNG");
  std::vector<std::string> names;
  // Sorting removes any dependence on directory order. Exactly three names means the folder holds
  // nothing else.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"12.jpg", "13.png", "14.bin"}));
}

// '1-2', '1_2' and '1/2' all sanitize to 1_2, so in fetch order they become 1_2, 1_2_2 and 1_2_3.
// The two empty ids are numbered from the start as _1 and _2.
TEST(PassCases, PhotoNamesThatWouldCollideGetASuffix) {
  PassRunner runner(fixture("legacy_schema.sql") + R"sql(
    INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('1-2', x'FFD8FF01');
    INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('1_2', x'FFD8FF02');
    INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('', x'FFD8FF03');
    INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('', x'FFD8FF04');
    INSERT INTO ANIMALS (ANI_ID, PHOTO) VALUES ('1/2', x'FFD8FF05');
  )sql");
  ASSERT_TRUE(runner.run(kAnimalsPass, {{}, true, false, std::nullopt}).ok());
  std::vector<std::string> assets;
  for (const auto& line : lines_of(runner.file())) {
    auto at = line.find("\"photo_asset\":\"");
    ASSERT_NE(at, std::string::npos);
    // 15 is the length of the "photo_asset":" text searched for, so the slice starts at the asset
    // path and ends at its closing quote.
    assets.push_back(line.substr(at + 15, line.find('"', at + 15) - at - 15));
  }
  EXPECT_EQ(assets, (std::vector<std::string>{"assets/animals/1_2.jpg", "assets/animals/1_2_2.jpg",
                                              "assets/animals/_1.jpg", "assets/animals/_2.jpg",
                                              "assets/animals/1_2_3.jpg"}));
  fs::path dir = runner.out();
  // The last byte of each asset is 1 to 5 in insert order, which proves each name points at its
  // own row's photo.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(read_fixture(dir / assets[static_cast<std::size_t>(i)]).back(), char(i + 1));
  }
}

TEST(PassCases, ImageExtensionsAndAssetNames) {
  struct Ext {
    std::string bytes;
    std::string_view ext;
  };
  const Ext exts[] = {
      {"\xFF\xD8\xFF", "bin"},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"\xFF\xD8\x00\xE0", "bin"},
      {"\x89PNG", "bin"},
      {"\x89PNG\r\n\x1A\n", "bin"},
      {std::string("\x89PNG\r\n\x1A\n\x00", 9), "png"},
      {"\x89PNGxxxxx", "png"},
      {"GIF89a", "bin"},
      {"", "bin"},
      {"\xFF", "bin"},
  };
  // The extension depends on length as well as prefix. A three-byte prefix gives bin where the
  // same prefix with a fourth byte gives jpg, and the eight-byte form needs a ninth byte to become
  // png.
  for (const auto& e : exts) EXPECT_EQ(image_extension(e.bytes), e.ext) << e.bytes.size();
  // Each character other than an ASCII letter, digit or underscore becomes one underscore, and a
  // multi-byte letter counts as one. For example, "Zażółć 9" keeps Za and 9 and gets five
  // underscores in between.
  EXPECT_EQ(sanitize_asset_name("A-1/ż"), "A_1__");
  EXPECT_EQ(sanitize_asset_name("Zażółć 9"), "Za_____9");
  EXPECT_EQ(sanitize_asset_name(""), "");
}

// Lookups read species before doctors. The NULL doctor id fails a non-optional integer read, so
// the export stops there.
TEST(PassCases, AFailingReadEndsThePassAfterTheLinesBeforeIt) {
  PassRunner runner(fixture("legacy_schema.sql") + R"sql(
    INSERT INTO GATUNKI VALUES ('P', 'Pies', NULL);
    INSERT INTO DOCTORS (DOCTOR_ID) VALUES (7);
    INSERT INTO DOCTORS (DOCTOR_ID) VALUES (NULL);
    INSERT INTO DOCTORS (DOCTOR_ID) VALUES (9);
  )sql");
  auto n = runner.lookups();
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.error(),
            "error: Kolumna 0 ma wartosc NULL; dla niej trzeba uzyc odczytu opcjonalnego "
            "(liczba calkowita 64-bit)");
  // The species row and doctor 7 were written before the failing row; doctor 9 after it never is.
  EXPECT_EQ(
      lines_of(runner.file()),
      (std::vector<std::string>{
          R"({"entity":"lookup","lookup_type":"species","source_id":"P","data":{"is_big":null,"label":"Pies"}})",
          R"({"entity":"lookup","lookup_type":"doctor","source_id":"7","data":{"active":null,"email":null,"first_name":null,"is_doctor":null,"last_name":null,"phone":null,"title":null}})",
      }));
}

// With photos on, the pass queries a photo column this table lacks, and the database error comes
// back with its code prefix.
TEST(PassCases, WithoutAPhotoColumnThePhotoQueryFails) {
  PassRunner runner("CREATE TABLE ANIMALS (ANI_ID VARCHAR(20));");
  auto r = runner.run(kAnimalsPass, {{}, true, false, std::nullopt});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("sql error -206: ", 0), 0u) << r.error();
}

}  // namespace
}  // namespace velmora::extract

namespace velmora::extract {
namespace {

// A header pass with a detail table, declared the way the clinical passes will be.
constexpr Column kLineColumns[] = {col("H_ID"), col("NAME"), cast("QTY"), col("GONE")};
// Only name and the cast QTY reach each item, while H_ID groups the rows and GONE decides which of
// them are kept.
constexpr Field kLine[] = {text("name", "NAME"), text("qty", "QTY")};
// The test below shows GONE's role: row 'c' with GONE 'T' is left out, while 'a' with 'N' and rows
// with NULL stay.
constexpr DetailSpec kLines{"D", kLineColumns, "H_ID", "GONE", kLine};
constexpr Column kHeadColumns[] = {col("H_ID"), cast("TIME_CHG")};
// items collects the detail rows whose H_ID equals this header's H_ID, and ref repeats the id as
// text.
constexpr Field kHead[] = {items("items", "H_ID"), id_text("ref", "H_ID")};
constexpr PassSpec kHeads{.key = "heads",
                          .entity = "head",
                          .table = "H",
                          .columns = kHeadColumns,
                          .id_column = "H_ID",
                          .id_read = IdRead::Int,
                          .changed_column = "TIME_CHG",
                          .fields = kHead,
                          .detail = &kLines};

// With the mark 2024-01-15, only header 2 (February) passes: header 1 is earlier and header 3 has
// a NULL TIME_CHG. Its items are b and d. c is dropped by GONE, and x has no key, so it joins no
// header. QTY of 1 and 3 prints as "1.00" and "3.00".
TEST(PassCases, DetailRowsAreGroupedUnderTheHeaderKeyInFetchOrder) {
  PassRunner runner(R"sql(
    CREATE TABLE H (H_ID INTEGER, TIME_CHG TIMESTAMP);
    CREATE TABLE D (H_ID INTEGER, NAME VARCHAR(10), QTY NUMERIC(9,2), GONE CHAR(1));
    INSERT INTO H VALUES (1, '2024-01-01 00:00:00');
    INSERT INTO H VALUES (2, '2024-02-01 00:00:00');
    INSERT INTO H VALUES (3, NULL);
    INSERT INTO D VALUES (2, 'b', 1, NULL);
    INSERT INTO D VALUES (1, 'a', 2.5, 'N');
    INSERT INTO D VALUES (2, 'c', NULL, 'T');
    INSERT INTO D VALUES (NULL, 'x', 1, NULL);
    INSERT INTO D VALUES (2, 'd', 3, NULL);
  )sql");
  PassOptions options;
  options.mark = "2024-01-15 00:00:00";
  auto r = runner.run(kHeads, options);
  ASSERT_TRUE(r.ok()) << r.error();
  // The detail table is read whole; only the header query takes the suffix.
  EXPECT_EQ(
      runner.file(),
      R"({"entity":"head","source_system":"ostrevo","source_id":"2","source_changed_at":"2024-02-01T00:00:00","is_deleted":false,"data":{"items":[{"name":"b","qty":"1.00"},{"name":"d","qty":"3.00"}],"ref":"2"}})"
      "\n");
  // Without a mark, all three headers come out, including 3, whose empty items list shows as [].
  auto whole = runner.run(kHeads);
  ASSERT_TRUE(whole.ok());
  auto lines = lines_of(runner.file());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(R"("items":[{"name":"a","qty":"2.50"}])"), std::string::npos);
  EXPECT_NE(lines[2].find(R"("items":[])"), std::string::npos);
}

}  // namespace
}  // namespace velmora::extract
