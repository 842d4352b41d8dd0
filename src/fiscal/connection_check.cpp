#include "fiscal/connection_check.h"

#include "fiscal/commands.h"
#include "fiscal/fiscal_status.h"
#include "fiscal/printer_driver.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

Result<std::string> check_printer_connection(App& app, const FiscalConfig& config) {
  return check_printer_connection(app, config, system_link_platform());
}

Result<std::string> check_printer_connection(App& app, const FiscalConfig& config,
                                             const LinkPlatform& platform) {
  auto printer = VV_TRY(claim_printer_for_settings(check_text::kPrinterBusy));
  // The updater's quiet-printer rule counts a test like a print.
  mark_print_activity();
  // Without the save flag: a printer found on another serial port is not remembered.
  auto driver = VV_TRY(open_printer_driver(app, config, /*save_port=*/false, platform));
  if (!driver) return fail(std::string(check_text::kChooseModel));
  auto answer = driver->check_status();
  fiscal_status_cell().change(app, [trace = driver->trace_text()](FiscalStatus& status) mutable {
    status.last_trace = std::move(trace);
  });
  // The link closes before the printer is given back.
  driver.reset();
  return answer;
}

Answer fiscal_test_print(App& app, const Json& config) {
  const FiscalConfig given = deserialize_fiscal_config(config);
  VV_TRY(validate_fiscal_config(given));
  auto answer = VV_TRY(check_printer_connection(app, given));
  return Json(std::move(answer));
}

}  // namespace velmora::fiscal
