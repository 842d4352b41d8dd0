#include "extract/pass_engine.h"

#include "extract/bundle_text.h"
#include "extract/conversions.h"
#include "extract/field_mapper.h"
#include "extract/pass_sql.h"
#include "extract/source_id.h"

namespace velmora::extract {
namespace {

Field data_root(std::span<const Field> fields) { return object("data", fields); }

// A detail table read whole, before its header query, and grouped as DetailSpec says.
Result<DetailItems> load_items(Connection& conn, const DetailSpec& detail) {
  Columns columns(detail.columns, nullptr);
  auto key = columns(detail.key_column);
  if (!key) return std::move(key).take_error();
  int key2 = -1;
  if (detail.key_read == KeyRead::IntPair) {
    auto c = columns(detail.key_column2);
    if (!c) return std::move(c).take_error();
    key2 = *c;
  }
  std::optional<int> skip;
  if (!detail.skip_flag.empty()) {
    auto c = columns(detail.skip_flag);
    if (!c) return std::move(c).take_error();
    skip = *c;
  }
  Field root = data_root(detail.fields);
  auto bound = bind_object(root, columns, {});
  if (!bound) return std::move(bound).take_error();
  auto cursor = conn.query(detail_sql(detail));
  if (!cursor) return std::move(cursor).take_error();
  DetailItems items;
  items.key_read = detail.key_read;
  FieldMapper mapper(nullptr, nullptr);
  auto read = for_each_row(*cursor, [&](const Row& row) -> Result<void> {
    auto k = read_group_key(row, *key, key2, detail.key_read);
    if (!k) return std::move(k).take_error();
    if (skip) {
      auto s = get_optional_text(row, *skip);
      if (!s) return std::move(s).take_error();
      if (parse_legacy_flag(*s) == true) return {};
    }
    // Every column is read before a keyless row is dropped, so it fails the load like any other.
    if (auto r = mapper.eval(*bound, row); !r) return r;
    if (!*k) return {};
    std::string& list = items.lists[**k];
    if (!list.empty()) list += ',';
    append_field_json(*bound, list);
    return {};
  });
  if (!read) return std::move(read).take_error();
  return items;
}

}  // namespace

Result<PassResult> run_pass(Connection& conn, NdjsonWriter& writer, const PassSpec& pass,
                            const PassOptions& options) {
  bool switch_on = (pass.file_switch == Switch::Photos && options.include_photos) ||
                   (pass.file_switch == Switch::Attachments && options.include_attachments);
  bool extra = switch_on && !pass.switched_column.name.empty();
  Columns columns(pass.columns, extra ? &pass.switched_column : nullptr);
  auto id =
      SourceIdReader::bind(columns, pass.id_column, pass.id_read, pass.id_parts, pass.absent_id);
  if (!id) return std::move(id).take_error();
  std::optional<int> changed, deleted;
  if (!pass.changed_column.empty()) {
    auto c = columns(pass.changed_column);
    if (!c) return std::move(c).take_error();
    changed = *c;
  }
  if (!pass.deleted_column.empty()) {
    auto c = columns(pass.deleted_column);
    if (!c) return std::move(c).take_error();
    deleted = *c;
  }
  Field root = data_root(pass.fields);
  auto data = bind_object(root, columns, pass.hook_keys);
  if (!data) return std::move(data).take_error();

  HookContext hook;
  hook.output_dir = options.output_dir;
  hook.config_dir = options.config_dir;
  hook.enabled = switch_on;
  if (extra) hook.column = static_cast<int>(pass.columns.size());
  for (std::string_view name : pass.hook_columns) {
    auto c = columns(name);
    if (!c) return std::move(c).take_error();
    hook.columns.push_back(*c);
  }

  DetailItems items;
  if (pass.detail) {
    auto loaded = load_items(conn, *pass.detail);
    if (!loaded) return std::move(loaded).take_error();
    items.lists.swap(loaded->lists);
    items.key_read = loaded->key_read;
  }

  std::string sql = pass_sql(pass, switch_on);
  std::vector<std::string> params;
  if (pass.incremental && options.mark) {
    sql = incremental_sql(sql);
    params.push_back(*options.mark);
  }
  auto cursor = conn.query(sql, params);
  if (!cursor) return std::move(cursor).take_error();

  std::string head;
  head += R"({"entity":)";
  append_json_string(head, pass.entity);
  head += R"(,"source_system":"ostrevo","source_id":)";

  FieldMapper mapper(&hook, &items);
  PassResult result;
  std::string line;
  std::string changed_text;
  for (;;) {
    auto more = cursor->next();
    if (!more) return std::move(more).take_error();
    if (!*more) break;
    const Row& row = cursor->row();
    std::optional<std::string> source_id;
    if (pass.id_order == IdOrder::First || pass.file_hook) {
      auto v = (*id)(row);
      if (!v) return std::move(v).take_error();
      source_id = std::move(*v);
    }
    if (pass.file_hook) {
      hook.source_id = *source_id;
      for (auto& v : hook.values) v.reset();
      if (auto r = pass.file_hook(row, hook); !r) return std::move(r).take_error();
    }
    if (auto r = mapper.eval(*data, row); !r) return std::move(r).take_error();
    if (!source_id) {
      auto v = (*id)(row);
      if (!v) return std::move(v).take_error();
      source_id = std::move(*v);
    }
    std::optional<std::string_view> mark;
    if (changed) {
      changed_text.clear();
      auto present = row.append_text(*changed, changed_text);
      if (!present) return std::move(present).take_error();
      if (*present) mark = truncate_timestamp_view(std::string_view(changed_text));
    }
    bool is_deleted = false;
    if (deleted) {
      auto v = mapper.text(row, *deleted);
      if (!v) return std::move(v).take_error();
      is_deleted = parse_legacy_flag_view(*v) == true;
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
    append_field_json(*data, line);
    line += "}\n";
    if (auto r = writer.write(line); !r) return std::move(r).take_error();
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
    auto id = SourceIdReader::bind(columns, lookup.id_column, lookup.id_read, {});
    if (!id) return std::move(id).take_error();
    Field root = data_root(lookup.fields);
    auto data = bind_object(root, columns, {});
    if (!data) return std::move(data).take_error();
    std::string head = R"({"entity":"lookup","lookup_type":)";
    append_json_string(head, lookup.type);
    head += R"(,"source_id":)";
    auto cursor = conn.query(lookup_sql(lookup));
    if (!cursor) return std::move(cursor).take_error();
    FieldMapper mapper(nullptr, nullptr);
    auto read = for_each_row(*cursor, [&](const Row& row) -> Result<void> {
      auto source_id = (*id)(row);
      if (!source_id) return std::move(source_id).take_error();
      if (auto r = mapper.eval(*data, row); !r) return r;
      line = head;
      append_json_string(line, *source_id);
      line += R"(,"data":)";
      append_field_json(*data, line);
      line += "}\n";
      if (auto r = writer.write(line); !r) return r;
      ++count;
      return {};
    });
    if (!read) return std::move(read).take_error();
  }
  return count;
}

}  // namespace velmora::extract
