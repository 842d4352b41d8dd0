#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace velmora::extract {

// JSON strings of the bundle are written by append_json_string (common/json.h).
void append_json_int(std::string& out, int64_t value);

// The mark form of a change time: trimmed, cut before the first ".", trimmed again.
std::optional<std::string_view> truncate_timestamp_view(std::optional<std::string_view> text);
std::optional<std::string> truncate_timestamp(const std::optional<std::string>& text);
// The mark with its first space turned into "T".
std::optional<std::string> normalize_timestamp(const std::optional<std::string>& text);
// Keeps the greater of two marks (byte order); an absent candidate changes nothing.
void keep_max_mark(std::optional<std::string>& current, std::optional<std::string> candidate);

// "YYYY-MM-DDTHH:MM:SSZ" of whole seconds since 1970 (earlier counts as 0).
std::string format_extracted_at(int64_t unix_seconds);

}  // namespace velmora::extract
