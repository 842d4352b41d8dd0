/*
 * Checks how the invoice and treatment-card passes gather detail rows under their header rows.
 * Each test builds a database from the fixture schema plus its own inserts, runs a pass through
 * PassRunner and reads the single output file. The output is checked by line prefix, by a cut-out
 * slice or against golden files. schema_with can rewrite column declarations in the schema text
 * first, so a test can change a column type before the database is created.
 */
#include <gtest/gtest.h>

#include "bundle_support.h"
#include "pass_runner.h"

namespace velmora::extract {
namespace {

using test_support::fixture;
using test_support::lines_of;
using test_support::PassRunner;

// The fixture schema with column declarations replaced, pairwise.
std::string schema_with(std::initializer_list<std::string_view> from_to) {
  std::string schema = fixture("legacy_schema.sql");
  // Arguments are read two at a time as (from, to). Each pair replaces only the first place its
  // from text occurs, and that text must be present in the fixture schema.
  for (auto it = from_to.begin(); it != from_to.end(); it += 2) {
    schema.replace(schema.find(*it), it->size(), *(it + 1));
  }
  return schema;
}

TEST(GroupedItems, InvoiceLinesAreFoundUnderTheTrimmedDocumentId) {
  // Both DOC_ID columns become VARCHAR(10) so keys can carry spaces. ' 7 ', '7  ' and '7' all trim
  // to 7 and pair up, while '   ' trims to nothing and joins no header.
  PassRunner runner(schema_with({"DOC_MST (DOC_ID INTEGER", "DOC_MST (DOC_ID VARCHAR(10)",
                                 "DOC_DTL (DOC_ID INTEGER", "DOC_DTL (DOC_ID VARCHAR(10)"}) +
                    R"sql(
    INSERT INTO DOC_MST (DOC_ID) VALUES (' 7 ');
    INSERT INTO DOC_DTL (DOC_ID, ITEM_NAME) VALUES ('7  ', 'a');
    INSERT INTO DOC_DTL (DOC_ID, ITEM_NAME) VALUES ('   ', 'bez dokumentu');
    INSERT INTO DOC_DTL (DOC_ID, ITEM_NAME) VALUES ('7', 'b');
  )sql");
  auto r = runner.run(kInvoicesPass);
  ASSERT_TRUE(r.ok()) << r.error();
  auto lines = lines_of(runner.file());
  // The single header row gives exactly one line, whatever the number of detail rows.
  ASSERT_EQ(lines.size(), 1u);
  // The id stays as stored; the lines come in fetch order, the blank-keyed one nowhere.
  EXPECT_EQ(
      lines[0].rfind(R"({"entity":"invoice","source_system":"ostrevo","source_id":" 7 ",)", 0), 0u);
  // The slice runs from the items key to the first "]," after it, plus the bracket. Inside each
  // item the keys come in alphabetical order, and columns left unset come out as null.
  auto at = lines[0].find(R"("items":[)");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(lines[0].substr(at, lines[0].find("],", at) - at + 1),
            R"("items":[{"description":null,"discount_pct":null,"doctor_ref":null,)"
            R"("gross_value":null,"gtu":null,"item_name":"a","item_ref":null,"net_value":null,)"
            R"("price_gross":null,"price_net":null,"qty":null,"seq":null,"unit":null,)"
            R"("vat_ref":null,"visit_ref":null},{"description":null,"discount_pct":null,)"
            R"("doctor_ref":null,"gross_value":null,"gtu":null,"item_name":"b","item_ref":null,)"
            R"("net_value":null,"price_gross":null,"price_net":null,"qty":null,"seq":null,)"
            R"("unit":null,"vat_ref":null,"visit_ref":null}])");
}

// A detail column that cannot be converted fails the load even on a row without a key, before
// the header query runs.
TEST(GroupedItems, ABadDetailColumnFailsThePassEvenOnARowLeftOut) {
  // Each case pairs a pass with a schema where one detail column is widened to VARCHAR(5). A
  // detail row with a NULL key then stores 'x' in it.
  struct Case {
    const PassSpec* pass;
    std::string schema;
    std::string rows;
  };
  const Case cases[] = {
      {&kInvoicesPass,
       schema_with({"GTU_ID VARCHAR(10), OPIS VARCHAR(200), WIZ_ID INTEGER",
                    "GTU_ID VARCHAR(10), OPIS VARCHAR(200), WIZ_ID VARCHAR(5)"}),
       "INSERT INTO DOC_MST (DOC_ID) VALUES (1);"
       "INSERT INTO DOC_DTL (DOC_ID, WIZ_ID) VALUES (NULL, 'x');"},
      {&kTreatmentCardsPass,
       schema_with({"SUB_ID INTEGER, SEQ_NR SMALLINT", "SUB_ID INTEGER, SEQ_NR VARCHAR(5)"}),
       "INSERT INTO TREATCARD_MST (WIZ_ID) VALUES (1);"
       "INSERT INTO TREATCARD_DTL (WIZ_ID, SEQ_NR) VALUES (NULL, 'x');"},
  };
  for (const auto& c : cases) {
    PassRunner runner(c.schema + c.rows);
    auto r = runner.run(*c.pass);
    ASSERT_FALSE(r.ok()) << c.pass->key;
    EXPECT_EQ(r.error().rfind("error: Nie mozna odczytac kolumny ", 0), 0u) << r.error();
    // An empty file confirms that no header line was written before the failure.
    EXPECT_EQ(runner.file(), "") << c.pass->key;
  }
}

TEST(GroupedItems, TreatmentCardsIgnoreAMarkAndInvoicesFilterOnlyTheirHeaders) {
  PassRunner runner(test_support::legacy_script());
  PassOptions options;
  options.mark = "2024-03-05 12:00:00";
  auto cards = runner.run(kTreatmentCardsPass, options);
  ASSERT_TRUE(cards.ok()) << cards.error();
  EXPECT_EQ(runner.file(), fixture("golden/treatment_cards.ndjson"));
  // With a mark set, the output still matches the unfiltered golden file, and no mark is reported
  // back.
  EXPECT_EQ(cards->mark, std::nullopt);

  auto invoices = runner.run(kInvoicesPass, options);
  ASSERT_TRUE(invoices.ok()) << invoices.error();
  // The same mark cuts the invoices down to the third golden line: the filter applies to headers,
  // and that header's items still come with it.
  EXPECT_EQ(lines_of(runner.file()),
            std::vector<std::string>{lines_of(fixture("golden/invoices.ndjson"))[2]});
}

}  // namespace
}  // namespace velmora::extract
