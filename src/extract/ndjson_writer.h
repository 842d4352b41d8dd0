#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::extract {

// The file of one pass behind an 8192-byte buffer. Closing (or dropping) writes out what is
// buffered and ignores a failure, so a failed pass keeps the lines written before it.
class NdjsonWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates the file or empties it: "Nie moge utworzyc {path}: {system text}" on failure.
  static Result<std::unique_ptr<NdjsonWriter>> open(const std::filesystem::path& dir,
                                                    std::string_view name);
  ~NdjsonWriter();
  NdjsonWriter(const NdjsonWriter&) = delete;
  NdjsonWriter& operator=(const NdjsonWriter&) = delete;

  // Failures carry the system's text; the bytes written before stay in the file.
  Result<void> write(std::string_view bytes);
  Result<void> flush();
  void close();

 private:
  explicit NdjsonWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
  Result<void> write_all(std::string_view bytes);

  int fd_;
  std::string buffer_;
};

}  // namespace velmora::extract
