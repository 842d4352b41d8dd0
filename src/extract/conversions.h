#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::extract {

using OptText = std::optional<std::string>;

// Trimmed of Unicode white space at both ends; empty becomes absent.
OptText clean_text(const OptText& value);
std::optional<std::string_view> clean_view(std::optional<std::string_view> value);

// "1", "T", "Y", "TAK" are true; "0", "F", "N", "NIE" false (ASCII case ignored); else none.
std::optional<bool> parse_legacy_flag(const OptText& value);
std::optional<bool> parse_legacy_flag_view(std::optional<std::string_view> value);

// "{date}T{time}" with the time cut before its first "." and "00:00:00" for no time.
OptText join_date_time(const OptText& date, const OptText& time);

// "{first}-{second}", an absent part empty.
std::string composite_id(const OptText& first, const OptText& second);

std::string currency_or_pln(const OptText& value);

}  // namespace velmora::extract
