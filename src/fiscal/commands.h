#pragma once

#include "common/app.h"
#include "common/command.h"

// The fiscal commands as the router runs them. Argument values are present; a value that cannot
// be read throws ArgError before anything else happens.
namespace velmora::fiscal {

Answer fiscal_config_get(App& app);
Answer fiscal_config_set(App& app, const Json& config);
Answer fiscal_ports(App& app);
Answer fiscal_detect(App& app);
Answer fiscal_status(App& app);
Answer fiscal_test_print(App& app, const Json& config);
Answer fiscal_scan_network(App& app, const Json& port);

}  // namespace velmora::fiscal
