/*
 * Entry points for the migration commands. Each one reads its JSON arguments into a config, then
 * passes it to a _with function together with the product platform, plus the system clock for
 * extraction.
 */
#include "extract/commands.h"

#include "extract/extraction_run.h"
#include "extract/legacy_db.h"

namespace velmora::extract {

Answer run_extraction(App& app, const Json& cfg) {
  ExtractConfig config = read_extract_config(cfg);
  return run_extraction_with(app, config, product_platform(), system_clock());
}

Answer test_connection(App&, const Json& conn) {
  ConnConfig config = read_conn_config(conn);
  // A failure is returned unchanged; a success is wrapped in Json.
  auto answer = VV_TRY(test_connection_with(config, product_platform()));
  return Json(answer);
}

Answer count_entities(App&, const Json& conn) {
  ConnConfig config = read_conn_config(conn);
  return count_entities_with(config, product_platform());
}

Answer ostrevo_detected(App&) { return ostrevo_presence(product_platform()); }

}  // namespace velmora::extract
