/*
 * Reads typed values out of a fetched row. Values sit in data_ at each column's offset and are
 * guarded by nulls_ and by the kind recorded in columns_. Most accessors check the index, then the
 * null flag, then the kind, and only then memcpy the value out. append_text turns any non-binary
 * value into text: it passes text and blob text through append_win1250_as_utf8, and it formats
 * numbers and timestamps with append_double and append_timestamp. The get_ helpers wrap the
 * optional readers and turn NULL into an error.
 */
#include "extract/row.h"

#include <charconv>
#include <cstring>

#include "common/text.h"
#include "extract/civil_date.h"
#include "extract/client_error.h"
#include "extract/connection.h"
#include "extract/fb_binding.h"
#include "extract/win1250.h"

namespace velmora::extract {
namespace {

// Gives the labels used in error messages; a value outside the enum gets "?".
const char* kind_name(ColumnKind kind) {
  switch (kind) {
    case ColumnKind::Text: return "tekst";
    case ColumnKind::Integer: return "liczba calkowita";
    case ColumnKind::Floating: return "liczba zmiennoprzecinkowa";
    case ColumnKind::Timestamp: return "data i czas";
    case ColumnKind::Raw: return "dane binarne";
    case ColumnKind::Boolean: return "wartosc logiczna";
  }
  return "?";
}

Error index_error() { return fail(other_error_text("This index doesn't exists")); }

// Used by get_text and get_int, which turn a NULL into an error naming the optional reader to use
// instead.
Error null_error(int index, std::string_view wanted) {
  return fail(other_error_text(
      fill("Kolumna {} ma wartosc NULL; dla niej trzeba uzyc odczytu opcjonalnego ({})", index,
           wanted)));
}

// Writes v as exactly two digits, so v must be below 100; for example, 7 gives "07".
void append_two(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10);
  out += static_cast<char>('0' + v % 10);
}

}  // namespace

void append_double(std::string& out, double value) {
  // The shortest digits come from the scientific form and are laid out here: the library's fixed
  // form writes the exact binary value of large numbers (1e23 as 99999999999999991611392).
  char buffer[64];
  // Without a precision, to_chars gives the shortest digits that read back to the same double.
  auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<size_t>(r.ptr - buffer));
  auto e = text.find('e');
  if (e == std::string_view::npos) {  // inf, nan
    out += text;
    return;
  }
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
    --e;
  }
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  // from_chars does not accept a leading '+', so it is stepped over: "+03" is read as "03".
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  // 1.25e-03 has digits 125 and exponent -3, which gives "0.", then two zeros, then 125: 0.00125.
  if (exponent < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
    return;
  }
  // whole is the count of digits before the point. 1.2345e+03 gives 1234.5, and 1e+23 gives 1
  // followed by 23 zeros.
  const size_t whole = static_cast<size_t>(exponent) + 1;
  if (digits.size() <= whole) {
    out += digits;
    out.append(whole - digits.size(), '0');
  } else {
    out.append(digits, 0, whole);
    out += '.';
    out.append(digits, whole);
  }
}

void append_timestamp(std::string& out, int32_t days, uint32_t ticks) {
  // The Firebird day 0 is 1858-11-17, 40587 days before 1970-01-01.
  CivilDate date = civil_from_days(static_cast<int64_t>(days) - 40587);
  char year[24];
  auto r = std::to_chars(year, year + sizeof year, date.year);
  // The year is padded to four digits with leading zeros, so year 987 prints as 0987.
  for (auto len = r.ptr - year; len < 4; ++len) out += '0';
  out.append(year, r.ptr);
  out += '-';
  append_two(out, date.month);
  out += '-';
  append_two(out, date.day);
  out += ' ';
  // ticks count ten-thousandths of a second. For example, 452961230 is 45296 s, which is 12:34:56,
  // with fraction 1230.
  uint32_t seconds = ticks / 10000;
  uint32_t fraction = ticks % 10000;
  append_two(out, seconds / 3600);
  out += ':';
  append_two(out, seconds / 60 % 60);
  out += ':';
  append_two(out, seconds % 60);
  if (fraction == 0) return;
  char digits[8];
  // A fraction ending in 0 fits in milliseconds, so 1230 gives .123. Any other fraction, such as
  // 1234, is shown in microseconds as .123400.
  if (fraction % 10 == 0) {
    std::snprintf(digits, sizeof digits, ".%03u", fraction / 10);
  } else {
    std::snprintf(digits, sizeof digits, ".%06u", fraction * 100);
  }
  out += digits;
}

int Row::size() const { return static_cast<int>(st_->columns_.size()); }

std::optional<ColumnKind> Row::kind(int index) const {
  if (index < 0 || index >= size()) return std::nullopt;
  return st_->columns_[static_cast<std::size_t>(index)].kind;
}

bool Row::is_null(int index) const {
  return index >= 0 && index < size() && st_->nulls_[static_cast<std::size_t>(index)] != 0;
}

// Returns a view into data_ that stays valid only while data_ is unchanged, and the bytes are not
// converted. Blob text, other kinds, NULL and bad indexes all give nullopt.
std::optional<std::string_view> Row::plain_text(int index) const {
  if (index < 0 || index >= size() || st_->nulls_[static_cast<std::size_t>(index)]) {
    return std::nullopt;
  }
  const auto& c = st_->columns_[static_cast<std::size_t>(index)];
  if (c.kind != ColumnKind::Text || c.type == SQL_BLOB) return std::nullopt;
  const char* p = st_->data_.data() + c.offset;
  // The first two bytes hold the length. It is capped at the column's declared length so the view
  // never runs past the column's space.
  uint16_t len;
  std::memcpy(&len, p, sizeof len);
  if (len > c.length) len = static_cast<uint16_t>(c.length);
  return std::string_view(p + 2, len);
}

// Appends to out without clearing it. It returns false with out untouched on NULL, and an error
// for a bad index or a binary column.
Result<bool> Row::append_text(int index, std::string& out) const {
  if (index < 0 || index >= size()) return index_error();
  if (st_->nulls_[static_cast<std::size_t>(index)]) return false;
  const auto& c = st_->columns_[static_cast<std::size_t>(index)];
  const char* p = st_->data_.data() + c.offset;
  switch (c.kind) {
    case ColumnKind::Text: {
      if (c.type == SQL_BLOB) {
        ISC_QUAD id;
        std::memcpy(&id, p, sizeof id);
        std::string bytes;
        VV_TRY(st_->read_blob(id, bytes));
        append_win1250_as_utf8(out, bytes);
        return true;
      }
      uint16_t len;
      std::memcpy(&len, p, sizeof len);
      if (len > c.length) len = static_cast<uint16_t>(c.length);
      append_win1250_as_utf8(out, std::string_view(p + 2, len));
      return true;
    }
    case ColumnKind::Integer: {
      int64_t v;
      std::memcpy(&v, p, sizeof v);
      char buffer[24];
      auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
      out.append(buffer, r.ptr);
      return true;
    }
    case ColumnKind::Floating: {
      double v;
      std::memcpy(&v, p, sizeof v);
      append_double(out, v);
      return true;
    }
    case ColumnKind::Timestamp: {
      ISC_TIMESTAMP ts;
      std::memcpy(&ts, p, sizeof ts);
      append_timestamp(out, ts.timestamp_date, ts.timestamp_time);
      return true;
    }
    case ColumnKind::Boolean: out += *p ? "true" : "false"; return true;
    case ColumnKind::Raw:
      return fail(other_error_text("This is a binary column. You cannot use string to access"));
  }
  return false;
}

// Only Integer columns are read. Any other kind is an error that quotes the value as text, or
// "(dane binarne)" for Raw. If formatting that text fails, its error is returned instead.
Result<std::optional<int64_t>> Row::optional_int(int index) const {
  if (index < 0 || index >= size()) return index_error();
  if (st_->nulls_[static_cast<std::size_t>(index)]) return std::optional<int64_t>();
  const auto& c = st_->columns_[static_cast<std::size_t>(index)];
  if (c.kind == ColumnKind::Integer) {
    int64_t v;
    std::memcpy(&v, st_->data_.data() + c.offset, sizeof v);
    return std::optional<int64_t>(v);
  }
  std::string shown;
  if (c.kind == ColumnKind::Raw) {
    shown = "(dane binarne)";
  } else {
    VV_TRY(append_text(index, shown));
  }
  return fail(
      other_error_text(fill("Nie mozna odczytac kolumny {} ({}: {}) jako liczby calkowitej 64-bit",
                            index, kind_name(c.kind), shown)));
}

// out is cleared first, so it is empty after NULL, a bad index or a non-binary column. A caller
// may pass the same string each time, as write_animal_photo does with ctx.bytes.
Result<bool> Row::read_bytes(int index, std::string& out) const {
  out.clear();
  if (index < 0 || index >= size()) return index_error();
  if (st_->nulls_[static_cast<std::size_t>(index)]) return false;
  const auto& c = st_->columns_[static_cast<std::size_t>(index)];
  if (c.kind != ColumnKind::Raw) {
    return fail(other_error_text(fill("Nie mozna odczytac kolumny {} ({}) jako danych binarnych",
                                      index, kind_name(c.kind))));
  }
  ISC_QUAD id;
  std::memcpy(&id, st_->data_.data() + c.offset, sizeof id);
  VV_TRY(st_->read_blob(id, out));
  return true;
}

Result<std::optional<std::string>> Row::optional_bytes(int index) const {
  std::string bytes;
  if (!VV_TRY(read_bytes(index, bytes))) return std::optional<std::string>();
  return std::optional<std::string>(std::move(bytes));
}

Result<std::optional<std::string>> get_optional_text(const Row& row, int index) {
  std::string text;
  auto present = VV_TRY(row.append_text(index, text));
  if (!present) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

Result<std::string> get_text(const Row& row, int index) {
  auto text = VV_TRY(get_optional_text(row, index));
  if (!text) return null_error(index, "tekst");
  return std::move(*text);
}

Result<std::optional<int64_t>> get_optional_int(const Row& row, int index) {
  return row.optional_int(index);
}

Result<int64_t> get_int(const Row& row, int index) {
  auto v = VV_TRY(row.optional_int(index));
  if (!v) return null_error(index, "liczba calkowita 64-bit");
  return *v;
}

}  // namespace velmora::extract
