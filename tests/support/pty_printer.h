#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "support/sim_endpoint.h"

namespace velmora::test_support {

// A pseudo-terminal standing in for a printer on a serial port: the connector opens path() like
// any serial device; the far end is served by a simulator on its own thread, or, without one,
// driven by the test through far_end(). The far end is raw: every byte passes unchanged.
class PtyPrinter {
 public:
  explicit PtyPrinter(Simulator simulator = {});
  ~PtyPrinter();
  PtyPrinter(const PtyPrinter&) = delete;
  PtyPrinter& operator=(const PtyPrinter&) = delete;

  // The serial device the connector opens, e.g. "/dev/pts/7".
  const std::string& path() const { return path_; }
  // The printer's end; only for a test without a simulator.
  SimEndpoint& far_end() { return *endpoint_; }

 private:
  std::atomic<bool> stop_{false};
  std::string path_;
  std::unique_ptr<SimEndpoint> endpoint_;
  std::thread thread_;
};

}  // namespace velmora::test_support
