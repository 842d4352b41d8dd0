/*
 * Accepts connections on one thread and serves each to its end before accepting the next; accept
 * waits 20 ms at a time, so the destructor's stop is seen and the join returns.
 */
#include "support/tcp_printer.h"

namespace velmora::test_support {

TcpPrinter::TcpPrinter(Simulator simulator, uint32_t address) : listener_(16, address) {
  thread_ = std::thread([this, simulator = std::move(simulator)] {
    while (!stop_) {
      auto endpoint = listener_.accept(std::chrono::milliseconds(20), &stop_);
      if (!endpoint) continue;
      ++connections_;
      if (simulator) simulator(*endpoint);
    }
  });
}

TcpPrinter::~TcpPrinter() {
  stop_ = true;
  thread_.join();
}

}  // namespace velmora::test_support
