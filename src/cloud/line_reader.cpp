#include "cloud/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/files.h"
#include "common/text.h"

namespace velmora::cloud {

Result<LineReader> LineReader::open(const std::filesystem::path& path, bool follow_links) {
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return fail(system_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(system_error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail("to nie jest zwykly plik");
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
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
    if (newline && line_.empty()) {
      // The whole line is in the buffer: no copy.
      line = std::string_view(from, take);
      start_ += take + 1;
      break;
    }
    if (line_.size() + take > kMaxLine) return fail("linia dluzsza niz 64 MiB");
    line_.append(from, take);
    start_ += take;
    if (newline) {
      ++start_;
      line = line_;
      break;
    }
  }
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!is_valid_utf8(line)) return fail("tekst nie jest poprawnym UTF-8");
  return std::optional<std::string_view>(line);
}

Result<std::optional<std::string>> LineReader::rest(std::size_t limit) {
  std::string out(buffer_.get() + start_, end_ - start_);
  start_ = end_;
  for (;;) {
    if (out.size() > limit) return std::optional<std::string>();
    auto got = VV_TRY(fill_buffer());
    if (got == 0) break;
    out.append(buffer_.get(), got);
    start_ = end_;
  }
  return std::optional<std::string>(std::move(out));
}

}  // namespace velmora::cloud
