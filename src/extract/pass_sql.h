#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "extract/pass_spec.h"

namespace velmora::extract {

// "SELECT a, CAST(b AS VARCHAR(30)), ... FROM table": the columns in declared order, then `extra`.
std::string select_sql(std::string_view table, std::span<const Column> columns,
                       const Column* extra = nullptr);
std::string pass_sql(const PassSpec& pass, bool switch_on);
std::string lookup_sql(const LookupSpec& lookup);
std::string detail_sql(const DetailSpec& detail);
// The incremental form: the text followed by " WHERE TIME_CHG > CAST(? AS TIMESTAMP)".
std::string incremental_sql(std::string_view sql);

// Where each column of one select_sql list stands, by name: the same columns and `extra` give
// the positions of that query's row.
class Columns {
 public:
  Columns(std::span<const Column> columns, const Column* extra);
  // A name the list does not hold is a fault of the declaration, reported as a read error.
  Result<int> operator()(std::string_view name) const;

 private:
  std::vector<std::string_view> names_;
};

}  // namespace velmora::extract
