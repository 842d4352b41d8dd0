#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora {

// How far a replace goes: Durable flushes the file and its folder to the disk, so that even a
// power cut leaves the old file or the new one; RenameOnly skips the flushes, for a file rewritten
// very often whose older content is still safe to find (a crash of the program still leaves the
// old file or the new one, never a truncated one).
enum class Flush { Durable, RenameOnly };

// Replaces the whole file atomically: the bytes go to a temporary file in the same folder, which
// is flushed to the disk and renamed over the old one, so a crash leaves the old file or the new
// one, never a truncated one. A new file gets `mode` less the umask. The error is the system's
// text.
Result<void> write_file(const std::filesystem::path& path, std::string_view bytes,
                        mode_t mode = 0666, Flush flush = Flush::Durable);

// The same replace, with the bytes that `content` writes into the open temporary file; a failing
// `content` abandons the temporary file and answers its error.
using FileFill = std::function<Result<void>(int fd)>;
Result<void> replace_file(const std::filesystem::path& path, const FileFill& content,
                          mode_t mode = 0666, Flush flush = Flush::Durable);
// A content that writes these bytes; they must outlive the replace.
FileFill bytes_content(std::string_view bytes);

// Removes a file and flushes its folder to the disk, so that the removal outlives a power cut. A
// file that is not there is no failure; the error is the system's text.
Result<void> remove_durably(const std::filesystem::path& path);

// Writes all the bytes to a descriptor, retrying short writes; false with errno set on failure.
bool write_all(int fd, std::string_view bytes);

enum class ReadFailure { None, Missing, Other };

struct FileText {
  std::string bytes;
  ReadFailure failure = ReadFailure::None;
  std::string error;  // the system's text when failure != None
  bool ok() const { return failure == ReadFailure::None; }
};

// Reads a whole file; tells a missing file apart from other failures.
FileText read_file(const std::filesystem::path& path);

// Reads a settings file of the configuration folder: a symlink is not followed and a FIFO or a
// device never blocks the reader; anything but a regular file is a failure (ReadFailure::Other).
// A file longer than `max_bytes` is a failure too, found while reading: no more than that is
// ever held.
FileText read_settings_file(const std::filesystem::path& path, uint64_t max_bytes = UINT64_MAX);

// Opens a settings file the same way with `flags` (O_RDONLY, ...; `mode` for one that O_CREAT
// makes): the descriptor, or -1 with errno set (ELOOP for a symlink, EINVAL for anything but a
// regular file).
int open_settings_file(const std::filesystem::path& path, int flags, mode_t mode = 0600);
// The text for such an errno: Polish for a symlink and a file that is not regular.
std::string settings_open_error_text(int code);

// The system's description of an errno value.
std::string system_error_text(int code);

}  // namespace velmora
