#include "fiscal/serial_link.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "support/manual_clock.h"
#include "support/pty_printer.h"
#include "support/temp_dir.h"

namespace velmora::fiscal {
namespace {

using namespace std::chrono_literals;
using test_support::ManualClock;
using test_support::PtyPrinter;
using test_support::SimEndpoint;

std::unique_ptr<PrinterLink> open_ok(const std::string& path, const Clock& clock = system_clock(),
                                     uint32_t baud = 9600) {
  auto link = open_serial_link(path, baud, clock);
  EXPECT_TRUE(link.ok()) << link.error();
  return link.ok() ? std::move(link).value() : nullptr;
}

// Waits until bytes sent by the far end wait in the port's input queue (a pty delivers them
// from a kernel worker, a little later than the write). The answer keeps the port open.
UniqueFd wait_for_input(const std::string& path) {
  UniqueFd probe(::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  EXPECT_TRUE(probe);
  pollfd p{probe.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 2000), 1);
  return probe;
}

std::string all_byte_values() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(SerialLink, EveryByteValuePassesBothWaysUnchanged) {
  PtyPrinter printer;
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  const std::string bytes = all_byte_values();

  ASSERT_TRUE(link->write(bytes).ok());
  EXPECT_EQ(printer.far_end().read_exact(256, 2s), bytes);

  printer.far_end().write(bytes);
  auto back = link->read_bytes(256, 2s);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, bytes);
}

TEST(SerialLink, AcceptsNonStandardBaudRatesAtTheEdgesOfTheRange) {
  for (uint32_t baud : {kMinBaud, 14400u, 250000u, kMaxBaud}) {
    PtyPrinter printer;
    EXPECT_TRUE(open_serial_link(printer.path(), baud).ok()) << baud;
  }
}

TEST(SerialLink, OpenFailuresAreClassedByWhatTheySay) {
  test_support::TempDir dir;
  auto regular = dir.path() / "not-a-port";
  std::ofstream(regular) << "x";
  PtyPrinter printer;
  struct Case {
    std::string port;
    uint32_t baud;
    std::string expected;
  } cases[] = {
      {"/dev/ttyVV-missing", 9600,
       "Nie moge otworzyc portu /dev/ttyVV-missing: brak urzadzenia. Sprawdz kabel i numer portu."},
      {regular.string(), 9600,
       fill("Nie moge otworzyc portu {}: to nie jest port szeregowy", regular.string())},
      // Character devices that are no terminal: nothing is done to them past the question.
      {"/dev/null", 9600, "Nie moge otworzyc portu /dev/null: to nie jest port szeregowy"},
      {"/dev/zero", 9600, "Nie moge otworzyc portu /dev/zero: to nie jest port szeregowy"},
      {printer.path(), 1199,
       fill("Nie moge otworzyc portu {}: Predkosc portu poza zakresem.", printer.path())},
      {printer.path(), 921601,
       fill("Nie moge otworzyc portu {}: Predkosc portu poza zakresem.", printer.path())},
      {printer.path(), 0,
       fill("Nie moge otworzyc portu {}: Predkosc portu poza zakresem.", printer.path())},
  };
  for (const auto& c : cases) {
    auto link = open_serial_link(c.port, c.baud);
    ASSERT_FALSE(link.ok()) << c.port;
    EXPECT_EQ(link.error(), c.expected);
  }
}

// A saved path was opened read-write before its kind was checked: opening some devices acts on
// them. A FIFO shows it: a writer waiting on it wakes when anybody opens it for reading.
TEST(SerialLink, APathThatIsNoCharacterDeviceIsNeverOpened) {
  test_support::TempDir dir;
  auto fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<bool> writer_woke{false};
  std::thread writer([&] {
    UniqueFd w(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    writer_woke = true;
  });
  auto link = open_serial_link(fifo.string(), 9600);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error(),
            fill("Nie moge otworzyc portu {}: to nie jest port szeregowy", fifo.string()));
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(writer_woke);
  UniqueFd release(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();

  // A symlink to a serial device, as /dev/serial/by-id/... are, stays usable.
  PtyPrinter printer;
  auto alias = dir.path() / "by-id-printer";
  std::filesystem::create_symlink(printer.path(), alias);
  EXPECT_TRUE(open_ok(alias.string()));
}

// An unplugged device answers every read at once with nothing: the read spun until its time
// limit and then blamed a silent printer.
TEST(SerialLink, ADeviceThatVanishesEndsTheReadAtOnceWithTheReadError) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(master);
  ASSERT_EQ(::grantpt(master.get()), 0);
  ASSERT_EQ(::unlockpt(master.get()), 0);
  const std::string path = ::ptsname(master.get());
  ManualClock clock;
  clock.set_step(1s);
  auto link = open_ok(path, clock);
  ASSERT_TRUE(link);
  master.reset();
  auto read = link->read_until('\x03');
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "Blad odczytu z drukarki: " + system_error_text(EIO));
  auto bytes = link->read_bytes(4, 8s);
  ASSERT_FALSE(bytes.ok());
  EXPECT_EQ(bytes.error(), "Blad odczytu z drukarki: " + system_error_text(EIO));
}

TEST(SerialLink, PortHeldByAnotherProgramGivesTheBusyText) {
  PtyPrinter printer;
  // Root ignores TIOCEXCL on a pty, so the other holder shows itself through the advisory lock.
  UniqueFd other(::open(printer.path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(other);
  ASSERT_EQ(::flock(other.get(), LOCK_EX | LOCK_NB), 0);

  auto link = open_serial_link(printer.path(), 9600);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(
      link.error(),
      fill("Nie moge otworzyc portu {}: Unable to acquire exclusive lock on serial port. Port "
           "trzyma inny program (konfigurator drukarki, drugi vevudizizu, terminal). Zamknij go "
           "i sprobuj jeszcze raz.",
           printer.path()));

  other.reset();
  EXPECT_TRUE(open_serial_link(printer.path(), 9600).ok());
}

TEST(SerialLink, SecondLinkToAnOpenPortIsRefusedUntilTheFirstIsDropped) {
  PtyPrinter printer;
  auto first = open_ok(printer.path());
  EXPECT_FALSE(open_serial_link(printer.path(), 9600).ok());
  first.reset();
  EXPECT_TRUE(open_serial_link(printer.path(), 9600).ok());
}

TEST(SerialLink, ReadUntilAnswersEverythingUpToAndBeyondTheTerminator) {
  PtyPrinter printer;
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  printer.far_end().write("ab");
  std::thread later([&] {
    std::this_thread::sleep_for(50ms);
    printer.far_end().write("c\x03tail");
  });
  auto got = link->read_until('\x03');
  later.join();
  ASSERT_TRUE(got.ok()) << got.error();
  // The terminator may arrive with bytes after it: they are part of the answer.
  EXPECT_EQ(got->substr(0, 4), "abc\x03");
  EXPECT_TRUE(std::string("abc\x03tail").starts_with(*got));
}

TEST(SerialLink, SilentPrinterGivesNoAnswerAndAPartialAnswerIsReturnedWhenTimeRunsOut) {
  PtyPrinter printer;
  ManualClock clock;
  // Each look at the clock moves it 3 s on: the 8 s limit passes after a few real reads.
  clock.set_step(3s);
  auto link = open_ok(printer.path(), clock);
  ASSERT_TRUE(link);

  auto silent = link->read_until('\x03');
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "Drukarka nie odpowiada.");

  printer.far_end().write("partial");
  auto held = wait_for_input(printer.path());
  auto part = link->read_until('\x03');
  ASSERT_TRUE(part.ok()) << part.error();
  EXPECT_EQ(*part, "partial");
}

TEST(SerialLink, ReadBytesAnswersWhatCameWhenFewerArriveInTime) {
  PtyPrinter printer;
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  printer.far_end().write("0123456789");
  auto held = wait_for_input(printer.path());
  auto got = link->read_bytes(14, 700ms);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, "0123456789");

  auto none = link->read_bytes(3, 100ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "Drukarka nie odpowiada.");
}

TEST(SerialLink, ReadBytesStopsAtTheCountAndLeavesTheRest) {
  PtyPrinter printer;
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  printer.far_end().write("abcdef");
  auto held = wait_for_input(printer.path());
  EXPECT_EQ(link->read_bytes(4, 1s).value(), "abcd");
  EXPECT_EQ(link->read_bytes(2, 1s).value(), "ef");
}

TEST(SerialLink, DrainInputDiscardsStaleBytes) {
  PtyPrinter printer;
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  printer.far_end().write("stale");
  wait_for_input(printer.path());
  link->drain_input();
  printer.far_end().write("fresh");
  EXPECT_EQ(link->read_bytes(5, 1s).value(), "fresh");
}

TEST(SerialLink, PendingInputIsDiscardedAtOpen) {
  PtyPrinter printer;
  { auto first = open_ok(printer.path()); }
  printer.far_end().write("old answer");
  auto held = wait_for_input(printer.path());
  auto link = open_ok(printer.path());
  ASSERT_TRUE(link);
  printer.far_end().write("new");
  EXPECT_EQ(link->read_bytes(3, 1s).value(), "new");
}

}  // namespace
}  // namespace velmora::fiscal
