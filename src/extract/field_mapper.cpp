/*
 * Turns declared fields into bound fields that know their column positions, evaluates them against
 * each query row into finished JSON fragments, and stitches those fragments into one JSON value.
 * Binding runs once per query, with bind_object and bind_field recursing through each other. eval
 * runs per row and refills every value, and append_field_json reads those values, so it must
 * follow eval on the same row. FieldMapper keeps one scratch string for column text, and any view
 * it returns goes stale at the next read.
 */
#include "extract/field_mapper.h"

#include <algorithm>

#include "common/text.h"
#include "extract/bundle_text.h"
#include "extract/client_error.h"
#include "extract/conversions.h"
#include "extract/win1250.h"

namespace velmora::extract {
namespace {

// Nested forms go to bind_object; a leaf gets its prefix, its column positions and, for a Hook,
// the index of its key in hook_keys, which is the slot eval later reads the hook's value from.
Result<BoundField> bind_field(const Field& f, const Columns& columns,
                              std::span<const std::string_view> hook_keys) {
  if (f.form == Form::Object || f.form == Form::Array || f.form == Form::PresentArray) {
    return bind_object(f, columns, hook_keys);
  }
  BoundField b;
  b.decl = &f;
  append_json_string(b.prefix, f.key);
  b.prefix += ':';
  // An empty column name leaves the position at -1; a named column the query lacks fails the whole
  // bind.
  if (!f.column.empty()) {
    auto c = VV_TRY(columns(f.column));
    b.col = c;
  }
  if (!f.column2.empty()) {
    auto c = VV_TRY(columns(f.column2));
    b.col2 = c;
  }
  if (f.form == Form::Hook) {
    auto it = std::find(hook_keys.begin(), hook_keys.end(), f.key);
    if (it == hook_keys.end()) return fail(other_error_text(fill("Nieznane pole {}", f.key)));
    b.hook_slot = static_cast<int>(it - hook_keys.begin());
  }
  return b;
}

// Whether any value of the field that comes from a column is present.
bool any_present(const BoundField& b) {
  // A leaf counts only when it reads a column and its last evaluated JSON is not null, so a leaf
  // without a column never counts.
  if (b.children.empty()) return b.col >= 0 && b.value != "null";
  return std::any_of(b.children.begin(), b.children.end(), any_present);
}

}  // namespace

// An object's members, or an array's elements; only an object's are written in key order.
Result<BoundField> bind_object(const Field& object, const Columns& columns,
                               std::span<const std::string_view> hook_keys) {
  BoundField b;
  b.decl = &object;
  append_json_string(b.prefix, object.key);
  b.prefix += ':';
  for (const Field& f : object.fields) {
    auto child = VV_TRY(bind_field(f, columns, hook_keys));
    b.children.push_back(std::move(child));
  }
  // order starts as declaration order; only Object sorts it, by byte comparison of keys, so Array
  // and PresentArray keep their declared order.
  b.order.resize(b.children.size());
  for (std::size_t i = 0; i < b.order.size(); ++i) b.order[i] = i;
  if (object.form == Form::Object) {
    std::sort(b.order.begin(), b.order.end(), [&](std::size_t x, std::size_t y) {
      return b.children[x].decl->key < b.children[y].decl->key;
    });
  }
  return b;
}

// Text keys are cleaned text. Integer keys are written as JSON integers, and IntPair adds "-" and
// the second column with NULL read as 0, so 12 and NULL give "12-0". A NULL first column gives no
// key, but the second column is still read first and its failure still fails.
Result<std::optional<std::string>> read_group_key(const Row& row, int col, int col2, KeyRead how) {
  if (how == KeyRead::Text) {
    auto v = VV_TRY(get_optional_text(row, col));
    return clean_text(v);
  }
  auto v = VV_TRY(row.optional_int(col));
  std::optional<int64_t> second;
  if (how == KeyRead::IntPair) {
    auto s = VV_TRY(row.optional_int(col2));
    second = s.value_or(0);
  }
  if (!v) return std::optional<std::string>();
  std::string key;
  append_json_int(key, *v);
  if (second) {
    key += '-';
    append_json_int(key, *second);
  }
  return std::optional<std::string>(std::move(key));
}

Result<std::optional<std::string_view>> FieldMapper::text(const Row& row, int col) {
  // Each call overwrites scratch_, so a view returned earlier then shows the new text.
  scratch_.clear();
  auto present = VV_TRY(row.append_text(col, scratch_));
  if (!present) return std::optional<std::string_view>();
  return std::optional<std::string_view>(scratch_);
}

Result<std::optional<std::string_view>> FieldMapper::clean(const Row& row, int col) {
  // A failed read is returned unchanged; otherwise the text passes through clean_view.
  auto t = text(row, col);
  if (!t) return t;
  return clean_view(*t);
}

Result<void> FieldMapper::eval(BoundField& b, const Row& row) {
  std::string& out = b.value;
  out.clear();
  const Field& f = *b.decl;
  auto put_text = [&](std::optional<std::string_view> v) {
    if (v) {
      append_json_string(out, *v);
    } else {
      out += "null";
    }
  };
  switch (f.form) {
    case Form::CleanText:
    case Form::TextOr:
    case Form::PresenceLabel: {
      // When the raw bytes are directly available and not blank after trimming, they are decoded
      // and escaped straight into out. PresenceLabel skips this path because it writes a label,
      // not the text. A blank value falls through to the full read below.
      if (auto raw = row.plain_text(b.col); raw && f.form != Form::PresenceLabel) {
        // The common case, decoded and escaped in one pass.
        std::string_view trimmed = trim_win1250(*raw);
        if (!trimmed.empty()) {
          append_win1250_json(out, trimmed);
          return {};
        }
      }
      // TextOr falls back to f.text and CleanText to null; PresenceLabel writes f.label when the
      // column has cleaned text and f.text otherwise.
      auto v = VV_TRY(clean(row, b.col));
      if (f.form == Form::PresenceLabel) {
        append_json_string(out, v ? f.label : f.text);
      } else {
        put_text(v ? v : (f.form == Form::TextOr ? std::optional(f.text) : std::nullopt));
      }
      return {};
    }
    case Form::TextOrColumn: {
      auto v = VV_TRY(clean(row, b.col));
      // The second column is tried only when the first is absent after cleaning.
      if (!v) {
        auto second = clean(row, b.col2);
        v = second ? *second : std::optional<std::string_view>();
      }
      put_text(v);
      return {};
    }
    case Form::Flag:
    case Form::FlagLabel: {
      std::optional<bool> flag;
      if (auto raw = row.plain_text(b.col)) {
        // Flag words are ASCII, so the undecoded bytes match the same way.
        flag = parse_legacy_flag_view(trim_win1250(*raw));
      } else {
        auto v = VV_TRY(text(row, b.col));
        flag = parse_legacy_flag_view(v);
      }
      // FlagLabel writes f.label only for a true flag, so false and unparsed both give f.text;
      // Flag writes null when parsing yields nothing.
      if (f.form == Form::FlagLabel) {
        append_json_string(out, flag == true ? f.label : f.text);
      } else {
        out += !flag ? "null" : (*flag ? "true" : "false");
      }
      return {};
    }
    case Form::IdText:
    case Form::Number:
    case Form::IntLabel: {
      auto v = VV_TRY(row.optional_int(b.col));
      // Every label is scanned and the last one whose value matches wins; with no match or a NULL
      // column f.text is written.
      if (f.form == Form::IntLabel) {
        std::string_view label = f.text;
        for (const auto& l : f.labels) {
          if (v && *v == l.value) label = l.label;
        }
        append_json_string(out, label);
      } else if (!v) {
        out += "null";
      } else if (f.form == Form::Number) {
        append_json_int(out, *v);
      } else {
        out += '"';
        append_json_int(out, *v);
        out += '"';
      }
      return {};
    }
    case Form::DateTime: {
      // The date is copied into d before the time read reuses scratch_ and overwrites the view. A
      // blank or NULL date gives null without reading the time column.
      auto date = VV_TRY(text(row, b.col));
      OptText d = date ? OptText(std::string(*date)) : std::nullopt;
      if (!clean_view(date)) {
        out += "null";
        return {};
      }
      auto time = VV_TRY(text(row, b.col2));
      put_text(join_date_time(d, time ? OptText(std::string(*time)) : std::nullopt));
      return {};
    }
    case Form::Timestamp: {
      auto v = VV_TRY(text(row, b.col));
      put_text(normalize_timestamp(v ? OptText(std::string(*v)) : std::nullopt));
      return {};
    }
    case Form::Constant: append_json_string(out, f.text); return {};
    case Form::Hook:
      // A missing hook context or an empty slot writes null.
      put_text(hook_ && hook_->values[b.hook_slot]
                   ? std::optional<std::string_view>(*hook_->values[b.hook_slot])
                   : std::nullopt);
      return {};
    case Form::Items: {
      // Without detail lists the key is read as text and the array stays empty; a NULL key also
      // gives [].
      auto key =
          VV_TRY(read_group_key(row, b.col, b.col2, items_ ? items_->key_read() : KeyRead::Text));
      out += '[';
      if (key && items_) items_->append_list(*key, out);
      out += ']';
      return {};
    }
    case Form::RequiredText: {
      auto v = VV_TRY(get_text(row, b.col));
      append_json_string(out, v);
      return {};
    }
    case Form::ConstInt: append_json_int(out, f.number); return {};
    case Form::Object:
    case Form::Array:
    case Form::PresentArray: {
      // Children are evaluated in declaration order, and the first failure stops the rest.
      for (BoundField& child : b.children) {
        VV_TRY(eval(child, row));
      }
      return {};
    }
  }
  return {};
}

void append_field_json(const BoundField& b, std::string& out) {
  const bool sparse = b.decl->form == Form::PresentArray;
  const bool array = b.decl->form == Form::Array || sparse;
  // A leaf already holds its finished JSON in value.
  if (b.decl->form != Form::Object && !array) {
    out += b.value;
    return;
  }
  out += array ? '[' : '{';
  bool first = true;
  for (std::size_t i : b.order) {
    // A PresentArray drops each element for which no column value is present.
    if (sparse && !any_present(b.children[i])) continue;
    if (!first) out += ',';
    first = false;
    // Only object members carry their "key": prefix; array elements are bare values.
    if (!array) out += b.children[i].prefix;
    append_field_json(b.children[i], out);
  }
  out += array ? ']' : '}';
}

}  // namespace velmora::extract
