#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/fake_connector_api.h"
#include "support/fake_service.h"

namespace velmora::test_support {

// The service's fiscal job endpoints on a FakeService: the job list of the connector and the
// result of each job. A job leaves the list once its result is in; a second result for a job is
// refused with 409, a result for an unknown job with 404. Bearer tokens are checked by the
// ConnectorApi. Scripted answers (FakeService::push_reply) come first.
class FiscalJobsApi {
 public:
  static constexpr const char* kJobsPath = "/v1/connector/fiscal/jobs";
  static constexpr const char* kResultPath = "/v1/connector/fiscal/jobs/{}/result";

  FiscalJobsApi(FakeService& service, ConnectorApi& connectors);

  // A job in the service's wire form, with one line of `total` grosze.
  static Json job(const std::string& id, const std::string& receipt_number, int64_t total = 1230);

  // Queues a job (its wire form) at the end of the list.
  void add_job(Json job);
  // The list as it stands (jobs without a result).
  std::vector<std::string> listed() const;
  // Results received and accepted, job id -> body, and every result body received per job
  // (also refused ones) in order of arrival.
  std::map<std::string, Json> results() const;
  std::vector<std::pair<std::string, Json>> result_posts() const;
  // A failed result is taken as an attempt: the job stays listed for another print, as a service
  // that tries a job again does; only failed results whose text starts with `final_prefix` end it.
  void requeue_failed(std::string final_prefix);
  // Empties the list (results stay).
  void clear_jobs();
  // Keeps a job listed after its result came in (a service that lists a job again).
  void keep_listing(const std::string& id);

 public:
  // The two endpoints, for tests that put faults in front of them.
  FakeReply list(const RecordedRequest& request);
  FakeReply result(const RecordedRequest& request);

 private:
  ConnectorApi& connectors_;
  mutable std::mutex mutex_;
  std::vector<Json> jobs_;
  std::vector<std::string> kept_;
  std::optional<std::string> requeue_unless_;
  std::map<std::string, Json> results_;
  std::vector<std::pair<std::string, Json>> posts_;
};

// "%2F" back to "/": the job id as the connector encoded it into one path segment.
std::string percent_decode(std::string_view text);

}  // namespace velmora::test_support
