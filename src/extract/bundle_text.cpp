/*
 * Text helpers for writing the bundle. They cover integers for JSON that is built by hand,
 * change-time marks cut to whole seconds and compared as strings, and the extraction time in UTC.
 * truncate_timestamp_view does the cutting, the owning and normalized forms build on it, and
 * keep_max_mark keeps the latest mark seen.
 */
#include "extract/bundle_text.h"

#include <charconv>
#include <cstdio>

#include "common/text.h"
#include "extract/civil_date.h"

namespace velmora::extract {

void append_json_int(std::string& out, int64_t value) {
  // Any int64 fits in 24 bytes (at most 20 characters with the sign), so to_chars cannot run out
  // of room.
  char buffer[24];
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, r.ptr);
}

std::optional<std::string_view> truncate_timestamp_view(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view t = trim(*text);
  if (t.empty()) return std::nullopt;
  // Cutting at the first "." drops the fraction, so " 10:00:00.5 " becomes "10:00:00". A text that
  // starts with "." yields an empty mark, not an absent one.
  return trim(t.substr(0, t.find('.')));
}

std::optional<std::string> truncate_timestamp(const std::optional<std::string>& text) {
  auto v = truncate_timestamp_view(text ? std::optional<std::string_view>(*text) : std::nullopt);
  return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
}

std::optional<std::string> normalize_timestamp(const std::optional<std::string>& text) {
  auto mark = truncate_timestamp(text);
  if (mark) {
    auto space = mark->find(' ');
    // Only the first space changes, joining the date and time parts of the mark with T.
    if (space != std::string::npos) (*mark)[space] = 'T';
  }
  return mark;
}

void keep_max_mark(std::optional<std::string>& current, std::optional<std::string> candidate) {
  if (!candidate) return;
  // Byte order matches time order only for marks that share one fixed layout.
  if (!current || *current < *candidate) current = std::move(candidate);
}

std::string format_extracted_at(int64_t unix_seconds) {
  // Times before 1970 are clamped to the epoch. For example, 90061 seconds gives day 1 and second
  // 3661 of that day, so the time part reads 01:01:01.
  int64_t s = unix_seconds < 0 ? 0 : unix_seconds;
  int64_t days = s / 86400;
  int64_t second_of_day = s % 86400;
  CivilDate date = civil_from_days(days);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ",
                static_cast<long long>(date.year), date.month, date.day,
                static_cast<long long>(second_of_day / 3600),
                static_cast<long long>(second_of_day / 60 % 60),
                static_cast<long long>(second_of_day % 60));
  return buffer;
}

}  // namespace velmora::extract
