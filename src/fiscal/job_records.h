#pragma once

#include <optional>
#include <string>

#include "fiscal/job_result_body.h"
#include "fiscal/moment.h"

// The records of the job file: what must survive a quit, a crash or a power loss so that no
// receipt is printed twice and no outcome is lost.
namespace velmora::fiscal {

// The result of a job that the service has not taken yet: a printed receipt's, or the failure
// that asks the clinic to check a receipt whose printing is unknown.
struct PendingResult {
  std::string job_id;
  std::string receipt_number;
  Moment queued;  // when the result was queued, right after the print
  JobResultBody body;

  bool operator==(const PendingResult&) const = default;
};

// A receipt whose first byte went to the printer: recorded on disk before the print, so that
// after a crash its job is never printed blindly.
struct PrintInFlight {
  std::string job_id;
  std::string receipt_number;
  // The printer's last receipt number read just before the print; nothing when it cannot tell.
  std::optional<std::string> number_before;

  bool operator==(const PrintInFlight&) const = default;
};

// A job that this computer never prints again: its receipt was printed and its result given up
// or delivered, or it is unknown whether its receipt was printed (the printer did not answer its
// end), which only someone at the printer can tell.
struct KeptReceipt {
  std::string receipt_number;
  bool outcome_unknown = false;
  // When the service last listed the job (or when it was kept back): a job that the service has
  // not listed for kForgetUnlistedAfter is forgotten.
  Moment listed;
  // A printed receipt's result that was answered as taken: sent again should the job be listed
  // again (the answer may not have been the service's). Nothing when the result was given up.
  std::optional<JobResultBody> delivered;

  bool operator==(const KeptReceipt&) const = default;
};

}  // namespace velmora::fiscal
