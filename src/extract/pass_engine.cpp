/*
 * Runs one extraction pass. It binds the pass's columns and fields, loads its detail table into
 * groups, runs the header query and writes one NDJSON line per row with entity, source_id, an
 * optional change mark, a deletion flag and the mapped data object. extract_lookups does the same
 * for lookup tables with a shorter line. The order is fixed: everything is bound before any query
 * runs, the detail rows are read whole before the header query opens, and each row's fields are
 * evaluated before append_field_json reads them.
 */
#include "extract/pass_engine.h"

#include "extract/bundle_text.h"
#include "extract/conversions.h"
#include "extract/field_mapper.h"
#include "extract/pass_sql.h"
#include "extract/source_id.h"

namespace velmora::extract {
namespace {

// Every pass wraps its fields in an object named data, so its members come out in key order.
Field data_root(std::span<const Field> fields) { return object("data", fields); }

// A detail table read whole, before its header query, and grouped as DetailSpec says.
Result<DetailItems> load_items(Connection& conn, const DetailSpec& detail) {
  // Detail queries carry no switched extra column.
  Columns columns(detail.columns, nullptr);
  auto key = VV_TRY(columns(detail.key_column));
  int key2 = -1;
  if (detail.key_read == KeyRead::IntPair) {
    auto c = VV_TRY(columns(detail.key_column2));
    key2 = c;
  }
  std::optional<int> skip;
  if (!detail.skip_flag.empty()) {
    auto c = VV_TRY(columns(detail.skip_flag));
    skip = c;
  }
  Field root = data_root(detail.fields);
  // Details get no hook keys, so a Hook field declared in a detail fails to bind.
  auto bound = VV_TRY(bind_object(root, columns, {}));
  auto cursor = VV_TRY(conn.query(detail_sql(detail)));
  DetailItems items(detail.key_read);
  FieldMapper mapper(nullptr, nullptr);
  std::string line;  // each line is built here once, then stored
  VV_TRY(for_each_row(cursor, [&](const Row& row) -> Result<void> {
    auto k = VV_TRY(read_group_key(row, key, key2, detail.key_read));
    // The group's slot is far away in a large table: its load overlaps the mapping below.
    if (k) items.prefetch(*k);
    if (skip) {
      auto s = VV_TRY(get_optional_text(row, *skip));
      // A row whose skip flag parses as true is left out before mapping.
      if (parse_legacy_flag(s) == true) return {};
    }
    // Every column is read before a keyless row is dropped, so it fails the load like any other.
    VV_TRY(mapper.eval(bound, row));
    if (!k) return {};
    // line is reused across rows and cleared before each one.
    line.clear();
    append_field_json(bound, line);
    items.add(*k, line);
    return {};
  }));
  return items;
}

}  // namespace

Result<PassResult> run_pass(Connection& conn, NdjsonWriter& writer, const PassSpec& pass,
                            const PassOptions& options) {
  // The switch is on only when the pass's file switch matches an option that is enabled.
  bool switch_on = (pass.file_switch == Switch::Photos && options.include_photos) ||
                   (pass.file_switch == Switch::Attachments && options.include_attachments);
  bool extra = switch_on && !pass.switched_column.name.empty();
  // The switched column goes after the declared columns, which is why hook.column is the count of
  // declared columns.
  Columns columns(pass.columns, extra ? &pass.switched_column : nullptr);
  auto id = VV_TRY(
      SourceIdReader::bind(columns, pass.id_column, pass.id_read, pass.id_parts, pass.absent_id));
  std::optional<int> changed, deleted;
  if (!pass.changed_column.empty()) {
    auto c = VV_TRY(columns(pass.changed_column));
    changed = c;
  }
  if (!pass.deleted_column.empty()) {
    auto c = VV_TRY(columns(pass.deleted_column));
    deleted = c;
  }
  Field root = data_root(pass.fields);
  auto data = VV_TRY(bind_object(root, columns, pass.hook_keys));

  HookContext hook;
  hook.output_dir = options.output_dir;
  hook.config_dir = options.config_dir;
  hook.enabled = switch_on;
  if (extra) hook.column = static_cast<int>(pass.columns.size());
  for (std::string_view name : pass.hook_columns) {
    auto c = VV_TRY(columns(name));
    hook.columns.push_back(c);
  }

  // Held until the pass returns, so a pass's details are gone before the next pass starts.
  DetailItems items;
  if (pass.detail) items = VV_TRY(load_items(conn, *pass.detail));

  std::string sql = pass_sql(pass, switch_on);
  std::vector<std::string> params;
  // With a mark from an earlier run, an incremental pass uses the incremental query with the mark
  // as its one parameter; otherwise every row is read.
  if (pass.incremental && options.mark) {
    sql = incremental_sql(sql);
    params.push_back(*options.mark);
  }
  auto cursor = VV_TRY(conn.query(sql, params));

  std::string head;
  head += R"({"entity":)";
  append_json_string(head, pass.entity);
  head += R"(,"source_system":"ostrevo","source_id":)";

  FieldMapper mapper(&hook, &items);
  PassResult result;
  std::string line;
  std::string changed_text;
  for (;;) {
    auto more = VV_TRY(cursor.next());
    if (!more) break;
    const Row& row = cursor.row();
    std::optional<std::string> source_id;
    // The id is read before the hook and mapping when the pass orders it first or the file hook
    // needs it, and after mapping otherwise.
    if (pass.id_order == IdOrder::First || pass.file_hook) {
      auto v = VV_TRY(id(row));
      source_id = std::move(v);
    }
    if (pass.file_hook) {
      hook.source_id = *source_id;
      // Hook values from the previous row are cleared before the hook runs.
      for (auto& v : hook.values) v.reset();
      VV_TRY(pass.file_hook(row, hook));
    }
    VV_TRY(mapper.eval(data, row));
    if (!source_id) {
      auto v = VV_TRY(id(row));
      source_id = std::move(v);
    }
    std::optional<std::string_view> mark;
    if (changed) {
      changed_text.clear();
      auto present = VV_TRY(row.append_text(*changed, changed_text));
      // The change text is truncated to a timestamp, and the line then gets it with its first
      // space turned into 'T', so "YYYY-MM-DD hh:mm:ss" becomes "YYYY-MM-DDThh:mm:ss".
      if (present) mark = truncate_timestamp_view(std::string_view(changed_text));
    }
    bool is_deleted = false;
    if (deleted) {
      auto v = VV_TRY(mapper.text(row, *deleted));
      is_deleted = parse_legacy_flag_view(v) == true;
    }

    line = head;
    append_json_string(line, *source_id);
    if (mark) {
      line += R"(,"source_changed_at":)";
      std::string normalized(*mark);
      auto space = normalized.find(' ');
      if (space != std::string::npos) normalized[space] = 'T';
      append_json_string(line, normalized);
    }
    line += is_deleted ? R"(,"is_deleted":true,"data":)" : R"(,"is_deleted":false,"data":)";
    append_field_json(data, line);
    line += "}\n";
    VV_TRY(writer.write(line));
    // result.mark keeps the greatest truncated text by byte comparison, not the form with 'T'.
    if (mark && (!result.mark || *result.mark < *mark)) result.mark = std::string(*mark);
    ++result.count;
  }
  return result;
}

Result<uint64_t> extract_lookups(Connection& conn, NdjsonWriter& writer,
                                 std::span<const LookupSpec> lookups) {
  uint64_t count = 0;
  std::string line;
  for (const LookupSpec& lookup : lookups) {
    Columns columns(lookup.columns, nullptr);
    auto id = VV_TRY(SourceIdReader::bind(columns, lookup.id_column, lookup.id_read, {}));
    Field root = data_root(lookup.fields);
    auto data = VV_TRY(bind_object(root, columns, {}));
    // Lookup lines carry lookup_type and no source_system, change mark or deletion flag.
    std::string head = R"({"entity":"lookup","lookup_type":)";
    append_json_string(head, lookup.type);
    head += R"(,"source_id":)";
    auto cursor = VV_TRY(conn.query(lookup_sql(lookup)));
    FieldMapper mapper(nullptr, nullptr);
    VV_TRY(for_each_row(cursor, [&](const Row& row) -> Result<void> {
      auto source_id = VV_TRY(id(row));
      VV_TRY(mapper.eval(data, row));
      line = head;
      append_json_string(line, source_id);
      line += R"(,"data":)";
      append_field_json(data, line);
      line += "}\n";
      VV_TRY(writer.write(line));
      // count adds up the rows of every lookup written to this one writer.
      ++count;
      return {};
    }));
  }
  return count;
}

}  // namespace velmora::extract
