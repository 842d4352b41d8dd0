#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "cloud/service_client.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/result.h"
#include "fiscal/fiscal_config.h"
#include "fiscal/fiscal_printer.h"
#include "fiscal/fiscal_status.h"
#include "fiscal/worker_state.h"

namespace velmora::fiscal {

// Opens the driver that the settings name for a job cycle (a null driver for model "none").
using DriverOpener =
    std::function<Result<std::unique_ptr<FiscalPrinter>>(App& app, const FiscalConfig& config)>;

// What the job poller and its result reports work with: the program passes the process-wide
// records, the system clock and the real driver factory; tests pass their own.
struct FiscalWorker {
  App& app;
  Clock& clock;
  PrinterState& printer;
  FiscalStatusCell& status;
  JobWake& wake;
  DriverOpener open_driver;
  // The worker thread's client of the service, made on first use and kept, so that one
  // connection serves cycle after cycle; each cycle reloads it for the connector stored then.
  std::optional<cloud::ServiceClient> client;

  // The client, made now when there is none yet; or why it cannot be made.
  Result<cloud::ServiceClient*> service() {
    if (!client) client.emplace(VV_TRY(cloud::ServiceClient::create(app, clock)));
    return &*client;
  }

  // A status change: the fields that `change` sets, then one fiscal:status event.
  void change_status(const std::function<void(FiscalStatus&)>& change) {
    status.change(app, change);
  }
};

// The process-wide records with the system clock; the driver is opened with the save flag, so a
// port learnt by recognition is stored.
FiscalWorker process_fiscal_worker(App& app);

}  // namespace velmora::fiscal
