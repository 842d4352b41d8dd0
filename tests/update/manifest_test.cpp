#include "update/manifest.h"

#include <gtest/gtest.h>

namespace velmora::update {
namespace {

TEST(Manifest, PrefersTheTarEntryThenThePlainOneThenTheTopLevel) {
  // The tar entry wins over the plain linux entry and the top level; the darwin entry is ignored.
  // The version keeps its "v", and extra fields such as notes stay readable in manifest.
  auto release = parse_manifest(R"({"version":"v1.2.0","notes":"n","platforms":{
      "darwin-x86_64-app":{"url":"https://h/mac","signature":"m"},
      "linux-x86_64":{"url":"https://h/plain","signature":"p"},
      "linux-x86_64-tar":{"url":"https://h/tar","signature":"t"}},
      "url":"https://h/top","signature":"s"})",
                                false);
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->version, "v1.2.0");
  EXPECT_EQ(release->url, "https://h/tar");
  EXPECT_EQ(release->signature, "t");
  EXPECT_EQ(release->manifest["notes"], "n");

  release = parse_manifest(
      R"({"version":"1.2.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"p"}}})",
      false);
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->url, "https://h/plain");

  // The scheme is matched regardless of case, and the address is kept as written.
  release = parse_manifest(R"({"version":"1.2.0","url":"HTTPS://h/top","signature":"s"})", false);
  ASSERT_TRUE(release.ok()) << release.error();
  EXPECT_EQ(release->url, "HTTPS://h/top");
}

TEST(Manifest, RefusesWhatTheUpdaterCannotUse) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"version":"1.2.0","platforms":{"darwin-x86_64":{"url":"https://h","signature":"s"}},
          "url":"https://h/top","signature":"s"})",
       "Brak paczki aktualizacji dla tego systemu (linux-x86_64-tar)."},
      {R"({"version":"1.2.0","url":"http://h/p","signature":"s"})",
       "Nieczytelny opis aktualizacji: adres paczki musi zaczynać się od https://"},
      {R"({"version":"1.2.0","url":"file:///etc/passwd","signature":"s"})",
       "Nieczytelny opis aktualizacji: adres paczki musi zaczynać się od https://"},
      {R"({"version":"1.2","url":"https://h/p","signature":"s"})",
       "Nieczytelny opis aktualizacji: wersja 1.2 nie jest wersją semantyczną"},
      {R"({"url":"https://h/p","signature":"s"})", "Nieczytelny opis aktualizacji: brak wersji"},
      {R"({"version":"1.2.0","url":"https://h/p"})",
       "Nieczytelny opis aktualizacji: brak adresu lub podpisu paczki"},
      {R"({"version":"1.2.0","platforms":{"linux-x86_64-tar":"https://h/p"}})",
       "Nieczytelny opis aktualizacji: wpis platformy nie jest obiektem"},
      {R"({"version":"1.2.0","platforms":[]})",
       "Nieczytelny opis aktualizacji: pole platforms nie jest obiektem"},
      {R"(["1.2.0"])", "Nieczytelny opis aktualizacji: to nie jest obiekt JSON"},
  };
  for (const auto& c : cases) {
    auto release = parse_manifest(c.text, false);
    ASSERT_FALSE(release.ok()) << c.text;
    EXPECT_EQ(release.error(), c.error);
  }
  // Two values for one key leave it open which one counts.
  EXPECT_FALSE(parse_manifest(R"({"version":"1.2.0","version":"9.0.0","url":"https://h",
                                  "signature":"s"})",
                              false)
                   .ok());
  EXPECT_TRUE(
      parse_manifest(R"({"version":"1.2.0","url":"http://h/p","signature":"s"})", true).ok());
}

}  // namespace
}  // namespace velmora::update
