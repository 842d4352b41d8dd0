/*
 * Builds gzip-compressed tar packages in memory for installer tests. Each PackageEntry is written
 * as given, with its path, kind, mode and link, so unusual entries reach the installer unchanged.
 * make_package writes the entries in order with libarchive into one fixed buffer and returns only
 * the bytes written.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::update {

// One entry of a test package, written exactly as given: hostile names and kinds included.
struct PackageEntry {
  std::string path;
  unsigned type = AE_IFREG;
  std::string content;
  unsigned mode = 0644;
  std::string link;  // symlink target, or the hard link's source
  bool hardlink = false;
};

// A tar.gz in memory, made with libarchive's writer.
inline std::string make_package(const std::vector<PackageEntry>& entries) {
  // The whole compressed package must fit in these 1,048,576 bytes; `used` receives the count
  // actually written.
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                 archive_write_free);
  archive_write_set_format_pax_restricted(writer.get());
  archive_write_add_filter_gzip(writer.get());
  if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK) {
    throw std::runtime_error("archive_write_open_memory");
  }
  for (const auto& e : entries) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(),
                                                                        archive_entry_free);
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), e.type);
    archive_entry_set_perm(entry.get(), e.mode);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry.get(), e.link.c_str());
    if (e.hardlink) archive_entry_set_hardlink(entry.get(), e.link.c_str());
    // A character device entry gets device number 1,3 so its header is complete.
    if (e.type == AE_IFCHR) archive_entry_set_rdev(entry.get(), makedev(1, 3));
    // Only regular, non-hardlink entries carry content. All others declare size 0, matching the
    // fact that no data follows their header.
    const bool has_data = e.type == AE_IFREG && !e.hardlink;
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) {
      throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (has_data) archive_write_data(writer.get(), e.content.data(), e.content.size());
  }
  // Closing flushes the gzip trailer, so `used` is final only after this call.
  archive_write_close(writer.get());
  return std::string(buffer.data(), used);
}

}  // namespace velmora::update
