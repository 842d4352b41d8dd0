#include "fiscal/serial_link.h"

// termios2 (any baud rate through BOTHER) lives in the kernel's headers, which clash with
// <termios.h>; everything here goes through ioctl instead.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"
#include "common/unique_fd.h"

namespace velmora::fiscal {
namespace {

enum class OpenFailure { Busy, Missing, Other };

// What an errno of opening says about the port.
OpenFailure classify(int code) {
  switch (code) {
    case EBUSY:
    case EWOULDBLOCK: return OpenFailure::Busy;
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenFailure::Missing;
    default: return OpenFailure::Other;
  }
}

Error open_failure(const std::string& port, OpenFailure kind, std::string_view detail) {
  switch (kind) {
    case OpenFailure::Busy: return fail(fill(link_text::kPortBusy, port, detail));
    case OpenFailure::Missing: return fail(fill(link_text::kPortMissing, port));
    case OpenFailure::Other: break;
  }
  return fail(fill(link_text::kPortFailed, port, detail));
}

Error open_failure(const std::string& port, int code) {
  return open_failure(port, classify(code), system_error_text(code));
}

constexpr tcflag_t kBaudBits = CBAUD | (CBAUD << IBSHIFT);

termios2 printer_settings(termios2 t, uint32_t baud) {
  t.c_iflag &=
      ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  t.c_iflag |= IGNPAR;
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS | kBaudBits);
  t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = kLinkReadWait.count() / 100;
  return t;
}

// The kernel may report a standard rate as its B-constant instead of BOTHER: compare the rate.
bool same_settings(const termios2& want, const termios2& got) {
  return want.c_iflag == got.c_iflag && want.c_oflag == got.c_oflag &&
         want.c_lflag == got.c_lflag && (want.c_cflag & ~kBaudBits) == (got.c_cflag & ~kBaudBits) &&
         want.c_ospeed == got.c_ospeed && want.c_ispeed == got.c_ispeed &&
         want.c_cc[VMIN] == got.c_cc[VMIN] && want.c_cc[VTIME] == got.c_cc[VTIME];
}

class SerialLink final : public PrinterLink {
 public:
  SerialLink(UniqueFd fd, const Clock& clock) : PrinterLink(clock), fd_(std::move(fd)) {}

  LinkWrite write(std::string_view bytes) override {
    const size_t size = bytes.size();
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error failure = fail(fill(link_text::kWriteFailed, system_error_text(n < 0 ? errno : EIO)));
        if (bytes.size() == size) return failure;
        return LinkWrite::maybe_sent(std::move(failure));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    // TCSBRK with a non-zero argument is tcdrain: wait until the output has left the port. The
    // bytes are with the port already: when the wait fails they may be on the line all the same.
    while (::ioctl(fd_.get(), TCSBRK, 1) != 0) {
      if (errno != EINTR) {
        return LinkWrite::maybe_sent(fail(fill(link_text::kWriteFailed, system_error_text(errno))));
      }
    }
    return {};
  }

  void drain_input() override { ::ioctl(fd_.get(), TCFLSH, TCIFLUSH); }

  Result<size_t> read_chunk(char* buffer, size_t size) override {
    ssize_t n = ::read(fd_.get(), buffer, size);
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) {
      // Silence, unless the device is gone (unplugged, or the far end of a pty closed): then
      // every read answers 0 at once and the port reports a hang-up.
      pollfd state{fd_.get(), POLLIN, 0};
      if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        return fail(system_error_text(EIO));
      }
      return size_t{0};
    }
    if (errno == EAGAIN || errno == EINTR) return size_t{0};
    return fail(system_error_text(errno));
  }

 private:
  UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<PrinterLink>> open_serial_link(const std::string& port, uint32_t baud,
                                                      const Clock& clock) {
  if (baud < kMinBaud || baud > kMaxBaud) {
    return fail(fill(link_text::kPortFailed, port, link_text::kBaudOutOfRange));
  }
  // Opening a device can act on it (a watchdog starts counting down): only a character device
  // is opened. stat follows symlinks, so /dev/serial/by-id/... names stay usable.
  struct stat target {};
  if (::stat(port.c_str(), &target) != 0) return open_failure(port, errno);
  if (!S_ISCHR(target.st_mode)) {
    return open_failure(port, OpenFailure::Other, link_text::kNotSerialDevice);
  }
  UniqueFd fd(::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return open_failure(port, errno);

  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return open_failure(port, errno);
  if (!S_ISCHR(info.st_mode))
    return open_failure(port, OpenFailure::Other, link_text::kNotSerialDevice);
  // Only a terminal device is a printer port: one that answers for its line settings. Asked
  // before anything else is done to the device.
  termios2 current{};
  if (::ioctl(fd.get(), TCGETS2, &current) != 0) {
    if (errno == ENOTTY || errno == EINVAL) {
      return open_failure(port, OpenFailure::Other, link_text::kNotSerialDevice);
    }
    return open_failure(port, errno);
  }

  // The advisory lock first: a port that another program holds is left without our TIOCEXCL.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return open_failure(port, OpenFailure::Busy, link_text::kLockHeld);
    return open_failure(port, errno);
  }
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return open_failure(port, errno);

  const termios2 wanted = printer_settings(current, baud);
  termios2 applied{};
  if (::ioctl(fd.get(), TCSETS2, &wanted) != 0 || ::ioctl(fd.get(), TCGETS2, &applied) != 0) {
    return open_failure(port, errno);
  }
  if (!same_settings(wanted, applied)) {
    return open_failure(port, OpenFailure::Other, link_text::kSettingsNotApplied);
  }
  if (::ioctl(fd.get(), TCFLSH, TCIOFLUSH) != 0) return open_failure(port, errno);

  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return open_failure(port, errno);
  }
  return std::unique_ptr<PrinterLink>(std::make_unique<SerialLink>(std::move(fd), clock));
}

}  // namespace velmora::fiscal
