#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/unique_fd.h"

// Reading bundle files line by line, so that memory does not grow with the file.
namespace velmora::cloud {

class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // A longer line is refused rather than held: no bundle record comes near it.
  static constexpr std::size_t kMaxLine = 64 * 1024 * 1024;

  // Opens a regular file as settings files are opened: never through a symbolic link (bundle
  // files are the program's own output and never are one) and never waiting on a FIFO or a
  // device. The error says what the path is instead, else it is the system's text.
  static Result<LineReader> open(const std::filesystem::path& path);

  // The next line without its "\n" and a "\r" before it, or nothing at the end of the file. A
  // last line without "\n" keeps all of its bytes. The view lives until the next call. The
  // error is the system's text, or a text of its own for a line that is not UTF-8 or is too long.
  Result<std::optional<std::string_view>> next();

 private:
  explicit LineReader(UniqueFd fd) : fd_(std::move(fd)) {}
  // Bytes into the buffer; 0 at the end.
  Result<std::size_t> fill_buffer();

  UniqueFd fd_;
  std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kBufferSize);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::string line_;
};

}  // namespace velmora::cloud
