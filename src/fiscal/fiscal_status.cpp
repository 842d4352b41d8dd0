/*
 * Holds the process-wide fiscal status behind a mutex and, after each change, sends it whole as a
 * fiscal:status event. The change and the send happen under the same lock.
 */
#include "fiscal/fiscal_status.h"

namespace velmora::fiscal {

FiscalStatus initial_fiscal_status() {
  FiscalStatus status;
  status.state = "off";
  status.message = "Drukarka nie jest skonfigurowana.";
  return status;
}

Json serialize_fiscal_status(const FiscalStatus& status) {
  Json out = Json::object();
  out["state"] = status.state;
  out["message"] = status.message;
  out["printed_total"] = status.printed_total;
  out["failed_total"] = status.failed_total;
  // An empty last_number or last_error appears as JSON null, not as a missing key.
  out["last_number"] = or_null(status.last_number);
  out["last_error"] = or_null(status.last_error);
  out["socket"] = status.socket;
  out["last_trace"] = status.last_trace;
  return out;
}

Result<void> emit_fiscal_status(App& app, FiscalStatus status) {
  app.emit(std::string(kFiscalStatusEvent), serialize_fiscal_status(status));
  return {};
}

void FiscalStatusCell::change(App& app, const std::function<void(FiscalStatus&)>& change) {
  std::lock_guard lock(mutex_);
  change(status_);
  // A failed emit is dropped: the stored status has changed all the same.
  (void)emit_fiscal_status(app, status_);
}

FiscalStatus FiscalStatusCell::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

FiscalStatusCell& fiscal_status_cell() {
  static FiscalStatusCell cell;
  return cell;
}

}  // namespace velmora::fiscal
