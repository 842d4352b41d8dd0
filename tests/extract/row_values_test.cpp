/*
 * Exercises the row readers and the connection against one embedded database whose table holds
 * many column types. The tests cover text forms of every fetched type, 64-bit integer reads, NULL
 * and byte reads, database error texts, statement reuse, parameter binding, loading the client
 * library and refused attachments. Each test queries with text parameters, steps the cursor with
 * next(), then reads columns of row() by index. Every read returns either a value or an error
 * string, which the tests compare by prefix or in full.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine.h"
#include "extract/row.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

using test_support::FirebirdDatabase;
using test_support::open_embedded;

// Row 1 fills every column but the array, rows 2 and 3 hold extreme values, and row 4 has only N
// set. AR is never selected by kSelect; it serves only the unsupported-type error below.
constexpr const char* kTypes = R"sql(
CREATE TABLE TYPES (
  N INTEGER, S SMALLINT, I INTEGER, BI BIGINT, N0 NUMERIC(9,0),
  N2 NUMERIC(15,2), D2 DECIMAL(9,2), F FLOAT, DP DOUBLE PRECISION,
  DT DATE, TM TIME, TS TIMESTAMP,
  C CHAR(6), VC VARCHAR(20), TB BLOB SUB_TYPE 1, RB BLOB SUB_TYPE 0,
  BO BOOLEAN, AR INTEGER[3]);
INSERT INTO TYPES VALUES (1, -5, 42, 4294967297, 7,
  12.50, 100.00, 0.1, -2.5,
  '2024-03-01', '10:20:30.1234', '2024-03-01 10:20:30.5000',
  'A', 'Zażółć "gęślą"', 'Łódź
tekst', x'FFD8FF00', TRUE, NULL);
INSERT INTO TYPES (N, I, BI, DP, TS, VC, BO) VALUES (2, 2147483647, -9223372036854775808,
  0.0000001, '0001-01-01 00:00:00', CAST(x'818398' AS VARCHAR(20) CHARACTER SET WIN1250), FALSE);
INSERT INTO TYPES (N, BI, DP, TS) VALUES (3, 4294967295, 100.0, '9999-12-31 23:59:59.9999');
INSERT INTO TYPES (N) VALUES (4);
)sql";

// Column indexes follow this select list: S is 0 and BO is 15, so 16 is the first index past the
// end.
const char* kSelect =
    "SELECT S, I, BI, N0, N2, D2, F, DP, DT, TM, TS, C, VC, TB, RB, BO FROM TYPES WHERE N = ?";

struct Fetched {
  std::vector<std::optional<std::string>> text;  // "<raw>" where the text read refuses
};

class RowValues : public testing::Test {
 protected:
  FirebirdDatabase db_{kTypes};
  std::unique_ptr<Connection> conn_ = open_embedded(db_.path());

  // Reads every column of the one matching row as optional text. A refused read is stored as its
  // error text in angle brackets, which is how the raw entry below matches.
  std::vector<std::optional<std::string>> texts(int n) {
    std::vector<std::string> params = {std::to_string(n)};
    auto cursor = conn_->query(kSelect, params);
    EXPECT_TRUE(cursor.ok()) << cursor.error();
    std::vector<std::optional<std::string>> out;
    auto more = cursor->next();
    EXPECT_TRUE(more.ok() && *more);
    const Row& row = cursor->row();
    for (int i = 0; i < row.size(); ++i) {
      auto t = get_optional_text(row, i);
      out.push_back(t ? *t : std::optional<std::string>("<" + t.error() + ">"));
    }
    // A second next() must report the end, proving that the query matched exactly one row.
    EXPECT_FALSE(*cursor->next());
    return out;
  }
};

TEST_F(RowValues, TextFormOfEveryFetchedType) {
  const std::string raw = "<error: This is a binary column. You cannot use string to access>";
  // NUMERIC 12.50 prints as "12.5" and DECIMAL 100.00 as "100". FLOAT 0.1 shows its widened double
  // digits. A DATE gains 00:00:00, the timestamp's .5000 prints as .500, and CHAR(6) keeps its
  // padding.
  std::vector<std::optional<std::string>> full = {
      "-5",
      "42",
      "4294967297",
      "7",
      "12.5",
      "100",
      "0.10000000149011612",
      "-2.5",
      "2024-03-01 00:00:00",
      texts(1)[9],  // the date of a widened TIME is the server's; its clock is checked below
      "2024-03-01 10:20:30.500",
      "A     ",
      "Zażółć \"gęślą\"",
      "Łódź\ntekst",
      raw,
      "true"};
  EXPECT_EQ(texts(1), full);
  auto time = *texts(1)[9];
  // Only the clock part after the date is compared, and its four stored fraction digits come out
  // as six.
  EXPECT_EQ(time.substr(10), " 10:20:30.123400");

  auto second = texts(2);
  EXPECT_EQ(second[1], "2147483647");
  EXPECT_EQ(second[2], "-9223372036854775808");
  EXPECT_EQ(second[7], "0.0000001");
  EXPECT_EQ(second[10], "0001-01-01 00:00:00");
  EXPECT_EQ(second[12], "\u0081\u0083\u0098");
  EXPECT_EQ(second[15], "false");

  auto third = texts(3);
  EXPECT_EQ(third[7], "100");
  // A fraction of .9999 prints with six digits here, while row 1's .5000 printed as .500.
  EXPECT_EQ(third[10], "9999-12-31 23:59:59.999900");

  // Every column of row 4 is NULL, and each optional text read gives nullopt rather than an error.
  for (const auto& v : texts(4)) EXPECT_EQ(v, std::nullopt);
}

TEST_F(RowValues, IntegerReadsKeepTheFull64BitValueAndRefuseOtherKinds) {
  struct Case {
    int n;
    int column;
    std::optional<int64_t> value;  // nullopt: the read fails
  };
  // Row and column pairs, with the exact integer expected or nullopt when the read must fail with
  // an "error: " text.
  const Case cases[] = {
      {1, 0, -5},
      {1, 1, 42},
      {1, 2, 4294967297},  // would wrap to 1 when cut to 32 bits
      {1, 3, 7},
      {3, 2, 4294967295},  // would wrap to -1
      {2, 2, INT64_MIN},
      {1, 4, std::nullopt},   // NUMERIC(15,2) arrives as floating
      {1, 11, std::nullopt},  // a CHAR never parses
      {1, 14, std::nullopt},  // a binary blob
  };
  for (const auto& c : cases) {
    std::vector<std::string> params = {std::to_string(c.n)};
    auto cursor = conn_->query(kSelect, params);
    ASSERT_TRUE(cursor.ok());
    ASSERT_TRUE(*cursor->next());
    auto v = get_int(cursor->row(), c.column);
    if (c.value) {
      ASSERT_TRUE(v.ok()) << c.column << ": " << v.error();
      EXPECT_EQ(*v, *c.value);
    } else {
      ASSERT_FALSE(v.ok()) << c.column;
      EXPECT_EQ(v.error().rfind("error: ", 0), 0u) << v.error();
    }
  }
  std::vector<std::string> params = {"1"};
  auto cursor = conn_->query(kSelect, params);
  ASSERT_TRUE(*cursor->next());
  // A refused integer read quotes the column's text, padding included. Index 16, one past the last
  // column, and -1 both give the index error.
  EXPECT_EQ(get_int(cursor->row(), 11).error(),
            "error: Nie mozna odczytac kolumny 11 (tekst: A     ) jako liczby calkowitej 64-bit");
  EXPECT_EQ(get_text(cursor->row(), 16).error(), "error: This index doesn't exists");
  EXPECT_EQ(get_optional_int(cursor->row(), -1).error(), "error: This index doesn't exists");
}

TEST_F(RowValues, NullReadsAndBytes) {
  std::vector<std::string> params = {"4"};
  auto cursor = conn_->query(kSelect, params);
  ASSERT_TRUE(*cursor->next());
  const Row& row = cursor->row();
  // On a NULL column, the optional read gives nullopt, while the plain read fails with a text
  // naming the column and the read kind.
  EXPECT_EQ(*get_optional_int(row, 1), std::nullopt);
  EXPECT_EQ(get_int(row, 1).error(),
            "error: Kolumna 1 ma wartosc NULL; dla niej trzeba uzyc odczytu opcjonalnego "
            "(liczba calkowita 64-bit)");
  EXPECT_FALSE(get_text(row, 12).ok());
  EXPECT_EQ(*row.optional_bytes(14), std::nullopt);

  params = {"1"};
  auto first = conn_->query(kSelect, params);
  ASSERT_TRUE(*first->next());
  EXPECT_EQ(**first->row().optional_bytes(14), std::string("\xFF\xD8\xFF\x00", 4));
  // optional_bytes accepts only the binary blob; on the text blob at 13 it fails.
  EXPECT_FALSE(first->row().optional_bytes(13).ok());  // a text blob is no byte string

  // Read into a reused buffer: the bytes replace what it held, and a NULL leaves it empty.
  std::string reused = "an earlier, longer photo";
  // read_bytes returns true when bytes were read and false on NULL. It replaces the buffer's
  // contents either way, leaving it empty for NULL.
  EXPECT_TRUE(*first->row().read_bytes(14, reused));
  EXPECT_EQ(reused, std::string("\xFF\xD8\xFF\x00", 4));
  EXPECT_FALSE(*row.read_bytes(14, reused));
  EXPECT_EQ(reused, "");
}

TEST_F(RowValues, DatabaseErrorsKeepTheClientTexts) {
  struct Case {
    const char* sql;
    const char* text;
  };
  // The first two cases fail with the client's own error texts. The last two fail because the
  // column type is not supported, and the text gives the type numbers.
  const Case cases[] = {
      {"SELECT X FROM NO_SUCH_TABLE",
       "sql error -204: Dynamic SQL Error\nSQL error code = -204\nTable unknown\nNO_SUCH_TABLE\n"
       "At line 1, column 15\n"},
      {"SELECT CAST('abc' AS INTEGER) FROM RDB$DATABASE",
       "sql error -413: conversion error from string \"abc\"\n"},
      {"SELECT AR FROM TYPES", "error: Unsupported column type (540 0)"},
      {"SELECT RDB$VIEW_BLR FROM RDB$RELATIONS", "error: Unsupported column type (520 2)"},
  };
  for (const auto& c : cases) {
    auto cursor = conn_->query(c.sql);
    // An error may appear when the query is prepared or only on the first next(). Both are
    // checked, so either one yields the text to compare.
    std::string error = cursor.ok() ? "" : cursor.error();
    if (cursor.ok()) {
      auto more = cursor->next();
      if (!more) error = more.error();
    }
    EXPECT_EQ(error, c.text) << c.sql;
  }
  // The connection goes on working after a failed query.
  EXPECT_EQ(*count_rows(*conn_, "SELECT COUNT(*) FROM TYPES"), 4);
}

TEST_F(RowValues, ReusesPreparedStatementsAndBindsTextParameters) {
  // Three rounds over four values run the same SQL text twelve times with a new text parameter
  // each time, and each must return its own row.
  for (int round = 0; round < 3; ++round) {
    for (int n = 1; n <= 4; ++n) {
      std::vector<std::string> params = {std::to_string(n)};
      auto cursor = conn_->query("SELECT N FROM TYPES WHERE N = ?", params);
      ASSERT_TRUE(cursor.ok()) << cursor.error();
      ASSERT_TRUE(*cursor->next());
      EXPECT_EQ(*get_int(cursor->row(), 0), n);
    }
  }
  std::vector<std::string> mark = {"2024-03-01 10:20:30"};
  // The mark is bound as text and cast to TIMESTAMP by the database. Row 2's year 0001 and row 4's
  // NULL do not pass the comparison.
  auto later = conn_->query("SELECT N FROM TYPES WHERE TS > CAST(? AS TIMESTAMP)", mark);
  ASSERT_TRUE(later.ok()) << later.error();
  ASSERT_TRUE(*later->next());
  EXPECT_EQ(*get_int(later->row(), 0), 1);  // 10:20:30.5 is later; the others are not
  ASSERT_TRUE(*later->next());
  EXPECT_EQ(*get_int(later->row(), 0), 3);
  EXPECT_FALSE(*later->next());

  std::vector<std::string> bad = {"not a time"};
  auto refused = conn_->query("SELECT N FROM TYPES WHERE TS > CAST(? AS TIMESTAMP)", bad);
  // The conversion error may come from preparing the query or from the first fetch, so whichever
  // fails supplies the text.
  std::string error = refused.ok() ? refused->next().error() : refused.error();
  EXPECT_EQ(error,
            "sql error -303: Dynamic SQL Error\nSQL error code = -303\n"
            "conversion error from string \"not a time\"\n");

  // The same text while a cursor of it is open runs on a statement of its own.
  auto outer = conn_->query("SELECT N FROM TYPES ORDER BY N");
  ASSERT_TRUE(*outer->next());
  auto inner = conn_->query("SELECT N FROM TYPES ORDER BY N");
  // inner advances to row 2 while outer stays on row 1, so outer's next step must give 2, proving
  // the two cursors keep separate positions.
  ASSERT_TRUE(*inner->next());
  ASSERT_TRUE(*inner->next());
  ASSERT_TRUE(*outer->next());
  EXPECT_EQ(*get_int(outer->row(), 0), 2);

  // More distinct statements than the cache holds still run, also while an evicted one is open.
  for (int n = 0; n < 30; ++n) {
    // Thirty distinct SQL texts, each counting the rows with N above n: 4 for n=0, 1 for n=3 and 0
    // from n=4 on.
    EXPECT_EQ(*count_rows(*conn_, "SELECT COUNT(*) FROM TYPES WHERE N > " + std::to_string(n)),
              std::max(0, 4 - n));
  }
}

// Four paths that cannot load: a missing file, a plain text file, a real library without the
// client functions, and an empty path. Each error starts with the same text followed by the path
// given.
TEST(FbClientLoad, MissingOrForeignLibrariesGiveTheLoadText) {
  velmora::test_support::TempDir dir;
  auto text_file = dir.path() / "fbclient.so";
  { std::ofstream(text_file) << "not a library"; }
  const std::string cases[] = {(dir.path() / "missing.so").string(), text_file.string(),
                               "libz.so.1", ""};
  for (const auto& path : cases) {
    auto loaded = FbClient::load(path);
    ASSERT_FALSE(loaded.ok()) << path;
    EXPECT_EQ(
        loaded.error().rfind("error: Nie moge zaladowac biblioteki klienta Firebird " + path, 0),
        0u)
        << loaded.error();
  }
  // For the library that loads but lacks the client functions, the text also names
  // isc_attach_database.
  EXPECT_NE(FbClient::load("libz.so.1").error().find("brak funkcji isc_attach_database"),
            std::string::npos);
}

// A closed port, a database file that does not exist, and an over-long user name each stop the
// attachment with its own text.
TEST(Attach, RefusedAttachmentsGiveClientTexts) {
  velmora::test_support::use_embedded_firebird();
  // A closed port on the loopback: nothing listens on port 1.
  ConnConfig conn{test_support::kTestFbClient, "127.0.0.1", 1, "/nowhere.fdb", "SYSDBA", "x"};
  auto refused = connect_firebird(conn);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("sql error -902: Unable to complete network request to host "
                                  "\"127.0.0.1\".\n",
                                  0),
            0u)
      << refused.error();

  velmora::test_support::TempDir dir;
  auto missing = connect_database(conn, (dir.path() / "none.fdb").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().rfind("sql error -902: I/O error during \"open\" operation", 0), 0u)
      << missing.error();

  // 256 bytes is one over the limit the error names. The 255-byte user and password that follow
  // are accepted by attach_parameters.
  conn.user = std::string(256, 'u');
  EXPECT_EQ(connect_database(conn, "x").error(),
            "error: Wartosc parametru polaczenia user jest za dluga (ponad 255 bajtow)");
  conn.user = std::string(255, 'u');
  EXPECT_TRUE(attach_parameters(conn.user, std::string(255, 'p')).ok());
}

}  // namespace
}  // namespace velmora::extract
