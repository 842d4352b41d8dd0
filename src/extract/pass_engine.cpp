#include "extract/pass_engine.h"

#include <algorithm>
#include <unordered_map>

#include "common/text.h"
#include "extract/bundle_text.h"
#include "extract/client_error.h"
#include "extract/conversions.h"
#include "extract/win1250.h"

namespace velmora::extract {
namespace {

void append_column(std::string& sql, const Column& c) {
  std::string name = c.quoted ? fill("\"{}\"", c.name) : std::string(c.name);
  sql += c.cast ? fill("CAST({} AS VARCHAR(30))", name) : name;
}

// Column names to positions in the select list of one query.
class Columns {
 public:
  Columns(std::span<const Column> columns, const Column* extra) {
    for (const auto& c : columns) names_.push_back(c.name);
    if (extra) names_.push_back(extra->name);
  }
  Result<int> operator()(std::string_view name) const {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) {
      return fail(other_error_text(fill("Nieznana kolumna {} w deklaracji przebiegu", name)));
    }
    return static_cast<int>(it - names_.begin());
  }

 private:
  std::vector<std::string_view> names_;
};

// A field bound to column positions, with the JSON text of its value for the current row.
struct Bound {
  const Field* decl = nullptr;
  int col = -1;
  int col2 = -1;
  int hook_slot = -1;
  std::string prefix;  // "key":
  std::vector<Bound> children;
  std::vector<std::size_t> order;  // children in ascending key order
  std::string value;
};

Result<Bound> bind_object(const Field& object, const Columns& columns,
                          std::span<const std::string_view> hook_keys);

Result<Bound> bind_field(const Field& f, const Columns& columns,
                         std::span<const std::string_view> hook_keys) {
  if (f.form == Form::Object || f.form == Form::Array || f.form == Form::PresentArray) {
    return bind_object(f, columns, hook_keys);
  }
  Bound b;
  b.decl = &f;
  b.prefix.clear();
  append_json_string(b.prefix, f.key);
  b.prefix += ':';
  if (!f.column.empty()) {
    auto c = columns(f.column);
    if (!c) return std::move(c).take_error();
    b.col = *c;
  }
  if (!f.column2.empty()) {
    auto c = columns(f.column2);
    if (!c) return std::move(c).take_error();
    b.col2 = *c;
  }
  if (f.form == Form::Hook) {
    auto it = std::find(hook_keys.begin(), hook_keys.end(), f.key);
    if (it == hook_keys.end()) return fail(other_error_text(fill("Nieznane pole {}", f.key)));
    b.hook_slot = static_cast<int>(it - hook_keys.begin());
  }
  return b;
}

// An object's members, or an array's elements; only an object's are written in key order.
Result<Bound> bind_object(const Field& object, const Columns& columns,
                          std::span<const std::string_view> hook_keys) {
  Bound b;
  b.decl = &object;
  append_json_string(b.prefix, object.key);
  b.prefix += ':';
  for (const Field& f : object.fields) {
    auto child = bind_field(f, columns, hook_keys);
    if (!child) return std::move(child).take_error();
    b.children.push_back(std::move(*child));
  }
  b.order.resize(b.children.size());
  for (std::size_t i = 0; i < b.order.size(); ++i) b.order[i] = i;
  if (object.form == Form::Object) {
    std::sort(b.order.begin(), b.order.end(), [&](std::size_t x, std::size_t y) {
      return b.children[x].decl->key < b.children[y].decl->key;
    });
  }
  return b;
}

// The group key of a detail row, or the lookup key of a header row (KeyRead); absent when NULL.
Result<std::optional<std::string>> read_key(const Row& row, int col, int col2, KeyRead how) {
  if (how == KeyRead::Text) {
    auto v = get_optional_text(row, col);
    if (!v) return std::move(v).take_error();
    return clean_text(*v);
  }
  auto v = row.optional_int(col);
  if (!v) return std::move(v).take_error();
  std::optional<int64_t> second;
  if (how == KeyRead::IntPair) {
    auto s = row.optional_int(col2);
    if (!s) return std::move(s).take_error();
    second = s->value_or(0);
  }
  if (!*v) return std::optional<std::string>();
  std::string key;
  append_json_int(key, **v);
  if (second) {
    key += '-';
    append_json_int(key, *second);
  }
  return std::optional<std::string>(std::move(key));
}

// A detail table's item objects, each list the JSON text of its elements.
struct ItemsMap {
  std::unordered_map<std::string, std::string> lists;
  KeyRead key_read = KeyRead::Text;
};

// Evaluates bound fields against the current row, in declaration order.
class Mapper {
 public:
  Mapper(const HookContext* hook, const ItemsMap* items) : hook_(hook), items_(items) {}

  // Reads the column's text form into scratch; absent when NULL.
  Result<std::optional<std::string_view>> text(const Row& row, int col) {
    scratch_.clear();
    auto present = row.append_text(col, scratch_);
    if (!present) return std::move(present).take_error();
    if (!*present) return std::optional<std::string_view>();
    return std::optional<std::string_view>(scratch_);
  }

  Result<std::optional<std::string_view>> clean(const Row& row, int col) {
    auto t = text(row, col);
    if (!t) return t;
    return clean_view(*t);
  }

  Result<void> eval(Bound& b, const Row& row) {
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
        if (auto raw = row.plain_text(b.col); raw && f.form != Form::PresenceLabel) {
          // The common case, decoded and escaped in one pass.
          std::string_view trimmed = trim_win1250(*raw);
          if (!trimmed.empty()) {
            append_win1250_json(out, trimmed);
            return {};
          }
        }
        auto v = clean(row, b.col);
        if (!v) return std::move(v).take_error();
        if (f.form == Form::PresenceLabel) {
          append_json_string(out, *v ? f.label : f.text);
        } else {
          put_text(*v ? *v : (f.form == Form::TextOr ? std::optional(f.text) : std::nullopt));
        }
        return {};
      }
      case Form::TextOrColumn: {
        auto v = clean(row, b.col);
        if (!v) return std::move(v).take_error();
        if (!*v) {
          auto second = clean(row, b.col2);
          v = second ? *second : std::optional<std::string_view>();
        }
        put_text(*v);
        return {};
      }
      case Form::Flag:
      case Form::FlagLabel: {
        std::optional<bool> flag;
        if (auto raw = row.plain_text(b.col)) {
          // Flag words are ASCII, so the undecoded bytes match the same way.
          flag = parse_legacy_flag_view(trim_win1250(*raw));
        } else {
          auto v = text(row, b.col);
          if (!v) return std::move(v).take_error();
          flag = parse_legacy_flag_view(*v);
        }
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
        auto v = row.optional_int(b.col);
        if (!v) return std::move(v).take_error();
        if (f.form == Form::IntLabel) {
          std::string_view label = f.text;
          for (const auto& l : f.labels) {
            if (*v && **v == l.value) label = l.label;
          }
          append_json_string(out, label);
        } else if (!*v) {
          out += "null";
        } else if (f.form == Form::Number) {
          append_json_int(out, **v);
        } else {
          out += '"';
          append_json_int(out, **v);
          out += '"';
        }
        return {};
      }
      case Form::DateTime: {
        auto date = text(row, b.col);
        if (!date) return std::move(date).take_error();
        OptText d = *date ? OptText(std::string(**date)) : std::nullopt;
        if (!clean_view(*date)) {
          out += "null";
          return {};
        }
        auto time = text(row, b.col2);
        if (!time) return std::move(time).take_error();
        put_text(join_date_time(d, *time ? OptText(std::string(**time)) : std::nullopt));
        return {};
      }
      case Form::Timestamp: {
        auto v = text(row, b.col);
        if (!v) return std::move(v).take_error();
        put_text(normalize_timestamp(*v ? OptText(std::string(**v)) : std::nullopt));
        return {};
      }
      case Form::Constant:
        append_json_string(out, f.text);
        return {};
      case Form::Hook:
        put_text(hook_ && hook_->values[b.hook_slot]
                     ? std::optional<std::string_view>(*hook_->values[b.hook_slot])
                     : std::nullopt);
        return {};
      case Form::Items: {
        auto key = read_key(row, b.col, b.col2, items_ ? items_->key_read : KeyRead::Text);
        if (!key) return std::move(key).take_error();
        out += '[';
        if (*key && items_) {
          auto it = items_->lists.find(**key);
          if (it != items_->lists.end()) out += it->second;
        }
        out += ']';
        return {};
      }
      case Form::RequiredText: {
        auto v = get_text(row, b.col);
        if (!v) return std::move(v).take_error();
        append_json_string(out, *v);
        return {};
      }
      case Form::ConstInt:
        append_json_int(out, f.number);
        return {};
      case Form::Object:
      case Form::Array:
      case Form::PresentArray: {
        for (Bound& child : b.children) {
          if (auto r = eval(child, row); !r) return r;
        }
        return {};
      }
    }
    return {};
  }

 private:
  const HookContext* hook_;
  const ItemsMap* items_;
  std::string scratch_;
};

// Whether any value of the field that comes from a column is present.
bool any_present(const Bound& b) {
  if (b.children.empty()) return b.col >= 0 && b.value != "null";
  return std::any_of(b.children.begin(), b.children.end(), any_present);
}

// Writes an evaluated field's JSON, objects with their members in ascending key order.
void emit(const Bound& b, std::string& out) {
  const bool sparse = b.decl->form == Form::PresentArray;
  const bool array = b.decl->form == Form::Array || sparse;
  if (b.decl->form != Form::Object && !array) {
    out += b.value;
    return;
  }
  out += array ? '[' : '{';
  bool first = true;
  for (std::size_t i : b.order) {
    if (sparse && !any_present(b.children[i])) continue;
    if (!first) out += ',';
    first = false;
    if (!array) out += b.children[i].prefix;
    emit(b.children[i], out);
  }
  out += array ? ']' : '}';
}

// The source_id of a record, bound to the positions of its column or parts.
class IdReader {
 public:
  static Result<IdReader> bind(const Columns& columns, std::string_view column, IdRead how,
                               std::span<const IdPart> parts, std::string_view absent = {}) {
    IdReader r;
    r.how_ = how;
    r.absent_ = absent;
    if (how != IdRead::Parts) {
      auto c = columns(column);
      if (!c) return std::move(c).take_error();
      r.col_ = *c;
    }
    for (const IdPart& part : how == IdRead::Parts ? parts : std::span<const IdPart>()) {
      auto c = columns(part.column);
      if (!c) return std::move(c).take_error();
      r.parts_.push_back({*c, &part});
    }
    return r;
  }

  Result<std::string> operator()(const Row& row) const {
    if (how_ == IdRead::Text) return get_text(row, col_);
    std::string out;
    if (how_ == IdRead::Int) {
      auto v = get_int(row, col_);
      if (!v) return std::move(v).take_error();
      append_json_int(out, *v);
      return out;
    }
    bool first_absent = false;
    for (const auto& [col, part] : parts_) {
      bool first = part == parts_.front().second;
      if (!first) out += '-';
      if (part->integer) {
        auto v = row.optional_int(col);
        if (!v) return std::move(v).take_error();
        if (*v) {
          append_json_int(out, **v);
        } else {
          out += part->absent;
          first_absent |= first;
        }
        continue;
      }
      auto v = get_optional_text(row, col);
      if (!v) return std::move(v).take_error();
      auto clean = clean_view(*v ? std::optional<std::string_view>(**v) : std::nullopt);
      out += clean ? *clean : part->absent;
      first_absent |= first && !clean;
    }
    if (first_absent && !absent_.empty()) return std::string(absent_);
    return out;
  }

 private:
  IdRead how_ = IdRead::Text;
  std::string_view absent_;
  int col_ = -1;
  std::vector<std::pair<int, const IdPart*>> parts_;
};

Field data_root(std::span<const Field> fields) { return object("data", fields); }

Result<ItemsMap> load_items(Connection& conn, const DetailSpec& detail) {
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
  ItemsMap items;
  items.key_read = detail.key_read;
  Mapper mapper(nullptr, nullptr);
  auto read = for_each_row(*cursor, [&](const Row& row) -> Result<void> {
    auto k = read_key(row, *key, key2, detail.key_read);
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
    emit(*bound, list);
    return {};
  });
  if (!read) return std::move(read).take_error();
  return items;
}

}  // namespace

std::string select_sql(std::string_view table, std::span<const Column> columns,
                       const Column* extra) {
  std::string sql = "SELECT ";
  bool first = true;
  for (const auto& c : columns) {
    if (!first) sql += ", ";
    first = false;
    append_column(sql, c);
  }
  if (extra) {
    sql += ", ";
    append_column(sql, *extra);
  }
  sql += " FROM ";
  sql += table;
  return sql;
}

std::string pass_sql(const PassSpec& pass, bool switch_on) {
  bool extra = switch_on && !pass.switched_column.name.empty();
  return select_sql(pass.table, pass.columns, extra ? &pass.switched_column : nullptr);
}

std::string lookup_sql(const LookupSpec& lookup) {
  return select_sql(lookup.table, lookup.columns);
}

std::string detail_sql(const DetailSpec& detail) {
  return select_sql(detail.table, detail.columns);
}

std::string incremental_sql(std::string_view sql) {
  return fill("{} WHERE TIME_CHG > CAST(? AS TIMESTAMP)", sql);
}

Result<PassResult> run_pass(Connection& conn, NdjsonWriter& writer, const PassSpec& pass,
                            const PassOptions& options) {
  bool switch_on = (pass.file_switch == Switch::Photos && options.include_photos) ||
                   (pass.file_switch == Switch::Attachments && options.include_attachments);
  bool extra = switch_on && !pass.switched_column.name.empty();
  Columns columns(pass.columns, extra ? &pass.switched_column : nullptr);
  auto id = IdReader::bind(columns, pass.id_column, pass.id_read, pass.id_parts, pass.absent_id);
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

  ItemsMap items;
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

  Mapper mapper(&hook, &items);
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
    emit(*data, line);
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
    auto id = IdReader::bind(columns, lookup.id_column, lookup.id_read, {});
    if (!id) return std::move(id).take_error();
    Field root = data_root(lookup.fields);
    auto data = bind_object(root, columns, {});
    if (!data) return std::move(data).take_error();
    std::string head = R"({"entity":"lookup","lookup_type":)";
    append_json_string(head, lookup.type);
    head += R"(,"source_id":)";
    auto cursor = conn.query(lookup_sql(lookup));
    if (!cursor) return std::move(cursor).take_error();
    Mapper mapper(nullptr, nullptr);
    auto read = for_each_row(*cursor, [&](const Row& row) -> Result<void> {
      auto source_id = (*id)(row);
      if (!source_id) return std::move(source_id).take_error();
      if (auto r = mapper.eval(*data, row); !r) return r;
      line = head;
      append_json_string(line, *source_id);
      line += R"(,"data":)";
      emit(*data, line);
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
