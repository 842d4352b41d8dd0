#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.h"
#include "common/app.h"
#include "common/clock.h"
#include "update/updater.h"

namespace velmora::update {

// One request time-out for every cycle the program runs.
inline constexpr std::chrono::seconds kCycleTimeout{600};

struct CycleOptions {
  std::string base_url = build::kUpdateBaseUrl;
  UpdaterOptions updater;
  Clock* clock = nullptr;  // the system clock when absent
};

// "{base}/{stable|dev}/latest-{os}.json".
std::string update_endpoint_url(std::string_view base_url, bool dev, std::string_view os_word);

// One check and, when a newer version is offered, its download, on the calling thread. The
// caller holds update_lock. True when the check itself succeeded, whatever the download did.
bool run_update_cycle(App& app, const CycleOptions& options = {});

// The percent to publish after each received chunk: only when it changes, and never without a
// non-zero announced total.
class DownloadProgress {
 public:
  std::optional<uint8_t> after_chunk(uint64_t length, std::optional<uint64_t> total);

 private:
  uint64_t received_ = 0;
  std::optional<uint8_t> published_;
};

}  // namespace velmora::update
