/*
 * Normalises legacy text columns: blank text becomes absent, yes/no flags become booleans,
 * separate date and time texts are joined into one timestamp text, and ids and currency get fixed
 * fallbacks. The view forms trim without copying. The OptText forms wrap them and build an owned
 * string only for a present result.
 */
#include "extract/conversions.h"

#include "common/text.h"

namespace velmora::extract {

std::optional<std::string_view> clean_view(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  std::string_view t = trim(*value);
  if (t.empty()) return std::nullopt;
  return t;
}

OptText clean_text(const OptText& value) {
  auto v = clean_view(value ? std::optional<std::string_view>(*value) : std::nullopt);
  return v ? OptText(std::string(*v)) : std::nullopt;
}

std::optional<bool> parse_legacy_flag_view(std::optional<std::string_view> value) {
  auto v = clean_view(value);
  // No accepted word is longer than three bytes, so anything longer is refused before it is
  // copied.
  if (!v || v->size() > 3) return std::nullopt;
  std::string upper(*v);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static constexpr std::string_view kTrue[] = {"1", "T", "Y", "TAK"};
  static constexpr std::string_view kFalse[] = {"0", "F", "N", "NIE"};
  for (auto t : kTrue) {
    if (upper == t) return true;
  }
  for (auto f : kFalse) {
    if (upper == f) return false;
  }
  return std::nullopt;
}

std::optional<bool> parse_legacy_flag(const OptText& value) {
  return parse_legacy_flag_view(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

OptText join_date_time(const OptText& date, const OptText& time) {
  OptText d = clean_text(date);
  if (!d) return std::nullopt;
  OptText t = clean_text(time);
  std::string_view clock = "00:00:00";
  if (t) {
    std::string_view whole = *t;
    // Fractional seconds are cut, so "12:30:05.250" gives "12:30:05". A time without a dot is kept
    // whole, because find returns npos and substr then takes everything.
    clock = trim(whole.substr(0, whole.find('.')));
  }
  return fill("{}T{}", *d, clock);
}

std::string composite_id(const OptText& first, const OptText& second) {
  return fill("{}-{}", first.value_or(""), second.value_or(""));
}

std::string currency_or_pln(const OptText& value) { return value.value_or("PLN"); }

}  // namespace velmora::extract
