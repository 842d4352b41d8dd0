/*
 * Low-level file I/O over POSIX descriptors: atomic replacement through a uniquely named temporary
 * file and a rename, durable removal, and whole-file reads with an optional size cap. Fd owns a
 * descriptor so that every early return closes it. replace_file and remove_durably rely on
 * flush_folder to make folder changes durable. read_file and read_settings_file share
 * read_open_file, and open_failure tells a missing file apart from other failures.
 * open_settings_file rejects symlinks and non-regular files before anything is read.
 */
#include "common/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "common/text.h"

namespace velmora {
namespace {

// errno of open_settings_file for a path that is no regular file (a FIFO, a device, a folder).
constexpr int kNotRegularErrno = EINVAL;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result of close, which replace_file checks because a failed close
  // can mean lost writes; fd_ becomes -1 so the destructor does not close it again.
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // On EINTR the same write is retried. A zero-byte write is turned into EIO, so a false answer
    // always comes with errno set.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string system_error_text(int code) { return std::system_category().message(code); }

FileFill bytes_content(std::string_view bytes) {
  return [bytes](int fd) -> Result<void> {
    if (!write_all(fd, bytes)) return fail(system_error_text(errno));
    return {};
  };
}

namespace {

// Flushes a folder's entries (a rename or a removal in it) to the disk. EINVAL: the medium keeps
// no folder to flush.
Result<void> flush_folder(const std::filesystem::path& dir) {
  Fd dir_fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() < 0) return fail(system_error_text(errno));
  if (::fsync(dir_fd.get()) != 0 && errno != EINVAL) return fail(system_error_text(errno));
  return {};
}

}  // namespace

Result<void> write_file(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                        Flush flush) {
  return replace_file(path, bytes_content(bytes), mode, flush);
}

Result<void> replace_file(const std::filesystem::path& path, const FileFill& content, mode_t mode,
                          Flush flush) {
  static std::atomic<unsigned> counter{0};
  auto dir = path.parent_path();
  // The pid and a process-wide atomic counter make the name unique across processes and threads,
  // for example .settings.json.1234-0.tmp; O_EXCL refuses any such file left behind.
  auto tmp = (dir.empty() ? std::filesystem::path(".") : dir) /
             fill(".{}.{}-{}.tmp", path.filename().string(), ::getpid(), counter++);
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return fail(system_error_text(errno));
  auto abandon = [&](int code) {
    ::unlink(tmp.c_str());
    return fail(system_error_text(code));
  };
  if (auto filled = content(fd.get()); !filled) {
    ::unlink(tmp.c_str());
    return filled;
  }
  // The data is fsynced before the close and the rename, so the rename never exposes a file whose
  // bytes are not yet on the disk.
  if (flush == Flush::Durable && ::fsync(fd.get()) != 0) return abandon(errno);
  if (fd.release_and_close() != 0) return abandon(errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return abandon(errno);
  if (flush == Flush::RenameOnly) return {};
  // Make the rename itself durable; a folder that cannot be flushed leaves the file written.
  (void)flush_folder(dir);
  return {};
}

Result<void> remove_durably(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return fail(system_error_text(errno));
  }
  return flush_folder(path.parent_path());
}

namespace {

FileText read_open_file(int fd_number, uint64_t max_bytes = UINT64_MAX) {
  FileText out;
  Fd fd(fd_number);
  char buf[65536];
  for (;;) {
    // This check runs before each read. With max_bytes 10, a read asks for at most 11 bytes, so a
    // size of 11 trips the check on the next pass and the partial bytes are freed.
    if (out.bytes.size() > max_bytes) {
      out.failure = ReadFailure::Other;
      out.error = fill("plik jest wiekszy niz {} bajtow", max_bytes);
      out.bytes.clear();
      out.bytes.shrink_to_fit();
      return out;
    }
    // Never more than one byte past the limit: enough to tell that the file is longer.
    const uint64_t room = max_bytes - out.bytes.size();
    size_t want = room >= sizeof buf ? sizeof buf : static_cast<size_t>(room) + 1;
    ssize_t n = ::read(fd.get(), buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.failure = ReadFailure::Other;
      out.error = system_error_text(errno);
      out.bytes.clear();
      return out;
    }
    if (n == 0) break;
    out.bytes.append(buf, static_cast<size_t>(n));
  }
  return out;
}

FileText open_failure(int code, std::string text) {
  FileText out;
  out.failure = code == ENOENT ? ReadFailure::Missing : ReadFailure::Other;
  out.error = std::move(text);
  return out;
}

}  // namespace

FileText read_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return open_failure(errno, system_error_text(errno));
  return read_open_file(fd);
}

int open_settings_file(const std::filesystem::path& path, int flags, mode_t mode) {
  // O_NOFOLLOW makes a symlink fail with ELOOP, O_NONBLOCK keeps a FIFO from blocking the open,
  // and O_NOCTTY keeps a terminal from becoming the controlling one; the fstat below rejects
  // anything that is not a regular file.
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    // errno is set after close, so the close cannot overwrite it.
    errno = kNotRegularErrno;
    return -1;
  }
  return fd;
}

FileText read_settings_file(const std::filesystem::path& path, uint64_t max_bytes) {
  int fd = open_settings_file(path, O_RDONLY);
  if (fd < 0) return open_failure(errno, settings_open_error_text(errno));
  return read_open_file(fd, max_bytes);
}

std::string settings_open_error_text(int code) {
  if (code == ELOOP) return "plik jest dowiazaniem symbolicznym";
  if (code == kNotRegularErrno) return "to nie jest zwykly plik";
  return system_error_text(code);
}

}  // namespace velmora
