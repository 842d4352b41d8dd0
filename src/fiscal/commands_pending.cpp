/*
 * These commands are still answered as not yet available.
 */
#include "common/pending.h"
#include "fiscal/commands.h"

namespace velmora::fiscal {

Answer fiscal_test_print(App&, const Json&) { return not_yet_available("fiscal_test_print"); }
Answer fiscal_scan_network(App&, const Json& port) {
  // The port is still read, so a value that is not a u16 fails with ArgError first.
  read_u16_arg(port);
  return not_yet_available("fiscal_scan_network");
}

}  // namespace velmora::fiscal
