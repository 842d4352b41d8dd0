#include <gtest/gtest.h>

#include "extract/passes.h"
#include "pass_runner.h"

namespace velmora::extract {
namespace {

using test_support::fixture;
using test_support::lines_of;
using test_support::PassRunner;

class ClinicalPasses : public testing::Test {
 protected:
  PassRunner runner_{test_support::legacy_script()};
};

// Each fixture table holds a fully populated row, an all-NULL row and the cases that show the
// grouping of detail lines, deletion flags and negative ids.
TEST_F(ClinicalPasses, EveryPassWritesItsGoldenLines) {
  struct Case {
    const PassSpec* pass;
    const char* golden;
    uint64_t count;
    std::optional<std::string> mark;
  };
  const Case cases[] = {
      {&kTreatmentsPass, "golden/treatments.ndjson", 4, "2024-03-02 09:00:00"},
      {&kPrescriptionsPass, "golden/prescriptions.ndjson", 4, "2024-03-03 10:00:00"},
      {&kExamsPass, "golden/exams.ndjson", 4, "2024-03-04 08:00:00"},
      {&kLabResultsPass, "golden/lab_results.ndjson", 4, "2024-03-05 07:00:00"},
      {&kVaccinationsPass, "golden/vaccinations.ndjson", 4, std::nullopt},
      {&kEpicrisesPass, "golden/epicrises.ndjson", 3, std::nullopt},
      {&kHospitalizationsPass, "golden/hospitalizations.ndjson", 3, "2024-03-05 08:00:00"},
      {&kObservationsPass, "golden/observations.ndjson", 3, "2024-03-10 09:00:00"},
  };
  for (const auto& c : cases) {
    auto result = runner_.run(*c.pass);
    ASSERT_TRUE(result.ok()) << c.golden << ": " << result.error();
    EXPECT_EQ(lines_of(runner_.file()), lines_of(fixture(c.golden))) << c.golden;
    EXPECT_EQ(result->count, c.count) << c.golden;
    EXPECT_EQ(result->mark, c.mark) << c.golden;
  }
}

// Only the header query takes the mark; the detail table is still read whole.
TEST_F(ClinicalPasses, AnIncrementalRunFiltersOnlyTheHeaders) {
  struct Case {
    const PassSpec* pass;
    const char* golden;
    const char* mark;
    std::vector<std::size_t> lines;
  };
  const Case cases[] = {
      {&kTreatmentsPass, "golden/treatments.ndjson", "2024-03-01 12:00:01", {2}},
      {&kPrescriptionsPass, "golden/prescriptions.ndjson", "2024-03-03 09:59:59", {0, 2}},
      // 10:00:00.9999 is later than the mark it gives.
      {&kPrescriptionsPass, "golden/prescriptions.ndjson", "2024-03-03 10:00:00", {2}},
      {&kPrescriptionsPass, "golden/prescriptions.ndjson", "2024-03-03 10:00:01", {}},
      {&kExamsPass, "golden/exams.ndjson", "2024-03-01 10:30:00", {0, 2}},
      {&kLabResultsPass, "golden/lab_results.ndjson", "2024-03-05 07:00:00", {2}},
      {&kLabResultsPass, "golden/lab_results.ndjson", "2024-03-06 00:00:00", {}},
      {&kHospitalizationsPass, "golden/hospitalizations.ndjson", "2024-03-04 18:00:01", {2}},
      {&kObservationsPass, "golden/observations.ndjson", "2024-03-06 12:00:00", {2}},
  };
  for (const auto& c : cases) {
    PassOptions options;
    options.mark = c.mark;
    auto result = runner_.run(*c.pass, options);
    ASSERT_TRUE(result.ok()) << result.error();
    auto all = lines_of(fixture(c.golden));
    std::vector<std::string> expected;
    for (auto i : c.lines) expected.push_back(all[i]);
    EXPECT_EQ(lines_of(runner_.file()), expected) << c.golden << " " << c.mark;
    EXPECT_EQ(result->count, c.lines.size());
  }
}

// A detail table that cannot be read ends the pass before any header is written; a deleted line
// is dropped before its other columns are read.
TEST(ClinicalPassCases, DetailColumnsAreReadInTheirOrder) {
  struct Case {
    const PassSpec* pass;
    const char* column;  // its type is changed in the fixture schema
    const char* type;
    const char* rows;
    std::string error;
    std::string line_part;  // with no error: a part of the one line written
  };
  const Case cases[] = {
      // The visit key is an integer read: a text column is no key.
      {.pass = &kTreatmentsPass,
       .column = "LECZ_DTL (WIZ_ID INTEGER",
       .type = "LECZ_DTL (WIZ_ID VARCHAR(5)",
       .rows = "INSERT INTO LECZ_DTL (WIZ_ID) VALUES ('12');",
       .error = "error: Nie mozna odczytac kolumny 0 (tekst: 12) jako liczby calkowitej 64-bit"},
      {.pass = &kTreatmentsPass,
       .column = "OPIS VARCHAR(200), QTY",
       .type = "OPIS BLOB SUB_TYPE 0, QTY",
       .rows = "INSERT INTO LECZ_DTL (WIZ_ID, OPIS, IS_DELETED) VALUES (1, x'00', 'T');"
               "INSERT INTO LECZ_DTL (WIZ_ID, OPIS) VALUES (1, NULL);",
       .line_part =
           R"("items":[{"administration_type":null,"applied_date":null,"batch":null,"description":null,)"},
      // A binary B_VALUE counts as no value.
      {.pass = &kLabResultsPass,
       .column = "B_VALUE BLOB SUB_TYPE 1",
       .type = "B_VALUE BLOB SUB_TYPE 0",
       .rows = "INSERT INTO WIZLABD (WIZ_ID, T_VALUE, B_VALUE) VALUES (1, NULL, x'00');",
       .line_part = R"("unit":null,"value_int":null,"value_num":null,"value_text":null}])"},
      // A line without a visit is dropped only after all its columns were read.
      {.pass = &kPrescriptionsPass,
       .column = "COMPOSITION BLOB SUB_TYPE 1",
       .type = "COMPOSITION BLOB SUB_TYPE 0",
       .rows = "INSERT INTO REC_DTL (WIZ_ID, COMPOSITION) VALUES (1, NULL);"
               "INSERT INTO REC_DTL (WIZ_ID, COMPOSITION) VALUES (NULL, x'00');",
       .error = "error: This is a binary column. You cannot use string to access"},
  };
  for (const auto& c : cases) {
    std::string script = fixture("clinical_schema.sql");
    script.replace(script.find(c.column), std::string_view(c.column).size(), c.type);
    PassRunner runner(script + c.rows +
                      "INSERT INTO LECZ_MST (WIZ_ID) VALUES (1);"
                      "INSERT INTO REC_MST (LECZ_ID, WIZ_ID) VALUES (1, 1);"
                      "INSERT INTO WIZLABM (WIZ_ID) VALUES (1);");
    auto result = runner.run(*c.pass);
    if (c.error.empty()) {
      ASSERT_TRUE(result.ok()) << result.error();
      EXPECT_EQ(lines_of(runner.file()).size(), 1u);
      EXPECT_NE(runner.file().find(c.line_part), std::string::npos) << runner.file();
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.type;
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(runner.file(), "");
  }
}

TEST(ClinicalPassCases, ARowWithoutItsIdEndsThePassAfterTheLinesBeforeIt) {
  PassRunner runner(fixture("clinical_schema.sql") + R"sql(
    INSERT INTO LECZ_MST (WIZ_ID) VALUES (1);
    INSERT INTO LECZ_MST (WIZ_ID) VALUES (NULL);
    INSERT INTO LECZ_MST (WIZ_ID) VALUES (3);
    INSERT INTO EPIKRYZA VALUES (1, 'a');
    INSERT INTO EPIKRYZA VALUES (NULL, 'b');
    INSERT INTO SZPITAL (HOTEL_ID) VALUES (1);
    INSERT INTO SZPITAL (HOTEL_ID) VALUES (NULL);
  )sql");
  for (const PassSpec* pass : {&kTreatmentsPass, &kEpicrisesPass, &kHospitalizationsPass}) {
    auto result = runner.run(*pass);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(),
              "error: Kolumna 0 ma wartosc NULL; dla niej trzeba uzyc odczytu opcjonalnego "
              "(liczba calkowita 64-bit)");
    EXPECT_EQ(lines_of(runner.file()).size(), 1u) << pass->key;
  }
}

}  // namespace
}  // namespace velmora::extract
