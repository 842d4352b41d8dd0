#pragma once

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
};

}  // namespace velmora::fiscal
