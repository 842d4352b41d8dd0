/*
 * Parses and orders semantic versions strictly. parse_semver splits off build metadata at the
 * first "+", then the pre-release at the first "-", and then requires exactly three numeric core
 * parts. compare_semver orders the core numbers first, then the pre-release identifiers, and
 * ignores build metadata. same_version uses both to compare two version texts. The helpers in the
 * anonymous namespace check characters, split on a separator and compare single pre-release
 * identifiers.
 */
#include "update/semver.h"

#include <algorithm>
#include <charconv>

namespace velmora::update {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// A numeric part: digits, no leading zero, within 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // Leading zeros are refused, so "01" fails while "0" passes. A value past 64 bits makes
  // from_chars report an error, so "18446744073709551616" is refused too.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept: "1..2" gives three parts with an empty middle one, and "" gives one empty
// part, which the callers' character checks then reject.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

int compare_identifier(const std::string& a, const std::string& b) {
  bool a_num = all_digits(a), b_num = all_digits(b);
  if (a_num && b_num) {
    // No leading zeros: the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
  }
  // Numeric identifiers come before alphanumeric ones: "1" against "alpha" gives -1.
  if (a_num != b_num) return a_num ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  SemVer out;
  // The "+" is handled first, so a "-" inside build metadata, as in "1.0.0+build-7", is not read
  // as a pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    auto build = text.substr(plus + 1);
    for (auto id : split(build, '.')) {
      if (!identifier_chars(id)) return std::nullopt;
    }
    out.build = std::string(build);
    text = text.substr(0, plus);
  }
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return std::nullopt;
      if (all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      out.pre.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  out.major = *major;
  out.minor = *minor;
  out.patch = *patch;
  return out;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release comes before its release.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  // 1.0.0-alpha comes before 1.0.0-alpha.1: the shared identifiers are equal, so the shorter list
  // is the smaller one.
  auto n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c < 0 ? -1 : 1;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

bool same_version(std::string_view a, std::string_view b) {
  auto first = parse_semver(a);
  auto second = parse_semver(b);
  return first && second && compare_semver(*first, *second) == 0;
}

}  // namespace velmora::update
