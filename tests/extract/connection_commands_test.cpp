/*
 * Checks the connection commands on both code paths. Off Windows, test_connection and
 * count_entities must return a fixed text, and the presence query reports unsupported, without
 * loading the client library, creating the config folder or sending events. The *_with variants
 * are given windows_platform() and run the real path against an embedded database built from SQL
 * fixtures. The argument is parsed before the platform is checked, so a malformed argument throws
 * ArgError even where the platform would refuse. Each real-path test ends by checking through
 * other_attachments that the command detached from the database.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "common/command.h"
#include "engine.h"
#include "extract/commands.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;
using test_support::embedded_config;
using test_support::FirebirdDatabase;
using test_support::other_attachments;
using test_support::windows_platform;
using velmora::test_support::FakeApp;
using velmora::test_support::read_fixture;
using velmora::test_support::TempDir;

// The exact error every off-Windows command returns; tests compare it byte for byte, so any change
// to the wording must be made here too.
const std::string kWindowsOnly =
    "Migracja z Ostrevo dziala tylko na Windows, tam gdzie zainstalowany jest ten program.";

// Reads a fixture from the folder named by the VV_EXTRACT_FIXTURES build definition.
std::string fixture(const char* name) { return read_fixture(fs::path(VV_EXTRACT_FIXTURES) / name); }

// Builds a connection argument as an object holding all six fields; tests copy it and alter one
// field to make each bad variant.
Json conn_json(const std::string& fbclient, const std::string& db) {
  return Json{{"fbclient_path", fbclient}, {"host", "127.0.0.1"}, {"port", 3050}, {"db_path", db},
              {"user", "SYSDBA"},          {"pass", "masterkey"}};
}

TEST(ConnectionCommands, OffWindowsAnswerTheFixedTextAndLoadNothing) {
  TempDir dir;
  // A private copy of the client: if anything loaded it, dlopen would find it resident.
  fs::path lib = dir.path() / "libfbclient-copy.so";
  // RTLD_NOLOAD returns a handle only if the test client is already resident, so this locates the
  // real library file without loading anything new. dladdr on one of its symbols gives that file's
  // path; if either call fails, the hard-coded path is copied instead.
  void* real = ::dlopen(test_support::kTestFbClient, RTLD_NOW | RTLD_NOLOAD);
  Dl_info info{};
  std::string source = "/usr/lib/x86_64-linux-gnu/libfbclient.so.2";
  if (real && ::dladdr(::dlsym(real, "isc_attach_database"), &info)) source = info.dli_fname;
  // The copy lives under its own path, so the later RTLD_NOLOAD check on it is not confused by the
  // test client that is already loaded.
  fs::copy_file(source, lib);
  FakeApp app(dir.path() / "config");
  Json conn = conn_json(lib.string(), (dir.path() / "legacy.fdb").string());

  auto tested = test_connection(app, conn);
  ASSERT_FALSE(tested.ok());
  EXPECT_EQ(tested.error(), kWindowsOnly);
  auto counted = count_entities(app, conn);
  ASSERT_FALSE(counted.ok());
  EXPECT_EQ(counted.error(), kWindowsOnly);
  // Unlike the other two commands, the presence query succeeds off Windows; it reports no path and
  // supported false.
  auto presence = ostrevo_detected(app);
  ASSERT_TRUE(presence.ok());
  EXPECT_EQ(to_compact(*presence),
            R"({"present":false,"db_path":null,"from_config":false,"supported":false})");

  // A null handle from RTLD_NOLOAD proves that no command loaded the copied client.
  EXPECT_EQ(::dlopen(lib.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  EXPECT_TRUE(app.events().empty());
  // FakeApp was given a config folder that did not exist, and it still must not exist afterwards.
  EXPECT_FALSE(fs::exists(dir.path() / "config"));
  EXPECT_EQ(fs::directory_iterator(dir.path())->path(), lib);  // nothing else was made
}

TEST(ConnectionCommands, ArgumentIsCheckedBeforeThePlatform) {
  FakeApp app(fs::temp_directory_path());
  Json good = conn_json("fbclient.dll", "C:\\db.fdb");
  struct Case {
    Json value;
    std::string error;  // empty: accepted
  };
  Json port_text = good;
  port_text["port"] = "3050";
  Json port_big = good;
  port_big["port"] = 65536;
  Json port_negative = good;
  port_negative["port"] = -1;
  Json extra = good;
  extra["role"] = "x";
  Json missing = good;
  missing.erase("host");
  missing.erase("user");
  Json not_text = good;
  not_text["user"] = 5;
  // The accepted forms are the object, the object with an unknown extra field, and a six-element
  // array in field order. Each rejected form must give the parser's exact message. For example,
  // 65536 is one past the u16 maximum of 65535, -1 is below 0, and the text "3050" has the wrong
  // type.
  const Case cases[] = {
      {good, ""},
      {extra, ""},
      {Json::array({"fbclient.dll", "h", 3050, "db", "u", "p"}), ""},
      {port_text, "invalid type: string \"3050\", expected u16"},
      {port_big, "invalid value: integer `65536`, expected u16"},
      {port_negative, "invalid value: integer `-1`, expected u16"},
      {missing, "missing field `host`"},
      {not_text, "invalid type: integer `5`, expected a string"},
      {Json::array({"fbclient.dll", "h", 3050, "db", "u"}),
       "invalid length 5, expected struct ConnConfig with 6 elements"},
      {Json::array({"fbclient.dll", "h", 3050, "db", "u", "p", "x"}),
       "invalid length 7, expected fewer elements in array"},
      {Json("x"), "invalid type: string \"x\", expected struct ConnConfig"},
      {Json(nullptr), "invalid type: null, expected struct ConnConfig"},
  };
  // A value that parses reaches the platform check and gets the fixed text. A value that does not
  // parse throws ArgError first, and the exception's message is compared with the expected one,
  // which is empty for accepted values.
  for (const auto& c : cases) {
    std::string error;
    try {
      auto answer = test_connection(app, c.value);
      EXPECT_EQ(answer.error(), kWindowsOnly);
    } catch (const ArgError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << to_compact(c.value);
  }
}

// Gives each test a fresh database built from the schema script followed by the row script.
class ConnectionCommandsOnWindows : public testing::Test {
 protected:
  FirebirdDatabase db_{fixture("legacy_schema.sql") + fixture("legacy_rows.sql")};
};

TEST_F(ConnectionCommandsOnWindows, TestConnectionShowsTheTrimmedCharsetAndDetaches) {
  auto answer = test_connection_with(embedded_config(db_.path()), windows_platform());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Polaczono. Zestaw znakow bazy: WIN1250");
  // Zero other attachments shows that the command detached before it returned.
  EXPECT_EQ(other_attachments(db_.path()), 0);
}

TEST_F(ConnectionCommandsOnWindows, CountEntitiesAnswersInKeyOrderAndDetaches) {
  auto answer = count_entities_with(embedded_config(db_.path()), windows_platform());
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The expected key order is customers, animals, visits, price_items.
  EXPECT_EQ(to_compact(*answer), R"({"customers":3,"animals":5,"visits":3,"price_items":3})");
  EXPECT_EQ(other_attachments(db_.path()), 0);
}

// Of the four counted tables, only WIZYTY is missing. Counting stops there, and the error is the
// client's own text with its SQL code and no prefix.
TEST(ConnectionCommandsFailures, MissingTableEndsCountsWithTheBareClientText) {
  FirebirdDatabase db{
      "CREATE TABLE CUSTOMER (ID INTEGER); CREATE TABLE ANIMALS (ID INTEGER);"
      "CREATE TABLE CENNIK (ID INTEGER);"};
  auto answer = count_entities_with(embedded_config(db.path()), windows_platform());
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error(),
            "sql error -204: Dynamic SQL Error\nSQL error code = -204\nTable unknown\nWIZYTY\n"
            "At line 1, column 22\n");
  EXPECT_EQ(other_attachments(db.path()), 0);
}

TEST(ConnectionCommandsFailures, RefusedAttachmentIsShownBehindThePrefix) {
  TempDir dir;
  auto conn = embedded_config(dir.path() / "none.fdb");
  auto tested = test_connection_with(conn, windows_platform());
  ASSERT_FALSE(tested.ok());
  // rfind(prefix, 0) == 0 checks that the error starts with the prefix. Code -902 comes from the
  // refused attachment to a file that does not exist.
  EXPECT_EQ(tested.error().rfind("Polaczenie nieudane: sql error -902: ", 0), 0u) << tested.error();
  auto counted = count_entities_with(conn, windows_platform());
  // count_entities fails in the same way and returns the same prefixed text.
  EXPECT_EQ(counted.error(), tested.error());

  // A client path that points at no file fails when the library is loaded, and that failure is
  // reported behind the same prefix.
  conn.fbclient_path = (dir.path() / "fbclient.so").string();
  EXPECT_EQ(test_connection_with(conn, windows_platform())
                .error()
                .rfind("Polaczenie nieudane: error: Nie moge zaladowac biblioteki", 0),
            0u);
}

}  // namespace
}  // namespace velmora::extract
