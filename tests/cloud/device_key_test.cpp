/*
 * Tests the device key and the text that describes the device. Signing is checked against RFC 8032
 * test vectors, and base64url decoding against a strict table. The device.key tests cover loading
 * and creating the file: which contents are kept, owner-only mode, symlinks, read errors and
 * racing first creations. Last come the host name sources and the fingerprint built from the host
 * name, the system text and the user.
 */
#include "cloud/device_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "cloud/base64url.h"
#include "common/files.h"
#include "support/env_guard.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace velmora::cloud {
namespace {

// Reads two hex digits at a time. A trailing odd digit is dropped, and "" gives an empty vector,
// as the first vector's empty message needs.
std::vector<uint8_t> unhex(std::string_view hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

TEST(DeviceKey, Rfc8032TestVectors) {
  struct Vector {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9b46b"
       "d25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "11d8c"
       "387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
       "dc659"
       "4a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& v : vectors) {
    auto seed = unhex(v.secret);
    // A span of extent 32 needs exactly 32 bytes; each secret has 64 hex digits.
    auto key = DeviceKey::from_seed(std::span<const uint8_t, 32>(seed.data(), 32));
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->public_key_text(), base64url_encode(unhex(v.public_key)));
    // 32 bytes are 256 bits, which fill 43 six-bit characters without padding (42 would hold only
    // 252 bits).
    EXPECT_EQ(key->public_key_text().size(), 43u);
    auto message = unhex(v.message);
    auto signature =
        key->sign(std::string_view(reinterpret_cast<const char*>(message.data()), message.size()));
    ASSERT_TRUE(signature.ok());
    // Compared as lowercase hex to match the vectors. The two lines below pin down leading zeros
    // and empty input.
    EXPECT_EQ(hex_lower(*signature), v.signature);
  }
  EXPECT_EQ(hex_lower(std::vector<uint8_t>{0x00, 0xAB, 0x10}), "00ab10");
  EXPECT_EQ(hex_lower(std::vector<uint8_t>{}), "");
}

// Every accepted text must encode back to itself, so only one text per byte string is read. For
// example, "YQ" is 011000 010000: the first 8 bits make 'a' and the 4 left over are zero. "YR"
// ends 010001, leaving 0001, so it is refused.
TEST(Base64Url, StrictReadingTable) {
  struct Case {
    const char* text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"YQ", std::string("a")},
      {"YWI", std::string("ab")},
      {"YWJj", std::string("abc")},
      {"-_8", std::string("\xfb\xff")},
      {"YQ==", std::nullopt},  // padding
      {"YR", std::nullopt},    // leftover bits not zero
      {"YWJ", std::nullopt},   // leftover bits not zero
      {"Y", std::nullopt},     // impossible length
      {"+/8", std::nullopt},   // the standard alphabet
      {"YW J", std::nullopt},  // blank inside
  };
  for (const auto& c : cases) {
    auto decoded = base64url_decode(c.text);
    if (!c.bytes) {
      EXPECT_FALSE(decoded.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(decoded.has_value()) << c.text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.bytes) << c.text;
    EXPECT_EQ(base64url_encode(*c.bytes), c.text);
  }
}

class KeyFile : public testing::Test {
 protected:
  std::filesystem::path key_path() const {
    return dir_.path() / "pl.velmora.vevudizizu" / "device.key";
  }
  std::string file_text() const { return read_file(key_path()).bytes; }
  mode_t file_mode() const {
    struct stat st {};
    ::stat(key_path().c_str(), &st);
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits.
    return st.st_mode & 07777;
  }
  // The mode is set by chmod after writing, so the process umask does not decide it.
  void put(const std::string& text, mode_t mode) {
    std::filesystem::create_directories(key_path().parent_path());
    { std::ofstream(key_path()) << text; }
    ::chmod(key_path().c_str(), mode);
  }

  test_support::TempDir dir_;
  test_support::FakeApp app_{dir_.path() / "pl.velmora.vevudizizu"};
};

TEST_F(KeyFile, NewKeyIsFortyThreeCharactersOwnerOnlyEvenUnderAnOpenUmask) {
  // Umask 0 removes no bits, so the 0600 seen below has to come from the key code itself.
  mode_t old = ::umask(0);
  auto key = load_or_create_device_key(app_);
  ::umask(old);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(file_text().size(), 43u);
  EXPECT_EQ(file_mode(), 0600u);
  // A second load reads the file just written and gives the same public key.
  auto again = load_or_create_device_key(app_);
  EXPECT_EQ(again->public_key_text(), key->public_key_text());
}

TEST_F(KeyFile, FileContentTable) {
  const std::string good = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";  // RFC 8032 test 1
  const std::string good_public = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
  struct Case {
    std::string text;
    bool kept;
  };
  // Surrounding blanks and a final "\n" or "\r\n" are ignored, and such a good file is left byte
  // for byte. Padding, a wrong length, set leftover bits, an empty file and characters outside the
  // alphabet are not errors. They are replaced by a new 43-character owner-only key.
  const Case cases[] = {
      {good, true},
      {good + "\n", true},
      {"  " + good + "\r\n", true},
      {good + "=", false},
      {good + "A", false},                // 44 characters, 33 bytes
      {good.substr(0, 42) + "B", false},  // leftover bits set
      {"", false},
      {std::string(43, '!'), false},
  };
  for (const auto& c : cases) {
    put(c.text, 0600);
    auto key = load_or_create_device_key(app_);
    ASSERT_TRUE(key.ok()) << key.error();
    EXPECT_EQ(key->public_key_text() == good_public, c.kept) << c.text;
    if (c.kept) {
      EXPECT_EQ(file_text(), c.text) << "a good file is left as it is";
    } else {
      EXPECT_EQ(file_text().size(), 43u);
      EXPECT_EQ(file_mode(), 0600u);
    }
  }
}

TEST_F(KeyFile, LooserFilesAreTightenedAndReplacedFilesAreOwnerOnly) {
  const std::string good = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
  // A good key with mode 0644 keeps its text, and only its mode is tightened.
  put(good, 0644);
  ASSERT_TRUE(load_or_create_device_key(app_).ok());
  EXPECT_EQ(file_mode(), 0600u);
  EXPECT_EQ(file_text(), good);

  // An unreadable key is replaced, and the new file is still 0600 under umask 0.
  put("zepsuty", 0644);
  mode_t old = ::umask(0);
  ASSERT_TRUE(load_or_create_device_key(app_).ok());
  ::umask(old);
  EXPECT_EQ(file_mode(), 0600u);
}

TEST_F(KeyFile, AReadErrorIsAnErrorNotANewKey) {
  std::filesystem::create_directories(key_path());  // reading a folder fails, it is not missing
  auto key = load_or_create_device_key(app_);
  ASSERT_FALSE(key.ok());
  // rfind at position 0 checks for a prefix. The folder must not be removed or replaced by a key.
  EXPECT_EQ(key.error().rfind("Nie moge odczytac klucza: ", 0), 0u) << key.error();
  EXPECT_TRUE(std::filesystem::is_directory(key_path()));
}

TEST_F(KeyFile, ASymlinkedKeyFileIsAnErrorAndLeavesItsTargetAlone) {
  const std::string good = "nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
  auto outside = dir_.path() / "outside.txt";
  { std::ofstream(outside) << good; }
  ::chmod(outside.c_str(), 0644);
  std::filesystem::create_directories(key_path().parent_path());
  // A link at the key path is refused without following it: the target keeps mode 0644 and the
  // link stays.
  std::filesystem::create_symlink(outside, key_path());
  auto key = load_or_create_device_key(app_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "Nie moge odczytac klucza: plik jest dowiazaniem symbolicznym");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(std::filesystem::is_symlink(key_path()));
}

TEST_F(KeyFile, UnresolvableFolderAnswersItsText) {
  // When the configuration folder cannot be found, the error carries the app's own text after a
  // fixed prefix.
  app_.set_config_error("brak HOME");
  auto key = load_or_create_device_key(app_);
  ASSERT_FALSE(key.ok());
  EXPECT_EQ(key.error(), "Nie znam katalogu konfiguracji: brak HOME");
}

TEST_F(KeyFile, ConcurrentFirstCreationsEndWithOneKey) {
  std::vector<std::string> keys(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Eight threads race to create the first key, and all of them must end with one public key. An
    // error text would not match the key loaded afterwards at the end.
    threads.emplace_back([&, i] {
      auto key = load_or_create_device_key(app_);
      keys[i] = key ? key->public_key_text() : key.error();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(load_or_create_device_key(app_)->public_key_text(), keys[0]);
}

TEST(DeviceDescription, HostNameSourcesAndFingerprint) {
  // EnvGuard restores these four variables afterwards. A non-empty COMPUTERNAME wins over
  // HOSTNAME, but an empty one gives the fallback name instead of using HOSTNAME. Names are
  // trimmed, and one lowercase ".local" is cut off. " .local " trims to ".local", loses that
  // suffix, is empty, and so gives the fallback.
  test_support::EnvGuard env({"COMPUTERNAME", "HOSTNAME", "USERNAME", "USER"});
  struct Case {
    std::optional<std::string> computer;
    std::optional<std::string> host;
    std::string name;
  };
  const Case cases[] = {
      {std::nullopt, "  gabinet.local \n", "gabinet"},
      {std::nullopt, "gabinet.LOCAL", "gabinet.LOCAL"},
      {std::nullopt, "a.local.local", "a.local"},
      {"", "gabinet", "nieznany"},
      {"RECEPCJA", "gabinet", "RECEPCJA"},
      {" .local ", std::nullopt, "nieznany"},
  };
  for (const auto& c : cases) {
    env.set("COMPUTERNAME", c.computer);
    env.set("HOSTNAME", c.host);
    EXPECT_EQ(host_name(), c.name);
  }
  env.set("COMPUTERNAME", std::nullopt);
  env.set("HOSTNAME", std::nullopt);
  // With both variables unset another source still gives a name, never an empty one.
  EXPECT_FALSE(host_name().empty());

  env.set("HOSTNAME", "gabinet");
  env.set("USERNAME", std::nullopt);
  env.set("USER", std::nullopt);
  // The fingerprint is the SHA-256 hex of host, system text and user joined by "|". USERNAME is
  // preferred over USER, and a missing user leaves the last part empty. 64 hex characters are 32
  // bytes.
  EXPECT_EQ(device_fingerprint(), sha256_hex("gabinet|linux x86_64|"));
  env.set("USER", "jan");
  EXPECT_EQ(device_fingerprint(), sha256_hex("gabinet|linux x86_64|jan"));
  env.set("USERNAME", "anna");
  EXPECT_EQ(device_fingerprint(), sha256_hex("gabinet|linux x86_64|anna"));
  EXPECT_EQ(device_fingerprint().size(), 64u);
  EXPECT_EQ(system_text(), "linux x86_64");
  EXPECT_EQ(app_version(), "0.3.0");
}

}  // namespace
}  // namespace velmora::cloud
