#include "extract/document_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "common/files.h"
#include "common/text.h"
#include "common/unique_fd.h"
#include "extract/asset_files.h"
#include "extract/conversions.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;

std::string_view safe_extension(std::string_view ext) {
  bool safe = !ext.empty() && ext.size() <= 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
  return safe ? ext : "bin";
}

// PATH as clean text, else LOCAL_PATH, whose failing read counts as absent.
Result<OptText> source_path(const Row& row, const HookContext& ctx) {
  auto path = VV_TRY(get_optional_text(row, ctx.columns.at(0)));
  if (OptText chosen = clean_text(path)) return chosen;
  auto local = get_optional_text(row, ctx.columns.at(1));
  return local ? clean_text(*local) : std::nullopt;
}

// Whether the open file lies inside the folder, both with their links resolved.
bool inside_folder(int fd, const fs::path& folder) {
  if (folder.empty()) return false;
  std::error_code ec;
  fs::path real_folder = fs::canonical(folder, ec);
  if (ec) return false;
  fs::path file = fs::read_symlink(fill("/proc/self/fd/{}", fd), ec);
  if (ec) return true;  // cannot tell: do not copy
  auto [f, _] = std::mismatch(real_folder.begin(), real_folder.end(), file.begin(), file.end());
  return f == real_folder.end();
}

// Copies the rest of `source` to `target`. The kernel copies first, so the bytes never pass
// through this process; where it will not (another file system, an older kernel) or stops on an
// error, plain reads and writes go on from where it stopped and tell a failing source (marked in
// `source_failed`) from a failing target.
Result<void> copy_rest(int source, int target, bool& source_failed) {
  constexpr std::size_t kStep = std::size_t{1} << 30;
  for (;;) {
    ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, kStep, 0);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    // 0 is the end, or a file whose size the kernel does not know: the reads below tell.
    break;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(source, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      source_failed = true;
      return fail(system_error_text(errno));
    }
    if (n == 0) return {};
    if (!write_all(target, std::string_view(buf, static_cast<std::size_t>(n)))) {
      return fail(system_error_text(errno));
    }
  }
}

}  // namespace

std::string attachment_extension(std::string_view path) {
  auto sep = path.find_last_of("/\\");
  std::string_view name = sep == std::string_view::npos ? path : path.substr(sep + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "bin";
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

Result<void> copy_attachment(const Row& row, HookContext& ctx) {
  if (!ctx.enabled) return {};
  auto path = VV_TRY(source_path(row, ctx));
  // A relative path would be taken from wherever the program happens to run.
  if (!path || !fs::path(*path).is_absolute()) return {};
  // Non-blocking, so that a FIFO cannot stall the run before it is seen not to be a file.
  UniqueFd source(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!source || ::fstat(source.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  if (inside_folder(source.get(), ctx.config_dir)) return {};

  bool source_failed = false;
  auto copied = write_asset(
      ctx, "assets/documents", ctx.source_id, safe_extension(attachment_extension(*path)),
      [&](int target) { return copy_rest(source.get(), target, source_failed); });
  // A source that cannot be read is one that is missing; the target's failures end the pass.
  if (!copied) return source_failed ? Result<void>() : std::move(copied).take_error();
  ctx.values[0] = std::move(*copied);
  return {};
}

}  // namespace velmora::extract
