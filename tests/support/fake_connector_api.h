#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/fake_service.h"

namespace velmora::test_support {

// The service's connector endpoints on a FakeService: pairing (both roads), enrolment, tokens,
// self, heartbeat. Every token request's assertion is checked byte for byte and its Ed25519
// signature verified against the key the connector was paired with; every fault is recorded.
// Tests still script single answers with FakeService::push_reply, which comes first.
class ConnectorApi {
 public:
  explicit ConnectorApi(FakeService& service);

  // An identity as the service describes it, for tests.
  static Json identity(const std::string& connector_id, const std::string& organisation);

  // A connector the service knows, paired with that device public key (base64url text).
  void add_connector(const Json& identity, const std::string& public_key);
  // Enrolment with this code pairs the device under that identity.
  void add_enrollment_code(const std::string& code, const Json& identity);
  // The code of the latest pairing the connector started, once there is one.
  std::optional<std::string> latest_pairing_code() const;
  // Confirms a started pairing in the panel: its next poll answers "paired".
  void confirm_pairing(const std::string& code, const Json& identity);
  // The panel withdraws the connector: its token requests and bearer calls are refused.
  void revoke(const std::string& connector_id);
  // What the token reply carries as expiresIn (null leaves the key out); 900 by default.
  void set_expires_in(const Json& value);
  // The service's clock runs this many seconds ahead; assertions more than 30 seconds off are
  // refused with CONNECTOR_CLOCK_SKEW and the service's time.
  void set_server_clock(int64_t unix_seconds_now);

  // The connector id of a request with a valid "Authorization: Bearer" token.
  std::optional<std::string> authorised(const RecordedRequest& request) const;
  // Everything found wrong in assertions and pairing bodies; empty when all were exact.
  std::vector<std::string> faults() const;
  // Header and claims of each assertion received: {"header":..,"claims":..,"text":..}.
  std::vector<Json> assertions() const;
  std::vector<std::string> issued_tokens() const;
  // The connectors the service knows, with their public keys.
  std::map<std::string, std::string> connector_keys() const;

 private:
  struct Connector {
    Json identity;
    std::string public_key;
    bool revoked = false;
  };
  struct Pairing {
    std::string secret;
    std::string code;
    std::string public_key;
    std::optional<Json> confirmed;
  };

  FakeReply token(const RecordedRequest& request);
  FakeReply enroll(const RecordedRequest& request);
  FakeReply start_pairing(const RecordedRequest& request);
  FakeReply poll(const RecordedRequest& request);
  FakeReply self(const RecordedRequest& request);
  FakeReply unpair(const RecordedRequest& request);
  FakeReply heartbeat(const RecordedRequest& request);
  // The connector behind a bearer token, or the refusal to answer.
  std::optional<FakeReply> refuse_bearer(const RecordedRequest& request, std::string& id) const;
  void check_description(const Json& body, bool with_code);
  void fault(std::string text);

  FakeService& service_;
  mutable std::mutex mutex_;
  std::map<std::string, Connector> connectors_;
  std::map<std::string, Json> codes_;
  std::map<std::string, Pairing> pairings_;
  std::vector<std::string> pairing_order_;
  std::map<std::string, std::string> tokens_;  // token -> connector id
  std::vector<std::string> faults_;
  std::vector<Json> assertions_;
  Json expires_in_ = 900;
  std::optional<int64_t> server_clock_;
  int counter_ = 0;
};

}  // namespace velmora::test_support
