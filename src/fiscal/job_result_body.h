#pragma once

#include <optional>
#include <string>

#include "common/json.h"
#include "common/result.h"
#include "fiscal/fiscal_printer.h"

namespace velmora::fiscal {

inline constexpr size_t kResultErrorChars = 500;

// What the service is told about one job: printed (with the fiscal number when the printer gave
// one) or failed (with the error text).
struct JobResultBody {
  bool printed = false;
  std::optional<std::string> fiscal_number;
  std::string error;

  bool operator==(const JobResultBody&) const = default;
};

// Printed with its number (null when none), or failed with the first 500 characters of the text.
JobResultBody job_result_body(const Result<PrintOutcome>& print);

// The body as the service receives it: compact, the number or error first, then the outcome.
std::string job_result_json(const JobResultBody& body);
Json job_result_value(const JobResultBody& body);
// Nothing unless the value is a body in that form.
std::optional<JobResultBody> read_job_result_value(const Json& value);

}  // namespace velmora::fiscal
