/*
 * Turns one query row into a record's source_id in one of three ways: a text column as it is, an
 * integer column in JSON form, or several parts joined by '-'. bind resolves the column positions
 * once; operator() then reads them for each row. The reader keeps pointers into the caller's parts
 * and a view of `absent`, so both must outlive it.
 */
#include "extract/source_id.h"

#include "extract/bundle_text.h"
#include "extract/conversions.h"

namespace velmora::extract {

Result<SourceIdReader> SourceIdReader::bind(const Columns& columns, std::string_view column,
                                            IdRead how, std::span<const IdPart> parts,
                                            std::string_view absent) {
  SourceIdReader r;
  r.how_ = how;
  r.absent_ = absent;
  if (how != IdRead::Parts) {
    auto c = VV_TRY(columns(column));
    r.col_ = c;
  }
  // Parts are bound only in the Parts mode; the other modes ignore them and bind only the single
  // column.
  for (const IdPart& part : how == IdRead::Parts ? parts : std::span<const IdPart>()) {
    auto c = VV_TRY(columns(part.column));
    r.parts_.push_back({c, &part});
  }
  return r;
}

Result<std::string> SourceIdReader::operator()(const Row& row) const {
  if (how_ == IdRead::Text) return get_text(row, col_);
  std::string out;
  if (how_ == IdRead::Int) {
    auto v = VV_TRY(get_int(row, col_));
    append_json_int(out, v);
    return out;
  }
  bool first_absent = false;
  for (const auto& [col, part] : parts_) {
    // The first part is found by comparing its IdPart address with the first bound entry.
    bool first = part == parts_.front().second;
    if (!first) out += '-';
    if (part->integer) {
      auto v = VV_TRY(row.optional_int(col));
      if (v) {
        append_json_int(out, *v);
      } else {
        out += part->absent;
        first_absent |= first;
      }
      continue;
    }
    auto v = VV_TRY(get_optional_text(row, col));
    auto clean = clean_view(v ? std::optional<std::string_view>(*v) : std::nullopt);
    out += clean ? *clean : part->absent;
    first_absent |= first && !clean;
  }
  // With parts "x" and "y", the first one NULL and its part absent text "0", the id is "0-7"; a
  // non-empty reader absent "none" replaces the whole id with "none".
  if (first_absent && !absent_.empty()) return std::string(absent_);
  return out;
}

}  // namespace velmora::extract
