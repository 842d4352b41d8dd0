/*
 * Turns an update manifest's JSON text into a Release for this build. The text must be a JSON
 * object whose string "version" passes parse_semver. When a "platforms" object is present, the
 * first key from kPlatformKeys found in it supplies the entry; otherwise the manifest itself is
 * the entry. That entry must hold string "url" and "signature" fields, and the url must pass the
 * scheme check. Every failure except a missing platform goes through unreadable() with its reason.
 */
#include "update/manifest.h"

#include "common/json.h"
#include "common/text.h"
#include "update/semver.h"

namespace velmora::update {
namespace {

// A key holding a non-string value is answered with null, just like an absent key, so a wrong type
// counts as missing.
const std::string* text_member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

Error unreadable(std::string_view why) {
  return fail(fill("Nieczytelny opis aktualizacji: {}", why));
}

bool secure_enough(std::string_view url, bool allow_http) {
  auto lower = ascii_lower(url.substr(0, 8));
  return lower.starts_with("https://") || (allow_http && lower.starts_with("http://"));
}

}  // namespace

Result<Release> parse_manifest(std::string_view text, bool allow_http) {
  auto parsed = parse_json(text);
  if (!parsed) return unreadable(parsed.error());
  const Json& manifest = *parsed;
  if (!manifest.is_object()) return unreadable("to nie jest obiekt JSON");
  const std::string* version = text_member(manifest, "version");
  if (!version) return unreadable("brak wersji");
  if (!parse_semver(*version))
    return unreadable(fill("wersja {} nie jest wersją semantyczną", *version));

  const Json* entry = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end()) {
    if (!platforms->is_object()) return unreadable("pole platforms nie jest obiektem");
    entry = nullptr;
    // The first key found wins: a platforms object holding both keys uses "linux-x86_64-tar".
    for (auto key : kPlatformKeys) {
      if (auto it = platforms->find(key); it != platforms->end()) {
        entry = &*it;
        break;
      }
    }
    if (!entry)
      return fail(fill("Brak paczki aktualizacji dla tego systemu ({}).", kPlatformKeys[0]));
    if (!entry->is_object()) return unreadable("wpis platformy nie jest obiektem");
  }
  const std::string* url = text_member(*entry, "url");
  const std::string* signature = text_member(*entry, "signature");
  if (!url || !signature) return unreadable("brak adresu lub podpisu paczki");
  if (!secure_enough(*url, allow_http)) {
    return unreadable("adres paczki musi zaczynać się od https://");
  }
  return Release{.version = *version, .url = *url, .signature = *signature, .manifest = manifest};
}

}  // namespace velmora::update
