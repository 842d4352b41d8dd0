/*
 * Puts a folder at the front of PATH unless an entry already names it; path_with_folder_first
 * compares whole entries case-insensitively, and prepend_to_path applies the result only for a
 * folder that exists.
 */
#include "shell/path_env.h"

#include <cstdlib>

#include "common/text.h"

namespace velmora::shell {

std::optional<std::string> path_with_folder_first(std::string_view old_path,
                                                  std::string_view folder, char separator) {
  const std::string wanted = ascii_lower(folder);
  std::string_view rest = old_path;
  for (;;) {
    auto end = rest.find(separator);
    std::string_view piece = rest.substr(0, end);
    // The length test skips lowering most entries, and "/opt/bin/" never matches "/opt/bin".
    if (piece.size() == folder.size() && ascii_lower(piece) == wanted) return std::nullopt;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::string out(folder);
  out += separator;
  out += old_path;
  return out;
}

void prepend_to_path(const std::filesystem::path& folder, char separator) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  const std::string text = utf8_lossy(folder.native());
  const char* raw = std::getenv("PATH");
  std::string old = raw ? raw : "";
  // A PATH that is not valid UTF-8 is dropped, leaving the new PATH as just the folder and a
  // trailing separator.
  if (!is_valid_utf8(old)) old.clear();
  if (auto updated = path_with_folder_first(old, text, separator)) {
    ::setenv("PATH", updated->c_str(), 1);
  }
}

}  // namespace velmora::shell
