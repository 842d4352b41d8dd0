#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/app.h"
#include "common/json.h"
#include "common/result.h"

namespace velmora::fiscal {

// The fiscal worker's public state, as the pages see it. Field order is the JSON key order.
struct FiscalStatus {
  std::string state;  // "off", "unpaired", "idle", "printing", "error"
  std::string message;
  uint64_t printed_total = 0;
  uint64_t failed_total = 0;
  std::optional<std::string> last_number;
  std::optional<std::string> last_error;
  bool socket = false;
  std::string last_trace;

  bool operator==(const FiscalStatus&) const = default;
};

inline constexpr std::string_view kFiscalStatusEvent = "fiscal:status";

// state "off", "Drukarka nie jest skonfigurowana.", nothing counted, no socket, empty trace.
FiscalStatus initial_fiscal_status();
Json serialize_fiscal_status(const FiscalStatus& status);
// Sends fiscal:status with the status to every window.
Result<void> emit_fiscal_status(App& app, FiscalStatus status);

// The one status of the process behind its lock. Every change is followed by exactly one
// fiscal:status event, sent while the lock is held, so the events arrive in the order of the
// changes.
class FiscalStatusCell {
 public:
  // Changes the status under the lock, then emits a copy of the result before releasing it.
  // `change` must be short and free of I/O.
  void change(App& app, const std::function<void(FiscalStatus&)>& change);
  FiscalStatus snapshot() const;

 private:
  mutable std::mutex mutex_;
  FiscalStatus status_ = initial_fiscal_status();
};

// The process-wide status, created on first use.
FiscalStatusCell& fiscal_status_cell();

}  // namespace velmora::fiscal
