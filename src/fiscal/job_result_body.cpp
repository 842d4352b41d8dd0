/*
 * Turns a print outcome into the result body reported to the service, and converts that body to
 * and from JSON. A printed body carries a fiscal number or null, a failed one carries error text,
 * and the "outcome" key tells which kind it is.
 */
#include "fiscal/job_result_body.h"

#include "fiscal/printer_helpers.h"

namespace velmora::fiscal {

JobResultBody job_result_body(const Result<PrintOutcome>& print) {
  if (print) return JobResultBody{true, print->fiscal_number, {}};
  // take_chars shortens a failed print's error text to kResultErrorChars before it is queued or
  // sent.
  return JobResultBody{false, std::nullopt, take_chars(print.error(), kResultErrorChars)};
}

Json job_result_value(const JobResultBody& body) {
  Json out = Json::object();
  if (body.printed) {
    out["fiscalNumber"] = or_null(body.fiscal_number);
    out["outcome"] = "printed";
  } else {
    out["error"] = body.error;
    out["outcome"] = "failed";
  }
  return out;
}

std::string job_result_json(const JobResultBody& body) {
  return to_compact(job_result_value(body));
}

std::optional<JobResultBody> read_job_result_value(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto outcome = value.find("outcome");
  if (outcome == value.end() || !outcome->is_string()) return std::nullopt;
  if (*outcome == "printed") {
    auto number = value.find("fiscalNumber");
    // The "fiscalNumber" key must be present and hold a string or null; a missing key or any other
    // type makes the whole value unreadable.
    if (number == value.end() || !(number->is_null() || number->is_string())) return std::nullopt;
    return JobResultBody{
        true, number->is_string() ? number->get<std::string>() : std::optional<std::string>(), {}};
  }
  if (*outcome == "failed") {
    auto error = value.find("error");
    if (error == value.end() || !error->is_string()) return std::nullopt;
    return JobResultBody{false, std::nullopt, error->get<std::string>()};
  }
  // Any outcome string other than "printed" or "failed" is rejected.
  return std::nullopt;
}

}  // namespace velmora::fiscal
