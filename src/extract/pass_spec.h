#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extract/row.h"

namespace velmora::extract {

// A column of a pass query. A cast column is selected as CAST(name AS VARCHAR(30)) so that it
// arrives as the server's own text; a quoted one stands in double quotes (a reserved word).
struct Column {
  std::string_view name;
  bool cast = false;
  bool quoted = false;
};
constexpr Column col(std::string_view name) { return {name, false, false}; }
constexpr Column cast(std::string_view name) { return {name, true, false}; }
constexpr Column quoted(std::string_view name) { return {name, false, true}; }
constexpr Column quoted_cast(std::string_view name) { return {name, true, true}; }

// How one key of a `data` object gets its value. Columns are named; an absent value is null
// unless the form has a fallback.
enum class Form {
  CleanText,      // clean text of `column`
  Flag,           // legacy flag of `column`
  IdText,         // optional integer of `column` as decimal text
  Number,         // optional integer of `column` as a JSON number
  DateTime,       // join_date_time of `column` (date) and `column2` (time)
  Timestamp,      // normalize_timestamp of `column`
  IntLabel,       // optional integer of `column`: the label of its value, else `text`
  PresenceLabel,  // clean text of `column` present: `label`, else `text`
  FlagLabel,      // flag of `column` true: `label`, else `text`
  TextOr,         // clean text of `column`, else `text`
  TextOrColumn,   // clean text of `column`, else that of `column2` (a failing read is absent)
  Constant,       // always `text`
  Object,         // the nested object of `fields`
  Array,          // the nested objects of `fields` as a JSON array, in declaration order
  Hook,           // the value that the pass's file hook gave under this key
  Items,          // the detail list grouped under the key of `column` and `column2` (DetailSpec)
  RequiredText,   // the text form of `column` untrimmed; NULL fails the read
  ConstInt,       // always `number`
  PresentArray,   // Array without the elements none of whose columns is present
};

struct IntLabel {
  int64_t value;
  std::string_view label;
};

struct Field {
  std::string_view key;
  Form form;
  std::string_view column = {};
  std::string_view column2 = {};
  std::string_view text = {};
  std::string_view label = {};
  std::span<const Field> fields = {};
  std::span<const IntLabel> labels = {};
  int64_t number = 0;
};

constexpr Field text(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::CleanText, .column = column};
}
constexpr Field flag(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::Flag, .column = column};
}
constexpr Field id_text(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::IdText, .column = column};
}
constexpr Field number(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::Number, .column = column};
}
constexpr Field date_time(std::string_view key, std::string_view date, std::string_view time) {
  return {.key = key, .form = Form::DateTime, .column = date, .column2 = time};
}
constexpr Field timestamp(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::Timestamp, .column = column};
}
constexpr Field int_label(std::string_view key, std::string_view column,
                          std::span<const IntLabel> labels, std::string_view otherwise) {
  return {
      .key = key, .form = Form::IntLabel, .column = column, .text = otherwise, .labels = labels};
}
constexpr Field presence_label(std::string_view key, std::string_view column,
                               std::string_view present, std::string_view absent) {
  return {
      .key = key, .form = Form::PresenceLabel, .column = column, .text = absent, .label = present};
}
constexpr Field flag_label(std::string_view key, std::string_view column, std::string_view set,
                           std::string_view unset) {
  return {.key = key, .form = Form::FlagLabel, .column = column, .text = unset, .label = set};
}
constexpr Field text_or(std::string_view key, std::string_view column, std::string_view absent) {
  return {.key = key, .form = Form::TextOr, .column = column, .text = absent};
}
constexpr Field text_or_column(std::string_view key, std::string_view column,
                               std::string_view fallback) {
  return {.key = key, .form = Form::TextOrColumn, .column = column, .column2 = fallback};
}
constexpr Field constant(std::string_view key, std::string_view value) {
  return {.key = key, .form = Form::Constant, .text = value};
}
constexpr Field object(std::string_view key, std::span<const Field> fields) {
  return {.key = key, .form = Form::Object, .fields = fields};
}
constexpr Field array(std::string_view key, std::span<const Field> elements) {
  return {.key = key, .form = Form::Array, .fields = elements};
}
constexpr Field hook(std::string_view key) { return {.key = key, .form = Form::Hook}; }
constexpr Field items(std::string_view key, std::string_view key_column,
                      std::string_view key_column2 = {}) {
  return {.key = key, .form = Form::Items, .column = key_column, .column2 = key_column2};
}
constexpr Field required_text(std::string_view key, std::string_view column) {
  return {.key = key, .form = Form::RequiredText, .column = column};
}
constexpr Field constant_number(std::string_view key, int64_t value) {
  return {.key = key, .form = Form::ConstInt, .number = value};
}
constexpr Field present_array(std::string_view key, std::span<const Field> objects) {
  return {.key = key, .form = Form::PresentArray, .fields = objects};
}

// How the record's source_id is read: the column's text form untrimmed, a required integer
// written as decimal text, or the `id_parts` joined by "-".
enum class IdRead { Text, Int, Parts };

// One part of a composite source_id: the clean text of a column or an optional integer in
// decimal, `absent` when there is none.
struct IdPart {
  std::string_view column;
  bool integer = false;
  std::string_view absent = {};
};
constexpr IdPart text_part(std::string_view column) { return {column, false, ""}; }
constexpr IdPart int_part(std::string_view column) { return {column, true, "0"}; }

// Whether the id is read before the data (and the file hook) or after it.
enum class IdOrder { First, Last };

// What a file hook sees of the row being mapped, and what it gives to the Hook fields.
struct HookContext {
  std::filesystem::path output_dir;
  bool enabled = false;              // the run's switch for the pass's files
  std::filesystem::path config_dir;  // the program's own folder: never a source of files
  std::string source_id;             // the record's, as written
  int column = -1;                   // the position of the pass's switched column, when selected
  std::vector<int> columns;          // the positions of the pass's `hook_columns`
  std::set<std::string> used_names;  // file names given in this run
  std::optional<std::string> values[2];  // the Hook values, in the order of `hook_keys`
  std::string bytes;  // a hook's reading space, kept from row to row for its capacity
};
using FileHook = Result<void> (*)(const Row& row, HookContext& ctx);

enum class Switch { None, Photos, Attachments };

// How a detail row's group key, and a header's lookup key, are read from their column: its clean
// text (so ids stored with blanks still meet), an optional integer in decimal (any other kind is
// a read error), or two optional integers as "{}-{}" with 0 for an absent second (`key_column2`).
enum class KeyRead { Text, Int, IntPair };

// A detail table read whole before the header query and grouped in fetch order under the key
// of its key column. A row whose `skip_flag` column reads true is dropped before its other
// columns are read; a row whose key is NULL is dropped after all of them were read.
struct DetailSpec {
  std::string_view table;
  std::span<const Column> columns;
  std::string_view key_column;
  std::string_view skip_flag = {};
  std::span<const Field> fields;
  KeyRead key_read = KeyRead::Text;
  std::string_view key_column2 = {};
};

// One entity pass, declared once: the engine generates its SQL and maps every row.
struct PassSpec {
  std::string_view key;     // "customers": the file is key + ".ndjson"
  std::string_view entity;  // "customer"
  std::string_view table;
  std::span<const Column> columns;
  Column switched_column = {};  // selected last, only when the pass's switch is on
  Switch file_switch = Switch::None;
  std::string_view id_column;
  IdRead id_read = IdRead::Text;
  IdOrder id_order = IdOrder::Last;
  std::span<const IdPart> id_parts = {};  // with IdRead::Parts, in reading order
  std::string_view absent_id = {};        // the id when the first of `id_parts` is absent
  std::string_view changed_column = {};   // TIME_CHG: source_changed_at and the mark
  std::string_view deleted_column = {};   // is_deleted when its flag is true; else always false
  bool incremental = true;                // the query takes the TIME_CHG suffix with a mark
  std::span<const Field> fields;
  FileHook file_hook = nullptr;
  std::span<const std::string_view> hook_keys = {};
  const DetailSpec* detail = nullptr;
  std::span<const std::string_view> hook_columns = {};
};

// One dictionary of the lookups pass.
struct LookupSpec {
  std::string_view type;
  std::string_view table;
  std::span<const Column> columns;
  std::string_view id_column;
  IdRead id_read = IdRead::Text;
  std::span<const Field> fields;
};

}  // namespace velmora::extract
