/*
 * Checks signature verification of update packages against real minisign output. The suite's key
 * pairs sign test bytes: ours_ is the configured update key and theirs_ is another signer.
 * Signatures travel as base64 of the whole .minisig text, so the helpers decode it, pick or
 * replace one line and encode it again to build damaged inputs. The tests cover both signing
 * modes, one exact error message per kind of tampering, random damage, the switch that turns off
 * the signed-version check, and refused updater configurations.
 */
#include "update/minisign.h"

#include <gtest/gtest.h>

#include <random>

#include "common/base64.h"
#include "signing.h"
#include "update/updater_config.h"

namespace velmora::update {
namespace {

class MinisignTest : public signing::KeyPairsTest {
 protected:
  // Parses ours_'s configured key. On failure it records a non-fatal test failure and hands back a
  // default-constructed key, so the test goes on and the verification that uses it fails.
  static MinisignKey key() {
    auto key = parse_minisign_public_key(ours_->configured_key());
    EXPECT_TRUE(key.ok()) << key.error();
    return key.ok() ? *key : MinisignKey{};
  }

  // Verifies against our key with the signed-version check on (last argument true). The default
  // release "1.2.0" matches the version most signatures here carry in their trusted comment.
  static Result<void> check(const std::string& package, const std::string& signature,
                            const char* release = "1.2.0") {
    return verify_package(key(), package, signature, release, true);
  }

  // The .minisig text with one line replaced, as base64 again.
  static std::string edit_line(const std::string& signature, size_t index,
                               const std::string& line) {
    auto text = *base64_decode(signature);
    std::vector<std::string> lines;
    size_t start = 0;
    // Splits at each newline. A .minisig ends with one, so no text follows the last line and the
    // four lines (untrusted comment, signature, trusted comment, global signature) keep their
    // indexes.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return base64_encode(out);
  }

  // Skips `index` newlines and returns that line without its own newline: index 1 is the base64
  // signature line.
  static std::string line(const std::string& signature, size_t index) {
    auto text = *base64_decode(signature);
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
  }
};

// Fourteen bytes with an embedded NUL and a 0xff byte. The explicit length keeps the bytes after
// the NUL, so verification runs on binary content.
const std::string kPackage = std::string("package\0bytes\xff", 14);

TEST_F(MinisignTest, AcceptsPrehashedAndLegacySignatures) {
  for (bool legacy : {false, true}) {
    auto sig = ours_->sign(kPackage, "timestamp:1\tfile:app.tar.gz\tversion:1.2.0", legacy);
    auto result = check(kPackage, sig);
    EXPECT_TRUE(result.ok()) << (legacy ? "legacy: " : "prehashed: ") << result.error();
  }
  // The trusted comment may name the version with a leading "v".
  EXPECT_TRUE(check(kPackage, ours_->sign(kPackage, "version:v1.2.0")).ok());
}

TEST_F(MinisignTest, RefusesEveryTamperingAndEveryBadVersionField) {
  const auto good = ours_->sign(kPackage, "timestamp:1\tversion:1.2.0");
  auto flipped = kPackage;
  flipped[3] ^= 1;

  // Another key's signature made to claim our key id still fails the signature check.
  auto foreign = theirs_->sign(kPackage, "version:1.2.0");
  // Decoded, a minisign signature line starts with a 2-byte algorithm tag and an 8-byte key id.
  // Our first 10 bytes followed by the rest of theirs make their signature claim our key id.
  auto ours_sig = *base64_decode(line(good, 1));
  auto theirs_sig = *base64_decode(line(foreign, 1));
  auto forged =
      edit_line(foreign, 1, base64_encode(ours_sig.substr(0, 10) + theirs_sig.substr(10)));
  // Replacing only the 2-byte algorithm tag keeps the key id and signature bytes but names an
  // algorithm the verifier does not know.
  auto unknown_alg = edit_line(good, 1, base64_encode("Ex" + ours_sig.substr(2)));

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
    const char* error;
  };
  // Each case expects one exact message, which also fixes the order of the checks. A foreign key
  // id is reported before any signature check, the forged id gets through to the signature check,
  // and "myversion:" is not taken for the version field.
  const Case cases[] = {
      {"flipped package byte", flipped, good, "Podpis paczki się nie zgadza."},
      {"edited trusted comment", kPackage, edit_line(good, 2, "trusted comment: version:1.2.0"),
       "Podpis komentarza zaufanego się nie zgadza."},
      {"another key", kPackage, foreign,
       "Paczka jest podpisana innym kluczem niż klucz aktualizacji."},
      {"another key, our key id", kPackage, forged, "Podpis paczki się nie zgadza."},
      {"unknown algorithm", kPackage, unknown_alg,
       "Podpis aktualizacji używa nieznanego algorytmu."},
      {"no version", kPackage, ours_->sign(kPackage, "timestamp:1\tfile:x"),
       "Podpis paczki nie podaje wersji."},
      {"version twice", kPackage, ours_->sign(kPackage, "version:1.2.0\tversion:1.2.0"),
       "Podpis paczki podaje wersję więcej niż raz."},
      {"other version", kPackage, ours_->sign(kPackage, "version:1.2.1"),
       "Paczka jest podpisana dla wersji 1.2.1, a nie 1.2.0."},
      {"version not a field", kPackage, ours_->sign(kPackage, "myversion:1.2.0"),
       "Podpis paczki nie podaje wersji."},
      {"not base64", kPackage, "not base64!", "Podpis aktualizacji jest nieczytelny."},
      {"raw .minisig text", kPackage, *base64_decode(good),
       "Podpis aktualizacji jest nieczytelny."},
      {"missing global signature", kPackage,
       base64_encode(line(good, 0) + "\n" + line(good, 1) + "\n" + line(good, 2) + "\n"),
       "Podpis aktualizacji jest nieczytelny."},
      {"extra line", kPackage, base64_encode(*base64_decode(good) + "more\n"),
       "Podpis aktualizacji jest nieczytelny."},
  };
  for (const auto& c : cases) {
    auto result = check(c.package, c.signature);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), c.error) << c.name;
  }
}

// Every change to the signed lines of a .minisig or to the package is refused, and nothing in
// the parser trips over the damage.
TEST_F(MinisignTest, RandomDamageIsAlwaysRefused) {
  const auto good = ours_->sign(kPackage, "timestamp:1\tversion:1.2.0");
  const auto text = *base64_decode(good);
  const size_t signed_from = text.find('\n') + 1;  // the untrusted comment is not signed
  const size_t signed_to = text.size() - 1;        // keep the final line end
  std::mt19937 random(20261216);
  for (int round = 0; round < 2000; ++round) {
    auto package = kPackage;
    auto damaged = text;
    // A quarter of the rounds XOR a package byte with 1 to 255, never 0, so the byte always
    // changes. A quarter truncate below signed_to, cutting at least the final newline and one
    // signed byte. The other half change one signed byte.
    if (round % 4 == 0) {
      package[random() % package.size()] ^= static_cast<char>(1 + random() % 255);
    } else if (round % 4 == 1) {
      damaged.resize(signed_from + random() % (signed_to - signed_from));
    } else {
      auto at = signed_from + random() % (signed_to - signed_from);
      damaged[at] = static_cast<char>(damaged[at] ^ (1 + random() % 255));
    }
    EXPECT_FALSE(check(package, base64_encode(damaged)).ok()) << "round " << round;
  }
}

// A signature with no version field passes once the last argument turns the check off. A
// configuration that names only the key has require_signed_version on, so skipping the check needs
// an explicit setting.
TEST_F(MinisignTest, VersionCheckIsSkippedOnlyWhenTheConfigurationSaysSo) {
  auto sig = ours_->sign(kPackage, "timestamp:1");
  EXPECT_TRUE(verify_package(key(), kPackage, sig, "1.2.0", false).ok());
  auto config = read_updater_config(R"({"updater":{"pubkey":")" + ours_->configured_key() + "\"}}");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_TRUE(config->require_signed_version);
}

TEST(UpdaterConfig, RefusesMissingOrMalformedKeys) {
  for (const char* text : {"", "{}", R"({"updater":{}})", R"({"updater":{"pubkey":5}})",
                           R"({"updater":{"pubkey":"UldRZm9v"}})", R"({"updater":"x"})"}) {
    EXPECT_FALSE(read_updater_config(text).ok()) << text;
  }
}

}  // namespace
}  // namespace velmora::update
