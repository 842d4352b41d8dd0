#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/json.h"
#include "support/fake_connector_api.h"
#include "support/fake_service.h"

namespace velmora::test_support {

// The service's import endpoints on a FakeService: a package per external id (a repeated
// creation answers the same id), chunks kept by entity and seq (a re-sent chunk takes its old
// place, as the service's idempotent chunk store does), and completions. Every call must carry
// a valid bearer token; a re-sent chunk whose records differ is recorded as a fault.
class ImportApi {
 public:
  ImportApi(FakeService& service, ConnectorApi& connectors);

  struct Package {
    std::string id;
    std::string external_id;
    Json creation;                                           // the last creation body
    std::map<std::pair<std::string, int64_t>, Json> chunks;  // (entity, seq) -> records
    std::vector<Json> completions;
  };

  // Where a chunk request may be stopped: before the service keeps its records, or after.
  enum class Stage { BeforeStore, AfterStore };
  // Called for every chunk request with its number (from 0, over the service's life), the stage
  // and the body; an answer replaces the normal one (after AfterStore the records stay kept).
  using ChunkHook =
      std::function<std::optional<FakeReply>(int call, Stage stage, const Json& body)>;
  void on_chunk(ChunkHook hook);
  // The reply to a stored chunk in place of {"created": n, "updated": 0, "skipped": 0}.
  void set_chunk_reply(std::function<FakeReply(const Json& body)> reply);

  std::vector<Package> packages() const;
  std::optional<Package> package_by_external_id(const std::string& external_id) const;
  // The records the package holds for the entity, in seq order.
  std::vector<Json> records(const std::string& external_id, const std::string& entity) const;
  int chunk_calls() const;
  std::vector<std::string> faults() const;

 private:
  FakeReply create(const RecordedRequest& request);
  FakeReply chunk(const RecordedRequest& request);
  FakeReply complete(const RecordedRequest& request);
  std::optional<FakeReply> refuse(const RecordedRequest& request) const;
  Package* by_id(const std::string& id);

  ConnectorApi& connectors_;
  mutable std::mutex mutex_;
  std::vector<Package> packages_;
  ChunkHook hook_;
  std::function<FakeReply(const Json&)> chunk_reply_;
  int chunk_calls_ = 0;
  std::vector<std::string> faults_;
};

}  // namespace velmora::test_support
