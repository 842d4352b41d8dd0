/*
 * Turns failures of the database client into the prefixed message texts that the extraction
 * reports.
 */
#include "extract/client_error.h"

#include "common/text.h"
#include "extract/fb_binding.h"

namespace velmora::extract {

std::string sql_error_text(const FbApi& api, const ISC_STATUS* status) {
  std::string message;
  const ISC_STATUS* cursor = status;
  char line[256];
  // interpret moves cursor along the status vector and returns a positive value while lines
  // remain. Each line ends with a newline, and a line that is not valid UTF-8 is replaced by fixed
  // text.
  while (api.interpret(line, sizeof line, &cursor) > 0) {
    std::string_view text(line);
    if (text.empty()) break;
    message += is_valid_utf8(text) ? text : std::string_view("Invalid error message");
    message += '\n';
  }
  return fill("sql error {}: {}", static_cast<long>(api.sqlcode(status)), message);
}

std::string io_error_text(std::string_view text) { return fill("io error: {}", text); }

std::string other_error_text(std::string_view text) { return fill("error: {}", text); }

}  // namespace velmora::extract
