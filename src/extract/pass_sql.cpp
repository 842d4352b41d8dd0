/*
 * Builds the SELECT text for passes, lookups and detail tables from their declared column lists,
 * and maps column names back to positions in the row such a query returns. A Columns built from
 * the same columns and `extra` as select_sql gives each name the index of its place in that select
 * list. pass_sql adds the switched column only when the switch is on and the pass names one.
 * incremental_sql appends a TIME_CHG filter whose single parameter the caller binds.
 */
#include "extract/pass_sql.h"

#include <algorithm>

#include "common/text.h"
#include "extract/client_error.h"

namespace velmora::extract {
namespace {

void append_column(std::string& sql, const Column& c) {
  // Quoting is applied before the cast, so quoted_cast("HOUR") becomes CAST("HOUR" AS
  // VARCHAR(30)).
  std::string name = c.quoted ? fill("\"{}\"", c.name) : std::string(c.name);
  sql += c.cast ? fill("CAST({} AS VARCHAR(30))", name) : name;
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
  // An empty switched_column name means the pass has none, so turning the switch on adds nothing
  // to the list.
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

Columns::Columns(std::span<const Column> columns, const Column* extra) {
  for (const auto& c : columns) names_.push_back(c.name);
  if (extra) names_.push_back(extra->name);
}

Result<int> Columns::operator()(std::string_view name) const {
  auto it = std::find(names_.begin(), names_.end(), name);
  if (it == names_.end()) {
    return fail(other_error_text(fill("Nieznana kolumna {} w deklaracji przebiegu", name)));
  }
  return static_cast<int>(it - names_.begin());
}

}  // namespace velmora::extract
