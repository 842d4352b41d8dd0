#include "fiscal/tcp_link.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/loopback_listener.h"
#include "support/tcp_printer.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackListener;
using test_support::SimEndpoint;
using test_support::TcpPrinter;

SocketAddress loopback(uint16_t port) { return SocketAddress::ipv4(0x7F000001, port); }

std::unique_ptr<PrinterLink> connect_ok(uint16_t port) {
  auto link = connect_printer_tcp(loopback(port), 1s);
  EXPECT_TRUE(link.ok()) << link.error();
  return link.ok() ? std::move(link).value() : nullptr;
}

TEST(TcpLink, CarriesEveryByteValueBothWays) {
  TcpPrinter printer([](SimEndpoint& far) {
    if (auto frame = far.read_exact(256)) far.write(*frame);
  });
  auto link = connect_ok(printer.port());
  ASSERT_TRUE(link);
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  ASSERT_TRUE(link->write(bytes).ok());
  EXPECT_EQ(link->read_bytes(256, 2s).value(), bytes);
}

TEST(TcpLink, PrinterThatClosesDuringAReadGivesThePeerClosedText) {
  TcpPrinter printer([](SimEndpoint& far) {
    far.read_some(2s);
    far.write("half");
  });  // returning closes the connection
  auto link = connect_ok(printer.port());
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->write("?").ok());
  auto got = link->read_until('\x03');
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Blad odczytu z drukarki: drukarka zamknela polaczenie");
}

TEST(TcpLink, WritingToAPrinterThatHungUpFailsWithoutSigpipe) {
  std::promise<void> hung_up;
  TcpPrinter printer([&](SimEndpoint& far) {
    far.read_some(60s);
    far.hang_up();
    hung_up.set_value();
  });
  auto link = connect_ok(printer.port());
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->write("hello").ok());
  ASSERT_EQ(hung_up.get_future().wait_for(60s), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The kernel may still take a write or two before the reset is back. A SIGPIPE would end the
  // test program here.
  LinkWrite wrote = link->write("x");
  while (wrote.ok() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    wrote = link->write("x");
  }
  ASSERT_FALSE(wrote.ok());
  EXPECT_TRUE(wrote.error().starts_with("Blad zapisu do drukarki: ")) << wrote.error();
  auto again = link->write("again");
  EXPECT_FALSE(again.ok());
  EXPECT_FALSE(again.maybe_written());  // nothing of it left
}

// A printer that hangs up in the middle of a frame: some of it reached the printer, and the
// failure says so.
TEST(TcpLink, AWriteCutShortMayHaveReachedThePrinter) {
  const std::string frame(256 << 20, 'x');  // far more than the socket buffers hold
  TcpPrinter printer([](SimEndpoint& far) {
    far.read_some(60s);
    far.hang_up();
  });
  auto link = connect_ok(printer.port());
  ASSERT_TRUE(link);
  auto wrote = link->write(frame);
  ASSERT_FALSE(wrote.ok());
  EXPECT_TRUE(wrote.maybe_written()) << wrote.error();
}

TEST(TcpLink, DrainInputThrowsAwayWhatWaitsAndKeepsTheLinkUsable) {
  std::atomic<bool> stale_sent{false};
  std::atomic<bool> delivered{false};
  TcpPrinter printer([&](SimEndpoint& far) {
    far.write("stale answer");
    delivered = far.wait_delivered(60s);
    stale_sent = true;
    if (far.read_until('!')) far.write("fresh");
    far.read_some(2s);
  });
  auto link = connect_ok(printer.port());
  ASSERT_TRUE(link);
  // The stale bytes wait at the link once the flag is up.
  while (!stale_sent) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(delivered);
  link->drain_input();
  ASSERT_TRUE(link->write("!").ok());
  EXPECT_EQ(link->read_bytes(5, 60s).value(), "fresh");
}

TEST(TcpLink, ConnectFailuresGiveTheSystemsText) {
  uint16_t closed_port;
  {
    LoopbackListener gone;
    closed_port = gone.port();
  }
  auto refused = connect_printer_tcp(loopback(closed_port), 1s);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Connection refused");

  auto zero = connect_printer_tcp(loopback(closed_port), 0ms);
  ASSERT_FALSE(zero.ok());
  EXPECT_EQ(zero.error(), "Invalid argument");
}

TEST(TcpLink, ConnectGivesUpAfterItsTimeout) {
  // A listener that never accepts and has no room left drops further handshakes, so the
  // connector's attempt hangs until its own time-out.
  LoopbackListener full(0);
  std::vector<std::unique_ptr<PrinterLink>> fillers;
  Result<std::unique_ptr<PrinterLink>> attempt = fail("not tried");
  for (int i = 0; i < 8; ++i) {
    attempt = connect_printer_tcp(loopback(full.port()), 200ms);
    if (!attempt.ok()) break;
    fillers.push_back(std::move(attempt).value());
  }
  ASSERT_FALSE(attempt.ok());
  EXPECT_EQ(attempt.error(), "Connection timed out");
}

}  // namespace
}  // namespace velmora::fiscal
