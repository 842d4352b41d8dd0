/*
 * Creates a raw pseudo-terminal and serves its master end. The connector opens the slave by its
 * path, PtyEndpoint reads and writes the master, and the destructor sets the stop flag that the
 * endpoint reports, then joins the simulator's thread.
 */
#include "support/pty_printer.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "common/unique_fd.h"

namespace velmora::test_support {
namespace {

class PtyEndpoint final : public SimEndpoint {
 public:
  PtyEndpoint(UniqueFd master, const std::atomic<bool>* stop)
      : SimEndpoint(stop), master_(std::move(master)) {}

  void write(std::string_view bytes) override {
    // Writes until every byte is out, retrying on EINTR; it stops without a word on an error or
    // once hang_up has closed the master.
    while (!bytes.empty() && master_) {
      ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Closing the master makes the device vanish for the connector.
  void hang_up() override { master_.reset(); }

 protected:
  std::string receive(std::chrono::milliseconds wait) override {
    if (!master_) return {};
    pollfd p{master_.get(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      ssize_t n = ::read(master_.get(), buffer, sizeof buffer);
      if (n > 0) return std::string(buffer, static_cast<size_t>(n));
    }
    // With the connector's end closed the master reports a hang-up at once: wait out the slice.
    if (ready > 0) ::poll(nullptr, 0, static_cast<int>(wait.count()));
    return {};
  }

 private:
  UniqueFd master_;
};

[[noreturn]] void fail_setup(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

PtyPrinter::PtyPrinter(Simulator simulator) {
  // O_NOCTTY keeps the master from becoming this process's controlling terminal.
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) fail_setup("posix_openpt");
  if (::grantpt(master.get()) != 0) fail_setup("grantpt");
  if (::unlockpt(master.get()) != 0) fail_setup("unlockpt");
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0) fail_setup("ptsname_r");
  path_ = name;
  termios raw{};
  if (::tcgetattr(master.get(), &raw) != 0) fail_setup("tcgetattr");
  ::cfmakeraw(&raw);
  if (::tcsetattr(master.get(), TCSANOW, &raw) != 0) fail_setup("tcsetattr");
  endpoint_ = std::make_unique<PtyEndpoint>(std::move(master), &stop_);
  if (simulator) {
    // The thread uses endpoint_, which is set just before; without a simulator no thread runs and
    // the test drives far_end itself.
    thread_ = std::thread([this, simulator = std::move(simulator)] { simulator(*endpoint_); });
  }
}

PtyPrinter::~PtyPrinter() {
  // The join returns once the simulator sees stopping() and returns; only then are the members
  // destroyed and the master closed.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

}  // namespace velmora::test_support
