/*
 * Builds the two blocking reads on top of each link's read_chunk, both timed from the link's
 * clock. read_until gathers chunks until the terminator shows up, or until kReadUntilLimit passes.
 * read_bytes fills a buffer of fixed size in pieces of at most 64 bytes within the caller's limit.
 */
#include "fiscal/printer_link.h"

#include <algorithm>

#include "common/text.h"

namespace velmora::fiscal {

Result<std::string> PrinterLink::read_until(char terminator) {
  const auto start = clock_.monotonic();
  std::string received;
  char buffer[256];
  for (;;) {
    if (clock_.monotonic() - start >= kReadUntilLimit) {
      if (received.empty()) return fail(std::string(link_text::kNoAnswer));
      return received;
    }
    auto got = read_chunk(buffer, sizeof buffer);
    if (!got) return fail(fill(link_text::kReadFailed, got.error()));
    // An empty chunk just loops again; the time check at the top of the loop is what ends a silent
    // wait.
    if (*got == 0) continue;
    received.append(buffer, *got);
    if (received.find(terminator) != std::string::npos) return received;
  }
}

Result<std::string> PrinterLink::read_bytes(size_t count, std::chrono::milliseconds limit) {
  const auto start = clock_.monotonic();
  std::string received(count, '\0');
  size_t have = 0;
  while (have < count && clock_.monotonic() - start < limit) {
    auto got = read_chunk(received.data() + have, std::min<size_t>(count - have, 64));
    if (!got) return fail(fill(link_text::kReadFailed, got.error()));
    have += *got;
  }
  // A count of 0 gives an empty success without treating it as silence.
  if (have == 0 && count > 0) return fail(std::string(link_text::kNoAnswer));
  received.resize(have);
  return received;
}

}  // namespace velmora::fiscal
