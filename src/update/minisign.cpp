/*
 * Checks minisign signatures with OpenSSL's Ed25519 and BLAKE2b-512. The public key and the
 * signature each arrive as base64 of a whole minisign text file. Each is decoded, split into lines
 * with trailing blank lines dropped, and its fixed-size binary fields checked. verify_minisign
 * matches the key id, checks the signature over the file or over its hash (chosen by the algorithm
 * tag), then checks the global signature over signature plus trusted_comment, and only then
 * answers that comment. verify_package adds the optional comparison of the comment's single
 * "version:" field with the release version.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "common/base64.h"
#include "common/text.h"
#include "update/semver.h"

namespace velmora::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kLegacy = "Ed";
constexpr std::string_view kPrehashed = "ED";

// A 2-byte algorithm tag and an 8-byte key id, then a 32-byte public key (42 bytes) or a 64-byte
// signature (74 bytes).
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
// The global signature is a bare 64-byte signature, with no tag or key id.
constexpr size_t kGlobalBytes = 64;

const char* const kUnreadable = "Podpis aktualizacji jest nieczytelny.";

// Lines without their end ("\n" or "\r\n"); a final line end adds no empty line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives {"a", "b"} and "a\n\nb" gives {"a", "", "b"}. The views point into
  // `text`, so its storage must outlive them.
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// Any allocation, initialisation or OpenSSL error is answered as false, the same as a mismatch.
// The digest argument is null because Ed25519 signs the whole message in one call.
bool ed25519_verify(const MinisignKey& key, std::string_view message, std::string_view signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  // Sized for the largest digest, then cut to the reported size (64 bytes for BLAKE2b-512).
  std::string out(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(out.data()), &size,
                 EVP_blake2b512(), nullptr) != 1) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

struct SignatureFile {
  std::string algorithm;
  std::string key_id;
  std::string signature;
  std::string trusted_comment;
  std::string global_signature;
};

std::optional<SignatureFile> parse_signature_file(std::string_view signature_base64) {
  auto text = base64_decode(trim_ascii(signature_base64));
  if (!text) return std::nullopt;
  auto lines = lines_of(*text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // Exactly four lines must remain: comment, signature, trusted_comment line, global signature. A
  // blank line in the middle or any extra line fails.
  if (lines.size() != 4) return std::nullopt;
  if (!starts_with(lines[0], kUntrusted) || !starts_with(lines[2], kTrusted)) return std::nullopt;
  auto signature = base64_decode(lines[1]);
  auto global = base64_decode(lines[3]);
  if (!signature || signature->size() != kSignatureBytes) return std::nullopt;
  if (!global || global->size() != kGlobalBytes) return std::nullopt;
  // Slices of the 74-byte decoded signature: bytes 0–1 the tag, 2–9 the key id, the rest the
  // 64-byte signature. The comment is copied into a string while `text`, which the line views
  // point into, is still alive.
  return SignatureFile{
      .algorithm = signature->substr(0, 2),
      .key_id = signature->substr(2, 8),
      .signature = signature->substr(10),
      .trusted_comment = std::string(lines[2].substr(kTrusted.size())),
      .global_signature = std::move(*global),
  };
}

}  // namespace

Result<MinisignKey> parse_minisign_public_key(std::string_view configured) {
  const Error unreadable = fail("Klucz publiczny aktualizacji jest nieczytelny.");
  auto text = base64_decode(trim_ascii(configured));
  if (!text) return unreadable;
  auto lines = lines_of(*text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  // The first line is checked only for its prefix; its contents are never read.
  if (lines.size() != 2 || !starts_with(lines[0], kUntrusted)) return unreadable;
  auto key = base64_decode(lines[1]);
  // Keys must carry the "Ed" tag, whereas signatures may carry "Ed" or "ED".
  if (!key || key->size() != kKeyBytes || key->substr(0, 2) != kLegacy) return unreadable;
  MinisignKey out;
  std::copy(key->begin() + 2, key->begin() + 10, out.key_id.begin());
  std::copy(key->begin() + 10, key->end(), out.public_key.begin());
  return out;
}

Result<std::string> verify_minisign(const MinisignKey& key, std::string_view file,
                                    std::string_view signature_base64) {
  auto sig = parse_signature_file(signature_base64);
  if (!sig) return fail(kUnreadable);
  if (sig->algorithm != kLegacy && sig->algorithm != kPrehashed) {
    return fail("Podpis aktualizacji używa nieznanego algorytmu.");
  }
  // Both ids are exactly 8 bytes: the key's by its array type, the signature's by the 74-byte size
  // check.
  if (std::memcmp(key.key_id.data(), sig->key_id.data(), key.key_id.size()) != 0) {
    return fail("Paczka jest podpisana innym kluczem niż klucz aktualizacji.");
  }
  std::optional<std::string> hashed;
  // "ED" signs the 64-byte BLAKE2b-512 hash of the file; "Ed" signs the file bytes themselves.
  if (sig->algorithm == kPrehashed) {
    hashed = blake2b512(file);
    if (!hashed) return fail("Nie mogę policzyć skrótu paczki.");
  }
  if (!ed25519_verify(key, hashed ? std::string_view(*hashed) : file, sig->signature)) {
    return fail("Podpis paczki się nie zgadza.");
  }
  // The trusted comment is believed only after the global signature covers it.
  if (!ed25519_verify(key, sig->signature + sig->trusted_comment, sig->global_signature)) {
    return fail("Podpis komentarza zaufanego się nie zgadza.");
  }
  // Reached only after both checks pass.
  return std::move(sig->trusted_comment);
}

// Fields are split at tabs, and every field that starts with "version:" counts. Example:
// "timestamp:1\tversion:1.2.0\tfile:x" gives "1.2.0"; two such fields fail; a bare "version:"
// gives an empty value.
Result<std::string> signed_version_field(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string_view> found;
  for (;;) {
    auto end = trusted_comment.find('\t');
    auto field = trusted_comment.substr(0, end);
    if (starts_with(field, kField)) {
      if (found) return fail("Podpis paczki podaje wersję więcej niż raz.");
      found = field.substr(kField.size());
    }
    if (end == std::string_view::npos) break;
    trusted_comment.remove_prefix(end + 1);
  }
  if (!found) return fail("Podpis paczki nie podaje wersji.");
  return std::string(*found);
}

Result<void> verify_package(const MinisignKey& key, std::string_view package,
                            std::string_view signature_base64, std::string_view release_version,
                            bool require_signed_version) {
  auto trusted = VV_TRY(verify_minisign(key, package, signature_base64));
  // Without that demand, the signature checks alone decide and the comment is not read.
  if (!require_signed_version) return {};
  auto version = VV_TRY(signed_version_field(trusted));
  // The comparison goes through same_version rather than string equality.
  if (!same_version(version, release_version)) {
    return fail(fill("Paczka jest podpisana dla wersji {}, a nie {}.", version, release_version));
  }
  return {};
}

}  // namespace velmora::update
