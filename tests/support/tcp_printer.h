#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "support/loopback_listener.h"
#include "support/sim_endpoint.h"

namespace velmora::test_support {

// A network printer on 127.0.0.1: accepts connections one after another and serves each with
// the simulator until it returns; then the connection is closed. `address` is for a printer
// made inside a test's own network namespace (LoopbackListener::kAnyAddress).
class TcpPrinter {
 public:
  explicit TcpPrinter(Simulator simulator, uint32_t address = LoopbackListener::kLoopbackAddress);
  ~TcpPrinter();
  TcpPrinter(const TcpPrinter&) = delete;
  TcpPrinter& operator=(const TcpPrinter&) = delete;

  uint16_t port() const { return listener_.port(); }
  // Connections accepted so far.
  int connections() const { return connections_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  LoopbackListener listener_;
  std::thread thread_;
};

}  // namespace velmora::test_support
