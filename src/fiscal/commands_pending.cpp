#include "common/pending.h"
#include "fiscal/commands.h"

namespace velmora::fiscal {

Answer fiscal_config_get(App&) { return not_yet_available("fiscal_config_get"); }
Answer fiscal_config_set(App&, const Json& config) {
  if (!config.is_object()) throw ArgError(fill("invalid type: {}, expected struct FiscalConfig",
                                               describe_json_value(config)));
  return not_yet_available("fiscal_config_set");
}
Answer fiscal_ports(App&) { return not_yet_available("fiscal_ports"); }
Answer fiscal_detect(App&) { return not_yet_available("fiscal_detect"); }
Answer fiscal_status(App&) { return not_yet_available("fiscal_status"); }
Answer fiscal_test_print(App&, const Json&) { return not_yet_available("fiscal_test_print"); }
Answer fiscal_scan_network(App&, const Json& port) {
  read_u16_arg(port);
  return not_yet_available("fiscal_scan_network");
}

}  // namespace velmora::fiscal
