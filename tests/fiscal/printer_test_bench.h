#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "fiscal/job.h"
#include "fiscal/serial_link.h"
#include "fiscal/tcp_link.h"
#include "support/pty_printer.h"
#include "support/tcp_printer.h"

namespace velmora::fiscal {

enum class Transport { Pty, Tcp };

inline void PrintTo(Transport transport, std::ostream* out) {
  *out << (transport == Transport::Pty ? "pty" : "tcp");
}

inline std::string transport_name(const testing::TestParamInfo<Transport>& info) {
  return info.param == Transport::Pty ? "pty" : "tcp";
}

// A receipt of these lines and total, with the service's other fields filled in.
inline Payload receipt_of(std::vector<Line> lines, int64_t total) {
  Payload payload;
  payload.receipt_id = "r-1";
  payload.receipt_number = "PAR/2026/0001";
  payload.issue_date = "2026-12-16";
  payload.currency = "PLN";
  payload.lines = std::move(lines);
  payload.total_gross = total;
  return payload;
}

// Two lines, 105.00 in all, without a payment method (cash).
inline Payload two_line_visit() {
  return receipt_of(
      {{"Karma dla psa", "2", 1250, 2500, "8"}, {"Szczepienie wścieklizna", "1", 8000, 8000, "23"}},
      10500);
}

// A printer driver connected to a printer simulator over a pty or TCP on 127.0.0.1.
template <class Simulator, class Driver>
class PrinterBench {
 public:
  PrinterBench(Transport transport, const Clock& clock) : transport_(transport), clock_(clock) {
    if (transport == Transport::Pty) {
      pty_ = std::make_unique<test_support::PtyPrinter>(simulator.serve());
    } else {
      tcp_ = std::make_unique<test_support::TcpPrinter>(simulator.serve());
    }
    connect();
  }

  // A fresh link and driver, as the next job cycle opens them.
  void connect() {
    printer.reset();
    auto link = open_link();
    ASSERT_TRUE(link.ok()) << link.error();
    printer = std::make_unique<Driver>(std::move(*link));
  }

  // A fresh link to the simulator, for a test that makes its driver itself (a pty can be open
  // only once: drop the bench's printer first).
  Result<std::unique_ptr<PrinterLink>> open_link() const {
    return transport_ == Transport::Pty
               ? open_serial_link(pty_->path(), 9600, clock_)
               : connect_printer_tcp(SocketAddress::ipv4(0x7F000001, tcp_->port()),
                                     std::chrono::seconds(2), clock_);
  }

  // Where the simulator is reached: the pty's device, or its TCP port on 127.0.0.1.
  std::string pty_path() const { return pty_ ? pty_->path() : std::string(); }
  uint16_t tcp_port() const { return tcp_ ? tcp_->port() : 0; }

  Simulator simulator;  // outlives the printer ends that serve it

 private:
  Transport transport_;
  const Clock& clock_;
  std::unique_ptr<test_support::PtyPrinter> pty_;
  std::unique_ptr<test_support::TcpPrinter> tcp_;

 public:
  std::unique_ptr<Driver> printer;
};

}  // namespace velmora::fiscal
