#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/clock.h"

namespace velmora::fiscal {

// What the service is told about one job: printed (with the fiscal number when the printer gave
// one) or failed (with the error text).
struct JobResultBody {
  bool printed = false;
  std::optional<std::string> fiscal_number;
  std::string error;

  bool operator==(const JobResultBody&) const = default;
};

// The undelivered result of a printed receipt, waiting to be sent again.
struct PendingResult {
  std::string job_id;
  std::string receipt_number;
  Clock::Monotonic queued_at;  // when the result first failed to reach the service
  JobResultBody body;
  // The same moment on the wall clock (ms since the epoch), kept across restarts and suspends,
  // which the monotonic clock does not count.
  int64_t queued_wall_ms = 0;
};

// A receipt whose first byte went to the printer: recorded on disk before the print, so that
// after a crash its job is never printed blindly.
struct PrintInFlight {
  std::string job_id;
  std::string receipt_number;
  // The printer's last receipt number read just before the print; nothing when it cannot tell.
  std::optional<std::string> number_before;
  // The print's result once known; nothing while the print runs (or when it was cut short).
  std::optional<JobResultBody> outcome;

  bool operator==(const PrintInFlight&) const = default;
};

}  // namespace velmora::fiscal
