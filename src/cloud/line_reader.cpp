/*
 * Reads a file line by line through one fixed buffer. A line is gathered in line_ only when it
 * crosses a refill. fill_buffer replaces the whole buffer and resets start_ and end_, and next
 * takes bytes from start_ up to the next newline.
 */
#include "cloud/line_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"

namespace velmora::cloud {

Result<LineReader> LineReader::open(const std::filesystem::path& path) {
  UniqueFd fd(open_settings_file(path, O_RDONLY));
  if (!fd) return fail(settings_open_error_text(errno));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return LineReader(std::move(fd));
}

Result<std::size_t> LineReader::fill_buffer() {
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer_.get(), kBufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error_text(errno));
    start_ = 0;
    end_ = static_cast<std::size_t>(n);
    return end_;
  }
}

Result<std::optional<std::string_view>> LineReader::next() {
  line_.clear();
  bool any = false;
  bool ended = false;  // by "\n", not by the end of the file
  std::string_view line;
  for (;;) {
    if (start_ == end_) {
      auto got = VV_TRY(fill_buffer());
      if (got == 0) {
        if (!any) return std::optional<std::string_view>();
        line = line_;
        break;
      }
    }
    any = true;
    const char* from = buffer_.get() + start_;
    auto* newline = static_cast<const char*>(std::memchr(from, '\n', end_ - start_));
    std::size_t take = newline ? static_cast<std::size_t>(newline - from) : end_ - start_;
    // Only when line_ is empty: a line split across refills must be copied, because the refill
    // overwrites its first part.
    if (newline && line_.empty()) {
      // The whole line is in the buffer: no copy.
      line = std::string_view(from, take);
      start_ += take + 1;
      ended = true;
      break;
    }
    if (line_.size() + take > kMaxLine) return fail("linia dluzsza niz 64 MiB");
    line_.append(from, take);
    start_ += take;
    if (newline) {
      ++start_;
      line = line_;
      ended = true;
      break;
    }
  }
  // A last line ended by the end of the file keeps a trailing "\r".
  if (ended && line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return fail("tekst nie jest poprawnym UTF-8");
  return std::optional<std::string_view>(line);
}

}  // namespace velmora::cloud
