/*
 * Fakes the fiscal job queue on a FakeService. list returns the jobs in the order they were added,
 * and result records a report against a listed job, normally removing that job from the list. Both
 * endpoints need a bearer token that the ConnectorApi accepts. Tests seed jobs, choose which
 * failures are requeued and which jobs stay listed, and read back every post and every accepted
 * result.
 */
#include "support/fake_fiscal_api.h"

#include <algorithm>

namespace velmora::test_support {

// Turns each %XY into one byte. A '%' without two characters after it is copied as is, so "a%2Fb"
// gives "a/b" and "ab%4" stays unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

FiscalJobsApi::FiscalJobsApi(FakeService& service, ConnectorApi& connectors)
    : connectors_(connectors) {
  service.route("GET", kJobsPath, [this](const RecordedRequest& r) { return list(r); });
  service.route("POST", kResultPath, [this](const RecordedRequest& r) { return result(r); });
}

Json FiscalJobsApi::job(const std::string& id, const std::string& receipt_number, int64_t total) {
  Json line = {{"name", "Wizyta kontrolna"},
               {"quantity", "1"},
               {"unitGross", total},
               {"lineGross", total},
               {"vatRate", "23"}};
  Json payload = {{"receiptId", "r-" + id},       {"receiptNumber", receipt_number},
                  {"issueDate", "2026-12-16"},    {"currency", "PLN"},
                  {"lines", Json::array({line})}, {"totalGross", total},
                  {"paymentMethod", "cash"}};
  return Json{{"id", id}, {"status", "queued"}, {"attempts", 0}, {"payload", payload}};
}

void FiscalJobsApi::add_job(Json job) {
  std::lock_guard lock(mutex_);
  jobs_.push_back(std::move(job));
}

std::vector<std::string> FiscalJobsApi::listed() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& j : jobs_) out.push_back(j["id"].get<std::string>());
  return out;
}

std::map<std::string, Json> FiscalJobsApi::results() const {
  std::lock_guard lock(mutex_);
  return results_;
}

std::vector<std::pair<std::string, Json>> FiscalJobsApi::result_posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

// With a prefix set, a failed report whose error does not start with it is acknowledged but not
// recorded, so the job stays listed for another attempt. An empty prefix matches every error, so
// nothing is requeued.
void FiscalJobsApi::requeue_failed(std::string final_prefix) {
  std::lock_guard lock(mutex_);
  requeue_unless_ = std::move(final_prefix);
}

void FiscalJobsApi::clear_jobs() {
  std::lock_guard lock(mutex_);
  jobs_.clear();
}

// A kept job stays listed after its result is recorded, and reporting it again then gets 409.
void FiscalJobsApi::keep_listing(const std::string& id) {
  std::lock_guard lock(mutex_);
  kept_.push_back(id);
}

FakeReply FiscalJobsApi::list(const RecordedRequest& request) {
  if (!connectors_.authorised(request)) return FakeReply::error(401, "UNAUTHORIZED");
  std::lock_guard lock(mutex_);
  return FakeReply::json(200, Json{{"items", jobs_}});
}

FakeReply FiscalJobsApi::result(const RecordedRequest& request) {
  if (!connectors_.authorised(request)) return FakeReply::error(401, "UNAUTHORIZED");
  // "/v1/connector/fiscal/jobs/{id}/result": the id is the fifth segment.
  std::string_view path = request.path;
  // Drops kJobsPath and the slash after it, leaving "{id}/result".
  path.remove_prefix(std::string_view(kJobsPath).size() + 1);
  std::string id = percent_decode(path.substr(0, path.find('/')));
  Json body = request.json();
  std::lock_guard lock(mutex_);
  // Every post is kept, including refused ones. 409 is checked before 404, so a job that was
  // reported and is no longer listed still answers 409.
  posts_.emplace_back(id, body);
  if (results_.count(id)) return FakeReply::error(409, "JOB_ALREADY_REPORTED");
  auto listed =
      std::find_if(jobs_.begin(), jobs_.end(), [&](const Json& j) { return j["id"] == id; });
  if (listed == jobs_.end()) return FakeReply::error(404, "JOB_NOT_FOUND");
  if (requeue_unless_ && body.value("outcome", "") == "failed" &&
      !body.value("error", "").starts_with(*requeue_unless_)) {
    return FakeReply::empty(204);
  }
  results_[id] = body;
  if (std::find(kept_.begin(), kept_.end(), id) == kept_.end()) jobs_.erase(listed);
  return FakeReply::empty(204);
}

}  // namespace velmora::test_support
