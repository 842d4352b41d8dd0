#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "extract/pass_spec.h"
#include "extract/pass_sql.h"
#include "extract/row.h"

namespace velmora::extract {

// The source_id of a record (IdRead), bound to the positions of its column or parts in one query.
// With `absent` set, a record whose first part is absent gets `absent` as its whole id.
class SourceIdReader {
 public:
  // Fails when the query does not select the column or a part.
  static Result<SourceIdReader> bind(const Columns& columns, std::string_view column, IdRead how,
                                     std::span<const IdPart> parts, std::string_view absent = {});

  // A failing read, and a NULL where the id is required, fail with its text.
  Result<std::string> operator()(const Row& row) const;

 private:
  IdRead how_ = IdRead::Text;
  std::string_view absent_;
  int col_ = -1;
  std::vector<std::pair<int, const IdPart*>> parts_;
};

}  // namespace velmora::extract
