#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace velmora::extract {

class Statement;

// What a fetched column holds, after the coercions set up when its query was prepared.
enum class ColumnKind { Text, Integer, Floating, Timestamp, Raw, Boolean };

// The current row of an open query: a view of the fetch buffers, valid until the next fetch.
// Columns are addressed by their 0-based position in the select list. Every failing read is
// "error: {text}".
class Row {
 public:
  explicit Row(Statement& statement) : st_(&statement) {}

  int size() const;
  // Null for a column beyond the row.
  std::optional<ColumnKind> kind(int index) const;
  bool is_null(int index) const;

  // The undecoded WIN1250 bytes of a non-NULL CHAR or VARCHAR value, viewing the fetch buffer;
  // nullopt for anything else (NULL, a blob, another kind, no such column).
  std::optional<std::string_view> plain_text(int index) const;

  // Appends the column's text form to `out`; false (nothing appended) when it is NULL.
  Result<bool> append_text(int index, std::string& out) const;
  // The integer kind only, with its full 64-bit value; nullopt when NULL.
  Result<std::optional<int64_t>> optional_int(int index) const;
  // A BLOB that holds no text, its bytes unchanged; nullopt when NULL.
  Result<std::optional<std::string>> optional_bytes(int index) const;
  // The same bytes in place of what `out` held, keeping its capacity; false (out empty) when NULL.
  Result<bool> read_bytes(int index, std::string& out) const;

 private:
  Statement* st_;
};

Result<std::optional<std::string>> get_optional_text(const Row& row, int index);
Result<std::string> get_text(const Row& row, int index);
Result<std::optional<int64_t>> get_optional_int(const Row& row, int index);
Result<int64_t> get_int(const Row& row, int index);

// Text forms of the non-text kinds.
void append_double(std::string& out, double value);
// Days since 1858-11-17 and 1/10000 s of the day, as "YYYY-MM-DD HH:MM:SS[.fff|.ffffff]".
void append_timestamp(std::string& out, int32_t days, uint32_t ticks);

}  // namespace velmora::extract
