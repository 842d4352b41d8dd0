#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/result.h"

namespace velmora::fiscal {

// The texts of every link failure, word for word as the user sees them.
namespace link_text {
inline constexpr std::string_view kWriteFailed = "Blad zapisu do drukarki: {}";
inline constexpr std::string_view kReadFailed = "Blad odczytu z drukarki: {}";
inline constexpr std::string_view kPeerClosed = "drukarka zamknela polaczenie";
inline constexpr std::string_view kNoAnswer = "Drukarka nie odpowiada.";
}  // namespace link_text

// How long one read waits for data, on both kinds of link.
inline constexpr std::chrono::milliseconds kLinkReadWait{300};
// read_until gives up after this long without its terminator.
inline constexpr std::chrono::seconds kReadUntilLimit{8};

// The end of a write. A failed one tells how far it got: nothing written is a plain failure, as
// if the frame had never been sent; written in part, or written whole without the confirmation
// that it left (a serial port whose drain failed), the printer may have acted on it.
class [[nodiscard]] LinkWrite : public Result<void> {
 public:
  using Result<void>::Result;
  LinkWrite() = default;
  LinkWrite(Result<void> result) : Result<void>(std::move(result)) {}

  static LinkWrite maybe_sent(Error failure) {
    LinkWrite write(std::move(failure));
    write.maybe_written_ = true;
    return write;
  }
  bool maybe_written() const { return !ok() && maybe_written_; }

 private:
  bool maybe_written_ = false;
};

// The byte stream to one fiscal printer: a serial port or a TCP connection. The link owns its
// port or socket and closes it when dropped; one driver owns it and uses it from one thread.
// Byte buffers are std::string: they carry bytes, not text. Errors are ready Polish texts.
class PrinterLink {
 public:
  explicit PrinterLink(const Clock& clock) : clock_(clock) {}
  virtual ~PrinterLink() = default;
  PrinterLink(const PrinterLink&) = delete;
  PrinterLink& operator=(const PrinterLink&) = delete;

  // Sends one whole frame; a serial link also waits until it has left the port.
  // Error: "Blad zapisu do drukarki: {}", telling whether any of it may have gone out.
  virtual LinkWrite write(std::string_view bytes) = 0;

  // Throws away whatever the printer sent that nobody read yet. Never fails.
  virtual void drain_input() = 0;

  // One read of at most `size` bytes, waiting at most kLinkReadWait. Answers the count, 0 when
  // nothing came in that time (or the read was interrupted), or the failure's own text
  // ("drukarka zamknela polaczenie" when a TCP printer hung up). The building block of the reads.
  virtual Result<size_t> read_chunk(char* buffer, size_t size) = 0;

  // Reads until `terminator` is among the bytes received and answers all of them (anything after
  // the terminator included). After kReadUntilLimit it answers what came without the terminator,
  // or "Drukarka nie odpowiada." when nothing came. Other errors: "Blad odczytu z drukarki: {}".
  Result<std::string> read_until(char terminator);

  // Reads up to `count` bytes within `limit`: all of them, or what came when time ran out (at
  // least one byte), else "Drukarka nie odpowiada.". The caller judges a short answer.
  Result<std::string> read_bytes(size_t count, std::chrono::milliseconds limit);

 protected:
  const Clock& clock_;
};

}  // namespace velmora::fiscal
