/*
 * Buffers the output lines of one file descriptor and writes them out when the buffer would
 * overflow, on flush and at close. Small pieces collect in buffer_, while large ones go straight
 * through write_all after the buffer is emptied.
 */
#include "extract/ndjson_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/files.h"
#include "common/text.h"

namespace velmora::extract {

Result<std::unique_ptr<NdjsonWriter>> NdjsonWriter::open(const std::filesystem::path& dir,
                                                         std::string_view name) {
  std::filesystem::path path = dir / name;
  // O_TRUNC empties an existing file, the 0666 mode is narrowed by the process umask, and
  // O_CLOEXEC keeps the descriptor out of child processes.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    return fail(fill("Nie moge utworzyc {}: {}", path.string(), system_error_text(errno)));
  }
  return std::unique_ptr<NdjsonWriter>(new NdjsonWriter(fd));
}

NdjsonWriter::~NdjsonWriter() { close(); }

Result<void> NdjsonWriter::write_all(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A write interrupted by a signal is retried.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    // A short write advances past the bytes written and loops for the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> NdjsonWriter::write(std::string_view bytes) {
  // Buffered bytes go out first, so the file keeps the order of the calls.
  if (buffer_.size() + bytes.size() > kBufferSize) {
    VV_TRY(flush());
  }
  // With 8000 bytes buffered, a 500-byte line flushes them and is then buffered; a piece of 8192
  // bytes or more bypasses the buffer.
  if (bytes.size() >= kBufferSize) return write_all(bytes);
  buffer_ += bytes;
  return {};
}

Result<void> NdjsonWriter::flush() {
  auto r = write_all(buffer_);
  // The buffer is cleared even when the write failed.
  buffer_.clear();
  return r;
}

void NdjsonWriter::close() {
  // A second close, or the destructor after close, does nothing.
  if (fd_ < 0) return;
  (void)flush();
  ::close(fd_);
  fd_ = -1;
}

}  // namespace velmora::extract
