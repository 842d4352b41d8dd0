#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "common/command.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora {

// Whether a field of a record may be left out.
enum class Need {
  Required,    // must be there, by key and by position
  Optional,    // may be missing by key, and left off the end of the positional form
  ByPosition,  // may be missing by key, but the positional form must carry it
};

// Which forms a record may arrive in.
enum class Forms { ObjectOrArray, ObjectOnly };

template <class T>
struct Field {
  std::string_view key;  // matched exactly
  Need need;
  void (*read)(T&, const Json&);  // throws ArgError
};

// A record given as an object (keys of other names skipped) or as an array of its values in
// declared order. One row per field; a field left out keeps the value T{} gives it.
template <class T, std::size_t N>
struct RecordLayout {
  std::string_view name;  // "Job": the texts say "struct Job"
  std::array<Field<T>, N> fields;
  Forms forms = Forms::ObjectOrArray;

  std::optional<std::size_t> index(std::string_view key) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key == key) return i;
    }
    return std::nullopt;
  }
};

// A layout whose fields the compiler counts: record_layout<Job>("Job", {{"id", ...}, ...}).
template <class T, std::size_t N>
constexpr RecordLayout<T, N> record_layout(std::string_view name, const Field<T> (&fields)[N],
                                           Forms forms = Forms::ObjectOrArray) {
  return {name, std::to_array(fields), forms};
}

// The reader's refusals, each a thrown ArgError with the JSON reader's text.
[[noreturn]] void refuse_record_type(const Json& value, std::string_view name);
[[noreturn]] void refuse_short_record(std::size_t size, std::string_view name, std::size_t fields);
[[noreturn]] void refuse_long_record(std::size_t size);
[[noreturn]] void refuse_missing_field(std::string_view key);
[[noreturn]] void refuse_not_sequence(const Json& value);

// Reads one record. An object's values are read in ascending key order (the order in which the
// service's and the pages' maps are visited), so the first fault in that order is the one named;
// a missing field is named after all present values have been read. Throws ArgError.
template <class T, std::size_t N>
T read_record(const Json& value, const RecordLayout<T, N>& layout) {
  T record{};
  if (value.is_array() && layout.forms == Forms::ObjectOrArray) {
    if (value.size() > N) refuse_long_record(value.size());
    for (std::size_t i = 0; i < N; ++i) {
      if (i < value.size()) {
        layout.fields[i].read(record, value[i]);
      } else if (layout.fields[i].need != Need::Optional) {
        refuse_short_record(value.size(), layout.name, N);
      }
    }
    return record;
  }
  if (!value.is_object()) refuse_record_type(value, layout.name);
  std::array<const Json*, N> present{};
  std::array<std::size_t, N> order{};  // the present fields, by ascending key
  std::size_t count = 0;
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(layout.fields[i].key);
    if (it == value.end()) continue;
    present[i] = &*it;
    std::size_t at = count++;
    for (; at > 0 && layout.fields[i].key < layout.fields[order[at - 1]].key; --at) {
      order[at] = order[at - 1];
    }
    order[at] = i;
  }
  for (std::size_t k = 0; k < count; ++k) layout.fields[order[k]].read(record, *present[order[k]]);
  for (std::size_t i = 0; i < N; ++i) {
    if (!present[i] && layout.fields[i].need == Need::Required) {
      refuse_missing_field(layout.fields[i].key);
    }
  }
  return record;
}

// A sequence of records. Throws ArgError.
template <class T, std::size_t N>
std::vector<T> read_records(const Json& value, const RecordLayout<T, N>& layout) {
  if (!value.is_array()) refuse_not_sequence(value);
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& item : value) out.push_back(read_record(item, layout));
  return out;
}

// Runs a reader that throws ArgError and gives its text as the Result's error.
template <class F>
auto catch_refusal(F&& read) -> Result<decltype(read())> {
  try {
    return read();
  } catch (const ArgError& e) {
    return fail(e.what());
  }
}

}  // namespace velmora
