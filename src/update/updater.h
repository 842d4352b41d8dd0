#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "build_config.h"
#include "common/result.h"
#include "update/release.h"
#include "update/updater_config.h"

namespace velmora::update {

// The package is held in memory until it is installed; an application folder is far smaller.
inline constexpr uint64_t kMaxPackageBytes = 256ull << 20;

struct UpdaterOptions {
  // For the manifest request and for the package download, each as a whole.
  std::chrono::milliseconds timeout = std::chrono::seconds(600);
  // Root authorities in place of the built-in ones; tests trust their own CA this way.
  std::optional<std::string> trusted_roots_pem;
  uint64_t max_package_bytes = kMaxPackageBytes;
  // Plain http only in test builds, for loopback servers.
  bool allow_http = build::kTestBuild;
};

// Asks the update host for a newer release and fetches its signed package.
class Updater {
 public:
  // Fails with a text when the manifest address is not a usable https address.
  static Result<Updater> create(UpdaterConfig config, std::string endpoint, UpdaterOptions options);

  // A release newer than the running version, none (also for 204), or the failure's text.
  Result<std::optional<Release>> check() const;

  // Called once per received chunk, before it is kept, with the announced total when known.
  using ChunkCallback = std::function<void(uint64_t length, std::optional<uint64_t> total)>;
  // The package, accepted by the signature check, or the failure's text.
  Result<std::string> download(const Release& release, const ChunkCallback& on_chunk) const;

 private:
  Updater(UpdaterConfig config, std::string endpoint, UpdaterOptions options)
      : config_(std::move(config)), endpoint_(std::move(endpoint)), options_(std::move(options)) {}

  UpdaterConfig config_;
  std::string endpoint_;
  UpdaterOptions options_;
};

// "404 Not Found": the status and its standard reason phrase, when it has one.
std::string status_with_reason(long status);

// Whether the address parses as an absolute http(s) URL with a host, https unless allowed.
Result<void> check_update_address(const std::string& url, bool allow_http);

}  // namespace velmora::update
