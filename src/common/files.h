#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// Replaces the whole file atomically: the bytes go to a temporary file in the same folder, which
// is flushed to the disk and renamed over the old one, so a crash leaves the old file or the new
// one, never a truncated one. A new file gets `mode` less the umask. The error is the system's text.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        mode_t mode = 0666);

enum class ReadFailure { None, Missing, Other };

struct FileText {
  std::string bytes;
  ReadFailure failure = ReadFailure::None;
  std::string error;  // the system's text when failure != None
  bool ok() const { return failure == ReadFailure::None; }
};

// Reads a whole file; tells a missing file apart from other failures.
FileText read_file(const std::filesystem::path& path);

// The system's description of an errno value.
std::string system_error_text(int code);

}  // namespace velmora
