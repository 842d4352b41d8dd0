/*
 * Finds the legacy program's database file through a WindowsHost. It tries the path named in the
 * settings file under LOCALAPPDATA first and a fixed default path second, and takes each only when
 * the host reports a regular file there. SystemHost answers the host's questions from the running
 * process and its filesystem. windows_join builds backslash paths, and last_data_file picks the
 * path out of the settings text.
 */
#include "extract/legacy_install.h"

#include <cstdlib>
#include <filesystem>

#include "common/files.h"
#include "common/text.h"
#include "extract/win1250.h"

namespace velmora::extract {
namespace {

namespace fs = std::filesystem;

class SystemHost final : public WindowsHost {
 public:
  std::optional<std::string> env(std::string_view name) const override {
    // A value that is not valid UTF-8 is treated as unset.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  }
  std::optional<std::string> program_folder() const override {
    std::error_code ec;
    // The executable's path is read from the /proc/self/exe link; any error gives nothing.
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe.parent_path().string();
  }
  std::optional<std::string> current_folder() const override {
    std::error_code ec;
    auto here = fs::current_path(ec);
    if (ec) return std::nullopt;
    return here.string();
  }
  std::optional<std::string> read_file(const std::string& path) const override {
    auto file = velmora::read_file(path);
    if (!file.ok()) return std::nullopt;
    return std::move(file.bytes);
  }
  bool is_regular_file(const std::string& path) const override {
    std::error_code ec;
    // An error such as a missing file reports false instead of throwing.
    return fs::is_regular_file(path, ec);
  }
};

bool ends_with_separator(std::string_view path) {
  return !path.empty() && (path.back() == '\\' || path.back() == '/');
}

}  // namespace

const WindowsHost& system_windows_host() {
  // One host serves the whole program and is built on first use.
  static const SystemHost host;
  return host;
}

std::string windows_join(std::string_view base, std::string_view name) {
  std::string out(base);
  // An empty base yields the bare name; "C:\TWK" or "C:\TWK\" with "a" both give "C:\TWK\a".
  if (!out.empty() && !ends_with_separator(out)) out += '\\';
  out += name;
  return out;
}

std::optional<std::string> last_data_file(std::string_view ini_bytes) {
  std::string text;
  // Valid UTF-8 is kept as is, and anything else is converted from windows-1250, so the returned
  // path is UTF-8.
  if (is_valid_utf8(ini_bytes)) {
    text = ini_bytes;
  } else {
    append_win1250_as_utf8(text, ini_bytes);
  }
  constexpr std::string_view kPrefix = "LastDataFile=";
  std::string_view rest = text;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read, because npos makes substr take the rest.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    line = trim(line);  // also takes the carriage return of a CRLF line
    if (!line.starts_with(kPrefix)) continue;
    auto path = trim(line.substr(kPrefix.size()));
    // A matching line with an empty value is skipped, and the search goes on.
    if (!path.empty()) return std::string(path);
  }
  return std::nullopt;
}

std::optional<std::string> configured_legacy_db(const WindowsHost& host) {
  auto local = host.env("LOCALAPPDATA");
  if (!local) return std::nullopt;
  std::string ini = *local;
  for (const char* part : {"TWK", "Ostrevox", "Std", "ostrev.ini"}) ini = windows_join(ini, part);
  auto bytes = host.read_file(ini);
  if (!bytes) return std::nullopt;
  return last_data_file(*bytes);
}

std::optional<LegacyDatabase> locate_legacy_database(const WindowsHost& host) {
  // A configured path with no file behind it falls through to the default path.
  if (auto configured = configured_legacy_db(host);
      configured && host.is_regular_file(*configured)) {
    return LegacyDatabase{*configured, true};
  }
  if (host.is_regular_file(kDefaultLegacyDbPath))
    return LegacyDatabase{kDefaultLegacyDbPath, false};
  return std::nullopt;
}

}  // namespace velmora::extract
