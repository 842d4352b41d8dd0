/*
 * These handlers serve the fiscal settings, the serial-port list, printer detection and the fiscal
 * status, each wrapping one module call in an Answer. Setting the config saves first and only then
 * wakes the job poller, so its next cycle sees the saved file. A failed save returns its error and
 * wakes nothing.
 */
#include "fiscal/commands.h"

#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_status.h"
#include "fiscal/serial_ports.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

Answer fiscal_config_get(App& app) { return respond_fiscal_config(load_fiscal_config(app)); }

Answer fiscal_config_set(App& app, const Json& config) {
  FiscalConfig given = deserialize_fiscal_config(config);
  VV_TRY(save_fiscal_config(app, given));
  // The job poller starts a cycle at once, with the new settings.
  wake_job_poller();
  // The answer echoes the settings as they were given, without reloading them.
  return respond_fiscal_config(given);
}

Answer fiscal_ports(App&) {
  Json names = Json::array();
  for (auto& name : list_serial_ports()) names.push_back(std::move(name));
  return names;
}

Answer fiscal_detect(App&) {
  Json printers = Json::array();
  for (const auto& printer : detect_printers())
    printers.push_back(detected_printer_to_json(printer));
  return printers;
}

// The answer is a snapshot of the shared status cell taken at this moment.
Answer fiscal_status(App&) { return serialize_fiscal_status(fiscal_status_cell().snapshot()); }

}  // namespace velmora::fiscal
