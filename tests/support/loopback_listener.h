#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "common/unique_fd.h"
#include "support/sim_endpoint.h"

namespace velmora::test_support {

// A TCP listening socket on 127.0.0.1 with a port of the system's choosing. Inside a network
// namespace that a test made itself, it may listen on another address (kAnyAddress).
class LoopbackListener {
 public:
  static constexpr uint32_t kLoopbackAddress = 0x7F000001;
  static constexpr uint32_t kAnyAddress = 0;

  explicit LoopbackListener(int backlog = 16, uint32_t address = kLoopbackAddress);

  uint16_t port() const { return port_; }
  // The printer's end of the next connection, waiting at most `wait`; nothing when none came.
  // `stop`, when given, is the flag that the endpoint's stopping() reports.
  std::unique_ptr<SimEndpoint> accept(std::chrono::milliseconds wait,
                                      const std::atomic<bool>* stop = nullptr);

 private:
  UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace velmora::test_support
