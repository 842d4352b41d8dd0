/*
 * Tests the stored connector state. It covers parse_stored on a table of texts, the error texts of
 * identity_from_value, the exact bytes from stored_to_text with a round trip, and load_stored and
 * save_stored through the app's config folder. load_stored falls back to a default Stored for a
 * missing file, unreadable bytes or a config-folder error, while save_stored reports the config
 * error.
 */
#include "cloud/stored.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/files.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::cloud {
namespace {

// An identity value holding every field, the optional location ones included, reused by the full
// case in the table.
constexpr const char* kIdentity =
    R"({"connectorId":"c1","organizationId":"o1","organizationName":"Klinika Łapa",)"
    R"("locationId":"l1","locationName":"Gdańsk","name":"Recepcja","kind":"desktop","scopes":["fiscal","import"]})";

// Each case gives a text and whether connector_id and identity come through its reading.
TEST(Stored, ReadingTable) {
  struct Case {
    std::string text;
    bool connector;  // connector_id survives
    bool identity;
  };
  const std::string full =
      std::string(R"({"api_url":"https://x","connector_id":"c1","identity":)") + kIdentity + "}";
  // A rejected text loses everything, not just the bad part. That covers an identity missing kind
  // or with a duplicate key, a duplicate top-level key, a non-string id, trailing text, a BOM, a
  // NUL byte and deep nesting. A null identity or unknown keys keep connector_id, and a positional
  // array is also accepted.
  const Case cases[] = {
      {"", false, false},
      {"{}", false, false},
      {"null", false, false},
      {full, true, true},
      {R"({"api_url":"https://x","connector_id":"c1","identity":{"connectorId":"c1","organizationId":"o","organizationName":"n","name":"n","scopes":[]}})",
       false, false},  // no kind
      {R"({"connector_id":"c1","identity":null})", true, false},
      {R"({"connector_id":"c1","identity":{}})", false, false},
      {R"({"connector_id":"c1","extra":[1,{"a":2}],"API_URL":5})", true, false},
      {R"({"connector_id":"c1","connector_id":"c2"})", false, false},
      {R"({"connector_id":5})", false, false},
      {R"(["https://x","c1",null,null,null])", true, false},
      {"{} trailing", false, false},
      {R"({"connector_id":"c1","extra":{"a":1,"a":{"b":2}}})", true, false},
      {R"({"connector_id":"c1","identity":{"kind":"k","kind":"k"}})", false, false},
      {"\xEF\xBB\xBF{\"connector_id\":\"c1\"}", false, false},
      {std::string("{\"connector_id\":\"c1\"}\0", 22), false, false},
      {R"({"connector_id":"c1","x":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       false, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_stored(c.text);
    // A failed parse is mapped to a default Stored, so every rejected text must show false and
    // false.
    Stored s = parsed ? *parsed : Stored{};
    EXPECT_EQ(s.connector_id.has_value(), c.connector) << c.text;
    EXPECT_EQ(s.identity.has_value(), c.identity) << c.text;
  }
}

TEST(Stored, IdentityFromServiceValue) {
  auto ok = identity_from_value(Json::parse(
      R"({"connectorId":"c","organizationId":"o","organizationName":"n","name":"n","kind":"k","scopes":["a"]})"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  // locationId may be absent; it then stays empty instead of failing the value.
  EXPECT_FALSE(ok->location_id.has_value());

  auto number = identity_from_value(Json::parse(
      R"({"connectorId":"c","organizationId":"o","organizationName":"n","locationId":5,"name":"n","kind":"k","scopes":[]})"));
  ASSERT_FALSE(number.ok());
  // A wrong type fails the whole identity with a text naming the value and the expected type.
  EXPECT_EQ(number.error(), "invalid type: integer `5`, expected a string");

  auto missing = identity_from_value(Json::parse(R"({"connectorId":"c"})"));
  // Only connectorId is given, and the error names organizationId, the next required field.
  EXPECT_EQ(missing.error(), "missing field `organizationId`");

  EXPECT_EQ(identity_from_value(Json("x")).error(),
            "invalid type: string \"x\", expected struct Identity");
}

TEST(Stored, WritesGoldenBytes) {
  Stored only_url;
  only_url.api_url = "https://api.example";
  // Absent fields are written as null, yet update_channel gets no line at all when unset. The
  // layout is a two-space indent in a fixed key order.
  EXPECT_EQ(stored_to_text(only_url),
            "{\n  \"api_url\": \"https://api.example\",\n  \"connector_id\": null,\n"
            "  \"public_key\": null,\n  \"identity\": null\n}");

  Stored full;
  full.connector_id = "c1";
  full.public_key = "pk";
  full.identity = *identity_from_value(Json::parse(
      R"({"connectorId":"c1","organizationId":"o1","organizationName":"Łapa","name":"R","kind":"desktop","scopes":[]})"));
  full.update_channel = "dev";
  EXPECT_EQ(stored_to_text(full),
            "{\n  \"api_url\": null,\n  \"connector_id\": \"c1\",\n  \"public_key\": \"pk\",\n"
            "  \"identity\": {\n    \"connectorId\": \"c1\",\n    \"organizationId\": \"o1\",\n"
            "    \"organizationName\": \"Łapa\",\n    \"locationId\": null,\n    \"locationName\": "
            "null,\n"
            "    \"name\": \"R\",\n    \"kind\": \"desktop\",\n    \"scopes\": []\n  },\n"
            "  \"update_channel\": \"dev\"\n}");
  // Reading the written text back must give a value equal to the one written.
  auto again = parse_stored(stored_to_text(full));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, full);
}

TEST(Stored, LoadAndSaveThroughTheConfigFolder) {
  test_support::TempDir dir;
  test_support::FakeApp app(dir.path() / "cfg");
  EXPECT_EQ(load_stored(app), Stored{});
  Stored s;
  s.connector_id = "c9";
  ASSERT_TRUE(save_stored(app, s).ok());
  EXPECT_EQ(load_stored(app).connector_id, "c9");

  // Two bytes that are not valid UTF-8 replace the file, and loading falls back to defaults.
  std::ofstream(dir.path() / "cfg" / kConnectorFile) << "\xff\xfe";
  EXPECT_EQ(load_stored(app), Stored{});

  test_support::FakeApp broken(dir.path() / "cfg");
  // With the config folder unknown, load quietly returns defaults, while save reports the folder
  // error text.
  broken.set_config_error("x");
  EXPECT_EQ(load_stored(broken), Stored{});
  EXPECT_EQ(save_stored(broken, s).error(), "Nie znam katalogu konfiguracji: x");
}

}  // namespace
}  // namespace velmora::cloud
