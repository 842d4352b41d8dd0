/*
 * Models the service's import endpoints as three POST routes on a FakeService: creation finds or
 * makes a package by externalId, a chunk stores its records under (entity, seq), and completion
 * appends its body. Each handler first passes refuse() and then works on packages_ under mutex_.
 * The chunk handler copies the hook and the custom reply under the lock and calls them outside it,
 * so they may call this object's getters. Faults collect what a test should see as client
 * mistakes, without changing the answer except for the 400s.
 */
#include "support/fake_import_api.h"

#include "common/text.h"

namespace velmora::test_support {

// The lambdas capture this, so the service must stop before this object is destroyed, or a
// connection thread may call into a dead object.
ImportApi::ImportApi(FakeService& service, ConnectorApi& connectors) : connectors_(connectors) {
  service.route("POST", "/v1/import/packages", [this](const auto& r) { return create(r); });
  service.route("POST", "/v1/import/packages/{}/chunks",
                [this](const auto& r) { return chunk(r); });
  service.route("POST", "/v1/import/packages/{}/complete",
                [this](const auto& r) { return complete(r); });
}

void ImportApi::on_chunk(ChunkHook hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

void ImportApi::set_chunk_reply(std::function<FakeReply(const Json& body)> reply) {
  std::lock_guard lock(mutex_);
  chunk_reply_ = std::move(reply);
}

// The token is checked first, so a request without a valid token gets 401 even when its body is
// not JSON. The content type must be exactly "application/json": "application/json; charset=utf-8"
// gets 400, and so does a body that is the JSON literal null.
std::optional<FakeReply> ImportApi::refuse(const RecordedRequest& request) const {
  if (!connectors_.authorised(request)) {
    return FakeReply::error(401, "UNAUTHORIZED", "Brak waznego tokenu.");
  }
  if (request.header("content-type") != "application/json" || request.json().is_null()) {
    return FakeReply::error(400, "BAD_REQUEST", "To nie JSON.");
  }
  return std::nullopt;
}

// The pointer points into packages_ and is valid only while mutex_ is held and until the next
// push_back.
ImportApi::Package* ImportApi::by_id(const std::string& id) {
  for (auto& p : packages_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

namespace {
// The {} segment of /v1/import/packages/{}/...
std::string package_segment(const RecordedRequest& request) {
  // sizeof of the literal counts its terminating NUL, hence the -1.
  // "/v1/import/packages/pkg-2/chunks" gives "pkg-2"; with no later '/', find returns npos and the
  // whole rest is taken.
  std::string_view rest = std::string_view(request.path).substr(sizeof("/v1/import/packages/") - 1);
  return std::string(rest.substr(0, rest.find('/')));
}
}  // namespace

FakeReply ImportApi::create(const RecordedRequest& request) {
  if (auto refused = refuse(request)) return *refused;
  Json body = request.json();
  std::lock_guard lock(mutex_);
  // Recorded as a fault as well as refused, so a test that only checks faults() still sees it.
  if (!body.contains("externalId") || !body["externalId"].is_string()) {
    faults_.push_back("creation without externalId: " + request.body);
    return FakeReply::error(400, "BAD_REQUEST", "Brak externalId.");
  }
  auto external_id = body["externalId"].get<std::string>();
  Package* package = nullptr;
  for (auto& p : packages_) {
    if (p.external_id == external_id) package = &p;
  }
  if (!package) {
    // Packages are never removed, so numbering by count keeps ids unique: the first is "pkg-1",
    // the second "pkg-2".
    packages_.push_back({.id = fill("pkg-{}", packages_.size() + 1), .external_id = external_id});
    package = &packages_.back();
  }
  package->creation = body;
  // A repeated creation with the same externalId answers the same id, and its body replaces the
  // stored creation.
  Json reply = Json::object();
  reply["id"] = package->id;
  return FakeReply::json(201, reply);
}

FakeReply ImportApi::chunk(const RecordedRequest& request) {
  if (auto refused = refuse(request)) return *refused;
  Json body = request.json();
  ChunkHook hook;
  std::function<FakeReply(const Json&)> chunk_reply;
  int call;
  {
    std::lock_guard lock(mutex_);
    hook = hook_;
    chunk_reply = chunk_reply_;
    // The number is taken before the hook and the checks, so it also counts requests later
    // answered 404 or 400 or replaced by the hook.
    call = chunk_calls_++;
  }
  if (hook) {
    // A BeforeStore answer returns before the package is even looked up, so the hook also sees
    // chunks for unknown packages.
    if (auto replaced = hook(call, Stage::BeforeStore, body)) return *replaced;
  }
  {
    std::lock_guard lock(mutex_);
    Package* package = by_id(package_segment(request));
    // An unknown package gets 404 before the body is checked.
    if (!package) return FakeReply::error(404, "NOT_FOUND", "Nie ma takiej paczki.");
    if (!body.is_object() || !body["entity"].is_string() || !body["seq"].is_number_integer() ||
        !body["records"].is_array()) {
      faults_.push_back("malformed chunk: " + request.body.substr(0, 200));
      return FakeReply::error(400, "BAD_REQUEST", "Zly fragment.");
    }
    auto key = std::make_pair(body["entity"].get<std::string>(), body["seq"].get<int64_t>());
    // try_emplace stores only on the first arrival; on a repeat, slot points to the earlier
    // records for comparison.
    auto [slot, fresh] = package->chunks.try_emplace(key, body["records"]);
    if (!fresh && slot->second != body["records"]) {
      faults_.push_back(fill("chunk {} {} sent again with other records", key.first, key.second));
    }
    // The newest records always win; a differing repeat only adds a fault, and the request still
    // succeeds.
    slot->second = body["records"];
  }
  if (hook) {
    if (auto replaced = hook(call, Stage::AfterStore, body)) return *replaced;
  }
  if (chunk_reply) return chunk_reply(body);
  Json reply = Json::object();
  // created is the number of records sent: a chunk of 3 records answers created 3.
  reply["created"] = body["records"].size();
  reply["updated"] = 0;
  reply["skipped"] = 0;
  reply["errors"] = Json::array();
  return FakeReply::json(200, reply);
}

// Every completion body is appended, so repeated completions are all kept. Only refuse() and the
// package lookup are checked.
FakeReply ImportApi::complete(const RecordedRequest& request) {
  if (auto refused = refuse(request)) return *refused;
  std::lock_guard lock(mutex_);
  Package* package = by_id(package_segment(request));
  if (!package) return FakeReply::error(404, "NOT_FOUND", "Nie ma takiej paczki.");
  package->completions.push_back(request.json());
  return FakeReply::empty(204);
}

std::vector<ImportApi::Package> ImportApi::packages() const {
  std::lock_guard lock(mutex_);
  return packages_;
}

std::optional<ImportApi::Package> ImportApi::package_by_external_id(
    const std::string& external_id) const {
  std::lock_guard lock(mutex_);
  for (const auto& p : packages_) {
    if (p.external_id == external_id) return p;
  }
  return std::nullopt;
}

// The map orders keys by entity, then by seq as an integer, so seq 2 comes before seq 10. An
// unknown external id gives an empty list.
std::vector<Json> ImportApi::records(const std::string& external_id,
                                     const std::string& entity) const {
  std::vector<Json> out;
  auto package = package_by_external_id(external_id);
  if (!package) return out;
  for (const auto& [key, records] : package->chunks) {
    if (key.first != entity) continue;
    for (const auto& r : records) out.push_back(r);
  }
  return out;
}

int ImportApi::chunk_calls() const {
  std::lock_guard lock(mutex_);
  return chunk_calls_;
}

std::vector<std::string> ImportApi::faults() const {
  std::lock_guard lock(mutex_);
  return faults_;
}

}  // namespace velmora::test_support
