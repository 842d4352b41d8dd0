/*
 * Wraps a PrinterLink and forwards writes and reads to it. A read that fails or comes back short
 * sets out_of_step_. The next write then calls resynchronise, which drains the line with
 * collect_until_quiet and logs the late bytes through printable_. The flag is cleared only once
 * the line has fallen quiet.
 */
#include "fiscal/traced_link.h"

#include <algorithm>
#include <cstdint>

#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {

TracedLink::TracedLink(std::unique_ptr<PrinterLink> link, Printable printable)
    : link_(std::move(link)), printable_(printable) {}

std::string TracedLink::text() const { return printer_trace_text(log_); }

LinkWrite TracedLink::write(std::string_view bytes) {
  // A line that never falls quiet keeps the frame from going out at all.
  if (out_of_step_) VV_TRY(resynchronise());
  return link_->write(bytes);
}

Result<std::string> TracedLink::read_until(char terminator) {
  auto received = link_->read_until(terminator);
  // A successful read that lacks the terminator also counts as cut short.
  if (!received || received->find(terminator) == std::string::npos) out_of_step_ = true;
  return received;
}

Result<std::string> TracedLink::read_bytes(size_t count, std::chrono::milliseconds limit) {
  auto received = link_->read_bytes(count, limit);
  if (!received || received->size() < count) out_of_step_ = true;
  return received;
}

TracedLink::Collected TracedLink::collect_until_quiet(size_t count, int quiet_reads) {
  Collected collected;
  char buffer[256];
  int quiet = 0;
  // Any byte resets the quiet count: with quiet_reads 4, the line needs four empty reads in a row.
  for (int reads = 0; collected.bytes.size() < count && quiet < quiet_reads; ++reads) {
    // Checked before each read, so at most kResyncMaxReads reads run; reaching the cap counts as
    // talking even when the last few reads were empty.
    if (reads == kResyncMaxReads) {
      collected.talking = true;
      break;
    }
    // The min keeps a read from passing `count`; with SIZE_MAX, the 256-byte buffer sets the size.
    auto got = link_->read_chunk(buffer, std::min(sizeof buffer, count - collected.bytes.size()));
    // The bytes collected so far are kept, and talking stays false, so resynchronise still clears
    // out_of_step_.
    if (!got) break;  // a broken link: the next write tells
    quiet = *got == 0 ? quiet + 1 : 0;
    collected.bytes.append(buffer, *got);
  }
  return collected;
}

Result<void> TracedLink::resynchronise() {
  // SIZE_MAX means only quiet reads or the read cap end the collection.
  auto late = collect_until_quiet(SIZE_MAX, kResyncQuietReads);
  if (!late.bytes.empty()) note("< (po czasie, pominiete) " + printable_(late.bytes));
  if (late.talking) return fail(std::string(kLineNeverQuiet));
  out_of_step_ = false;
  return {};
}

}  // namespace velmora::fiscal
