#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/clock.h"
#include "fiscal/posnet.h"
#include "fiscal/serial_link.h"
#include "fiscal/tcp_link.h"
#include "support/posnet_simulator.h"
#include "support/pty_printer.h"
#include "support/tcp_printer.h"

namespace velmora::fiscal {

enum class Transport { Pty, Tcp };

inline void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::Pty ? "pty" : "tcp");
}

inline std::string transport_name(const ::testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Pty ? "pty" : "tcp";
}

// A Posnet driver connected to the simulator over a pty or TCP on 127.0.0.1.
class PosnetBench {
 public:
  PosnetBench(Transport transport, const Clock& clock) : transport_(transport), clock_(clock) {
    if (transport == Transport::Pty) {
      pty_ = std::make_unique<testing::PtyPrinter>(simulator.serve());
    } else {
      tcp_ = std::make_unique<testing::TcpPrinter>(simulator.serve());
    }
    connect();
  }

  // A fresh link and driver, as the next job cycle opens them.
  void connect() {
    printer.reset();
    auto link = transport_ == Transport::Pty
                    ? open_serial_link(pty_->path(), 9600, clock_)
                    : connect_printer_tcp(SocketAddress::ipv4(0x7F000001, tcp_->port()),
                                          std::chrono::seconds(2), clock_);
    ASSERT_TRUE(link.ok()) << link.error();
    printer = std::make_unique<PosnetPrinter>(std::move(*link));
  }

  testing::PosnetSimulator simulator;  // outlives the printer ends that serve it

 private:
  Transport transport_;
  const Clock& clock_;
  std::unique_ptr<testing::PtyPrinter> pty_;
  std::unique_ptr<testing::TcpPrinter> tcp_;

 public:
  std::unique_ptr<PosnetPrinter> printer;
};

}  // namespace velmora::fiscal
