#include "fiscal/printer_driver.h"

#include <algorithm>

#include "common/text.h"
#include "fiscal/elzab.h"
#include "fiscal/elzab_commands.h"
#include "fiscal/elzab_thermal.h"
#include "fiscal/posnet.h"

namespace velmora::fiscal {
namespace {

std::unique_ptr<FiscalPrinter> posnet_on(std::unique_ptr<PrinterLink> link) {
  return std::make_unique<PosnetPrinter>(std::move(link));
}

// The models that have a driver, compared exactly ("Posnet" is no model).
struct Model {
  std::string_view name;
  std::unique_ptr<FiscalPrinter> (*driver_on)(std::unique_ptr<PrinterLink>);
};
constexpr Model kModels[] = {{"posnet", posnet_on}, {"elzab", probe_elzab_protocol}};

}  // namespace

std::unique_ptr<FiscalPrinter> probe_elzab_protocol(std::unique_ptr<PrinterLink> link) {
  TracedLink traced(std::move(link), trace_hex_text);
  traced.drain_input();
  bool elzab = elzab_esc_send(traced, elzab_esc_command(elzab_command::kStatusT)).ok() &&
               elzab_esc_read_reply(traced, kElzabProbeLimit).ok();
  // The status byte that follows the ACK is left on the link: the driver discards stale input
  // before each query.
  if (elzab) return std::make_unique<ElzabPrinter>(std::move(traced));
  // A printer that did not answer in time may still answer: the Thermal driver's first
  // command waits for the line to fall quiet.
  return std::make_unique<ElzabThermalPrinter>(std::move(traced));
}

Result<std::unique_ptr<FiscalPrinter>> open_printer_driver(App& app, const FiscalConfig& config,
                                                           bool save_port) {
  return open_printer_driver(app, config, save_port, system_link_platform());
}

Result<std::unique_ptr<FiscalPrinter>> open_printer_driver(App& app, const FiscalConfig& config,
                                                           bool save_port,
                                                           const LinkPlatform& platform) {
  if (config.model == "none") return std::unique_ptr<FiscalPrinter>();
  auto model = std::find_if(std::begin(kModels), std::end(kModels),
                            [&](const Model& m) { return m.name == config.model; });
  if (model == std::end(kModels)) return fail(fill(kUnknownModelText, config.model));
  auto link = VV_TRY(open_printer_transport(app, config, save_port, platform));
  return model->driver_on(std::move(link));
}

}  // namespace velmora::fiscal
