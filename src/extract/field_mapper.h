#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extract/detail_items.h"
#include "extract/pass_spec.h"
#include "extract/pass_sql.h"
#include "extract/row.h"

namespace velmora::extract {

// A declared field bound to the positions of its columns in one query, with the JSON text of its
// value for the current row. It points into its declaration, which must outlive it.
struct BoundField {
  const Field* decl = nullptr;
  int col = -1;
  int col2 = -1;
  int hook_slot = -1;
  std::string prefix;  // "key":
  std::vector<BoundField> children;
  std::vector<std::size_t> order;  // children in ascending key order
  std::string value;
};

// Binds an Object, Array or PresentArray field and everything under it. A column the query does
// not select, or a Hook key missing from `hook_keys`, fails with its text.
Result<BoundField> bind_object(const Field& object, const Columns& columns,
                               std::span<const std::string_view> hook_keys);

// The group key of a detail row, or the lookup key of a header row (KeyRead); absent when NULL.
Result<std::optional<std::string>> read_group_key(const Row& row, int col, int col2, KeyRead how);

// Evaluates bound fields against the current row, in declaration order, leaving each value in
// BoundField::value. The first failing read ends the evaluation with its text. Hook fields take
// the hook's values and Items fields the detail lists; without them they are null and [].
class FieldMapper {
 public:
  FieldMapper(const HookContext* hook, const DetailItems* items) : hook_(hook), items_(items) {}

  Result<void> eval(BoundField& b, const Row& row);

  // The column's text form, valid until the next read through this mapper; absent when NULL.
  Result<std::optional<std::string_view>> text(const Row& row, int col);

 private:
  Result<std::optional<std::string_view>> clean(const Row& row, int col);

  const HookContext* hook_;
  const DetailItems* items_;
  std::string scratch_;
};

// Appends an evaluated field's JSON: an object's members in ascending key order, an array's
// elements in declaration order, and of a PresentArray only the elements with a column value.
void append_field_json(const BoundField& b, std::string& out);

}  // namespace velmora::extract
