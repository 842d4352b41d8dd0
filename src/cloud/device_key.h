#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/app.h"
#include "common/result.h"

namespace velmora::cloud {

inline constexpr const char* kDeviceKeyFile = "device.key";

// The device's Ed25519 key (RFC 8032). The secret is wiped when the key is released; nothing
// keeps it between operations: each one loads it again.
class DeviceKey {
 public:
  static Result<DeviceKey> from_seed(std::span<const uint8_t, 32> seed);
  DeviceKey(DeviceKey&&) noexcept;
  DeviceKey& operator=(DeviceKey&&) noexcept;
  ~DeviceKey();

  // Unpadded base64url of the 32-byte public key (43 characters).
  const std::string& public_key_text() const { return public_key_; }
  // Where the key lives.
  std::string key_storage() const { return "plik"; }
  // The 64-byte signature of the message.
  Result<std::vector<uint8_t>> sign(std::string_view message) const;

 private:
  struct Impl;
  DeviceKey(std::unique_ptr<Impl> impl, std::string public_key);
  std::unique_ptr<Impl> impl_;
  std::string public_key_;
};

Result<std::filesystem::path> device_key_path(const App& app);

// The key of device.key, or a new one when the file is missing or holds no valid key. A file
// that exists but cannot be read is an error, never a reason to replace a good key.
Result<DeviceKey> load_or_create_device_key(const App& app);

// Bytes from the operating system's random source, or "Brak zrodla losowosci: {}".
Result<std::vector<uint8_t>> random_bytes(size_t count);

// "linux x86_64": the system's name and the build's processor, lower case.
std::string system_text();
// The application version, "0.3.0".
std::string app_version();
// The computer's name: COMPUTERNAME, HOSTNAME, then the kernel's host name; "nieznany" at worst.
std::string host_name();
// SHA-256 of "{host}|{system}|{user}" as 64 lower-case hexadecimal digits.
std::string device_fingerprint();
std::string sha256_hex(std::string_view bytes);

}  // namespace velmora::cloud
