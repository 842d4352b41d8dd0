/*
 * Unpacks a gzip tar held in memory into a staging folder with libarchive, one entry at a time.
 * Each header is checked before anything is written: the path is normalised (no absolute paths, no
 * ".."), hard links are refused, only regular files and folders pass, and the entry count is
 * capped. Missing parent folders are created, and file data is written block by block at each
 * block's offset. One byte budget is shared by all files, and a per-file limit bounds each one.
 * The first problem ends the unpacking with a failure, and whatever was already written stays.
 */
#include "update/package_unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"
#include "common/unique_fd.h"

namespace velmora::update {
namespace {

namespace fs = std::filesystem;

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

std::string damaged(const std::string& why) {
  return fill("Paczka aktualizacji jest uszkodzona: {}", why);
}

std::string reader_error(archive* reader) {
  const char* text = archive_error_string(reader);
  return damaged(text ? text : "błąd odczytu");
}

// The entry's path relative to the package root, or nothing when it would leave the package.
std::optional<fs::path> inside_path(const char* raw) {
  // A null or empty name is refused.
  if (!raw || !*raw) return std::nullopt;
  const fs::path path(raw);
  if (path.is_absolute()) return std::nullopt;
  fs::path out;
  // Empty parts (from a trailing slash) and "." are skipped. Example: "./app/bin/x" gives
  // "app/bin/x", while "a/../b" is refused even though it would stay inside. "./" gives an empty
  // path, which the caller handles.
  for (const auto& part : path) {
    const auto& text = part.native();
    if (text.empty() || text == ".") continue;
    if (text == "..") return std::nullopt;
    out /= part;
  }
  return out;
}

const char* kind_of(mode_t type) {
  switch (type) {
    case AE_IFLNK: return "dowiązanie symboliczne";
    case AE_IFCHR:
    case AE_IFBLK: return "urządzenie";
    case AE_IFIFO: return "kolejka FIFO";
    case AE_IFSOCK: return "gniazdo";
    default: return "nieznany rodzaj pliku";
  }
}

Result<void> write_entry_data(archive* reader, archive_entry* entry, const fs::path& target,
                              mode_t mode, uint64_t limit, uint64_t& budget) {
  const la_int64_t declared = archive_entry_size(entry);
  // Checked before the file is created. A negative size is refused too.
  if (declared < 0 || static_cast<uint64_t>(declared) > limit) {
    return fail(damaged("rozpakowana zawartość jest zbyt duża"));
  }
  // O_EXCL makes a second entry with the same path fail instead of overwriting the first.
  // O_NOFOLLOW stops an existing link at the target from being followed.
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return fail(fill("nie mogę utworzyć {}: {}", target.string(), std::strerror(errno)));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int r = archive_read_data_block(reader, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(reader_error(reader));
    // `budget` bounds the bytes of all files together, `limit` bounds the end of any block in this
    // one. Example: with a 1 GiB limit, a 20-byte block at offset 1 GiB − 10 is refused.
    if (offset < 0 || size > budget || static_cast<uint64_t>(offset) + size > limit) {
      return fail(damaged("rozpakowana zawartość jest zbyt duża"));
    }
    budget -= size;
    auto* bytes = static_cast<const char*>(block);
    // pwrite may write only part of a block; the loop advances and retries on EINTR. A zero-byte
    // write counts as failure, so the loop cannot spin.
    while (size > 0) {
      ssize_t n = ::pwrite(fd.get(), bytes, size, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        return fail(fill("nie mogę zapisać {}: {}", target.string(), std::strerror(errno)));
      bytes += n;
      size -= static_cast<size_t>(n);
      offset += n;
    }
  }
  // A sparse file may end in a hole that no block wrote.
  if (::ftruncate(fd.get(), declared) != 0 || ::fchmod(fd.get(), mode) != 0 ||
      ::fsync(fd.get()) != 0) {
    // Reached when truncating to the declared size, resetting the mode (open applied it through
    // the umask) or flushing fails.
    return fail(fill("nie mogę zapisać {}: {}", target.string(), std::strerror(errno)));
  }
  return {};
}

}  // namespace

Result<void> unpack_package(std::string_view package, const fs::path& into,
                            uint64_t max_unpacked_bytes) {
  ArchivePtr reader(archive_read_new(), archive_read_free);
  if (!reader) return fail(damaged("brak pamięci"));
  // Only gzip and tar are enabled, so any other compression or format fails when it is opened or
  // read.
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return fail(reader_error(reader.get()));
  }
  uint64_t budget = max_unpacked_bytes;
  uint64_t entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int r = archive_read_next_header(reader.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return fail(reader_error(reader.get()));
    // Counted before any check, so folders and a skipped "./" count too.
    if (++entries > kMaxPackageEntries) return fail(damaged("zbyt wiele plików"));
    const char* name = archive_entry_pathname(entry);
    auto relative = inside_path(name);
    if (!relative) return fail(damaged(fill("ścieżka {} wychodzi poza paczkę", name ? name : "")));
    if (archive_entry_hardlink(entry)) {
      return fail(damaged(fill("{} jest dowiązaniem twardym", name)));
    }
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) {
      return fail(damaged(fill("{} to {}", name, kind_of(type))));
    }
    // An empty relative path names the package root itself.
    if (relative->empty()) {
      if (type == AE_IFDIR) continue;  // "./" itself
      return fail(damaged(fill("ścieżka {} wychodzi poza paczkę", name)));
    }
    const fs::path target = into / *relative;
    // Folders that the archive does not list are made first. Nothing unpacked is ever a link,
    // so no path under the staging folder can lead outside it.
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error)
      return fail(fill("nie mogę utworzyć {}: {}", target.parent_path().string(), error.message()));
    if (type == AE_IFDIR) {
      // A folder that already exists is accepted, for example one that create_directories made for
      // an earlier file. symlink_status makes sure it is a real folder and not a link to one.
      if (::mkdir(target.c_str(), 0755) != 0 &&
          !(errno == EEXIST && fs::is_directory(fs::symlink_status(target)))) {
        return fail(fill("nie mogę utworzyć {}: {}", target.string(), std::strerror(errno)));
      }
      continue;
    }
    // Any execute bit gives 0755, otherwise 0644. Example: 0700 becomes 0755 and 0600 becomes
    // 0644.
    const mode_t mode = (archive_entry_perm(entry) & 0111) ? 0755 : 0644;
    if (auto written =
            write_entry_data(reader.get(), entry, target, mode, max_unpacked_bytes, budget);
        !written) {
      return written;
    }
  }
  // Every header counts here, so only an archive with no headers at all is refused.
  if (entries == 0) return fail(damaged("paczka jest pusta"));
  return {};
}

}  // namespace velmora::update
