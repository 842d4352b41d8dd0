/*
 * Prepares page files for serving. page_content_type maps a file's extension, in any letter case,
 * to its content type, and with_content_security_policy inserts the policy's meta tag right after
 * the opening head tag, or at the document's start when there is none.
 */
#include "shell/page_assets.h"

#include <utility>

#include "common/text.h"

namespace velmora::shell {

std::string_view page_content_type(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html"},    {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},      {".json", "application/json"},
      {".woff2", "font/woff2"},  {".ico", "image/x-icon"},
  };
  const std::string lower = ascii_lower(path);
  for (const auto& [ext, type] : kTypes) {
    if (std::string_view(lower).ends_with(ext)) return type;
  }
  return {};
}

std::string with_content_security_policy(std::string_view html) {
  const std::string meta =
      fill("<meta http-equiv=\"Content-Security-Policy\" content=\"{}\">", kContentSecurityPolicy);
  const std::string lower = ascii_lower(html);
  // Matches are found in the ASCII-lowered copy, which has the same length as the original, so its
  // positions cut the original html.
  for (std::size_t at = lower.find("<head"); at != std::string::npos;
       at = lower.find("<head", at + 1)) {
    const char next = at + 5 < lower.size() ? lower[at + 5] : '\0';
    // Skips tags that only begin with "head", such as "<header"; "<head>" and "<head lang=pl>"
    // both match.
    if (next != '>' && next != ' ' && next != '\t' && next != '\n' && next != '\r') continue;
    const std::size_t end = lower.find('>', at);
    if (end == std::string::npos) break;
    std::string out(html.substr(0, end + 1));
    out += meta;
    out += html.substr(end + 1);
    return out;
  }
  // No head: the policy goes first, where the parser opens the head for it.
  std::size_t start = 0;
  // After "<!doctype html>" the meta goes right after the doctype's closing '>'.
  if (lower.starts_with("<!doctype")) start = lower.find('>') + 1;
  std::string out(html.substr(0, start));
  out += meta;
  out += html.substr(start);
  return out;
}

}  // namespace velmora::shell
