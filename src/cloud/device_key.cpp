/*
 * Keeps the computer's Ed25519 device key. load_or_create_device_key reads the 32-byte seed from
 * the key file under one lock, or draws a new seed, builds the key from it and saves the seed with
 * mode 0600. DeviceKey owns the OpenSSL key through Impl, signs with it and keeps the public key
 * as base64url text. Seed copies are wiped once they have been used. The remaining functions
 * describe the machine: processor, version, host name and a SHA-256 fingerprint of host, system
 * and user.
 */
#include "cloud/device_key.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "build_config.h"
#include "cloud/base64url.h"
#include "common/config_dir.h"
#include "common/files.h"
#include "common/text.h"

namespace velmora::cloud {
namespace {

// Pops the earliest queued OpenSSL error. When the queue is empty it answers the fixed text, and a
// longer message is cut to the 255 characters the buffer holds.
std::string openssl_error() {
  unsigned long code = ERR_get_error();
  if (code == 0) return "nieznany blad";
  char buffer[256];
  ERR_error_string_n(code, buffer, sizeof buffer);
  return buffer;
}

// Two operations that find no key at the same moment must not make two different ones.
std::mutex& key_file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// A seed read from the file, wiped when it goes out of scope.
struct Seed {
  std::array<uint8_t, 32> bytes{};
  ~Seed() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Only exactly 32 decoded bytes make a seed; a shorter or longer decoding is wiped and refused,
// and surrounding whitespace such as a final newline is ignored.
bool read_seed(std::string_view text, Seed& seed) {
  auto decoded = base64url_decode(trim(text));
  if (!decoded || decoded->size() != seed.bytes.size()) {
    if (decoded) OPENSSL_cleanse(decoded->data(), decoded->size());
    return false;
  }
  std::copy(decoded->begin(), decoded->end(), seed.bytes.begin());
  OPENSSL_cleanse(decoded->data(), decoded->size());
  return true;
}

// The file is the owner's alone; a looser file found from an older copy is tightened.
// Through a descriptor that did not follow a symlink: a link named device.key never changes the
// mode of the file it points to.
void tighten(const std::filesystem::path& path) {
  int fd = open_settings_file(path, O_RDONLY);
  if (fd < 0) return;
  struct stat st {};
  // Any permission bit other than owner read and write, setuid or sticky bits included, triggers
  // the change.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  ::close(fd);
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // A value that is not valid UTF-8 counts as unset, so the caller moves on to its next source.
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

struct DeviceKey::Impl {
  EVP_PKEY* key = nullptr;
  ~Impl() { EVP_PKEY_free(key); }
};

DeviceKey::DeviceKey(std::unique_ptr<Impl> impl, std::string public_key)
    : impl_(std::move(impl)), public_key_(std::move(public_key)) {}
DeviceKey::DeviceKey(DeviceKey&&) noexcept = default;
DeviceKey& DeviceKey::operator=(DeviceKey&&) noexcept = default;
DeviceKey::~DeviceKey() = default;

Result<DeviceKey> DeviceKey::from_seed(std::span<const uint8_t, 32> seed) {
  auto impl = std::make_unique<Impl>();
  // The seed is the raw Ed25519 private key. The 32-byte public key encodes to 43 base64url
  // characters: ten groups of four, plus three.
  impl->key = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
  if (!impl->key) return fail(fill("Nie moge utworzyc klucza: {}", openssl_error()));
  std::array<uint8_t, 32> pub{};
  size_t len = pub.size();
  if (EVP_PKEY_get_raw_public_key(impl->key, pub.data(), &len) != 1 || len != pub.size()) {
    return fail(fill("Nie moge utworzyc klucza: {}", openssl_error()));
  }
  return DeviceKey(std::move(impl), base64url_encode(pub));
}

Result<std::vector<uint8_t>> DeviceKey::sign(std::string_view message) const {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<uint8_t> signature(64);
  size_t len = signature.size();
  // Ed25519 signs in one pass with no separate digest, hence the null digest type; any length
  // other than 64 counts as a failure.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, impl_->key) != 1 ||
      EVP_DigestSign(ctx.get(), signature.data(), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      len != 64) {
    return fail(fill("Nie moge podpisac: {}", openssl_error()));
  }
  return signature;
}

Result<std::filesystem::path> device_key_path(const App& app) {
  auto dir = VV_TRY(config_dir(app));
  return dir / kDeviceKeyFile;
}

Result<std::vector<uint8_t>> random_bytes(size_t count) {
  std::vector<uint8_t> out(count);
  if (RAND_bytes(out.data(), static_cast<int>(count)) != 1) {
    return fail(fill("Brak zrodla losowosci: {}", openssl_error()));
  }
  return out;
}

Result<DeviceKey> load_or_create_device_key(const App& app) {
  std::lock_guard lock(key_file_mutex());
  // When the path cannot be found, reading is skipped, and the later device_key_path call answers
  // its error.
  if (auto path = device_key_path(app)) {
    auto file = read_settings_file(*path);
    // Only ReadFailure::Other stops here. Any other read failure, or content that is not a valid
    // seed, falls through to a new key written over the file.
    if (file.failure == ReadFailure::Other) {
      return fail(fill("Nie moge odczytac klucza: {}", file.error));
    }
    Seed seed;
    bool valid = file.ok() && read_seed(file.bytes, seed);
    OPENSSL_cleanse(file.bytes.data(), file.bytes.size());
    if (valid) {
      tighten(*path);
      return DeviceKey::from_seed(seed.bytes);
    }
  }
  auto drawn = VV_TRY(random_bytes(32));
  Seed seed;
  std::copy(drawn.begin(), drawn.end(), seed.bytes.begin());
  OPENSSL_cleanse(drawn.data(), drawn.size());
  // The key is built before the file is written, so a seed that OpenSSL refuses never reaches the
  // disk.
  auto key = VV_TRY(DeviceKey::from_seed(seed.bytes));
  auto path = VV_TRY(device_key_path(app));
  // The temporary file is created 0600 before the seed goes in, then renamed into place.
  std::string text = base64url_encode(seed.bytes);
  auto written = write_file(path, text, 0600);
  OPENSSL_cleanse(text.data(), text.size());
  if (!written) return fail(fill("Nie moge zapisac klucza: {}", written.error()));
  tighten(path);
  return key;
}

// Decided at compile time; a build for any other processor stops at the #error.
std::string system_text() {
#if defined(__x86_64__)
  return "linux x86_64";
#elif defined(__aarch64__)
  return "linux aarch64";
#else
#error "unknown processor"
#endif
}

std::string app_version() { return build::kVersion; }

std::string host_name() {
  std::optional<std::string> name = env_text("COMPUTERNAME");
  if (!name) name = env_text("HOSTNAME");
  if (!name) {
    std::array<char, 256> buffer{};
    // One byte short of the buffer, so the zero-filled last byte still ends the name if
    // gethostname truncates it without a terminator.
    if (::gethostname(buffer.data(), buffer.size() - 1) == 0) name = utf8_lossy(buffer.data());
  }
  if (!name) return "nieznany";
  std::string_view trimmed = trim(*name);
  // Example: " studio.local " trims to "studio.local", loses the suffix and becomes "studio"; a
  // name of just ".local" ends up empty and becomes "nieznany".
  if (trimmed.ends_with(".local")) trimmed.remove_suffix(6);
  trimmed = trim(trimmed);
  return trimmed.empty() ? "nieznany" : std::string(trimmed);
}

std::string sha256_hex(std::string_view bytes) {
  std::array<uint8_t, 32> digest{};
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
  return hex_lower(digest);
}

std::string device_fingerprint() {
  // USERNAME is preferred over USER, and with neither set the user part is empty: host studio on
  // x86_64 hashes "studio|linux x86_64|" into 64 hex digits.
  std::string user = env_text("USERNAME").value_or(env_text("USER").value_or(""));
  return sha256_hex(fill("{}|{}|{}", host_name(), system_text(), user));
}

}  // namespace velmora::cloud
