#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api.h"
#include "cloud/stored.h"
#include "common/app.h"
#include "common/clock.h"
#include "common/http_client.h"
#include "common/json.h"
#include "common/result.h"

// Requests to the clinic service on behalf of one connector: its address, its access token, the
// bearer header, the sending and the texts for what went wrong. A client belongs to the thread
// that made it; a long-lived thread keeps its client, so that one connection serves request
// after request.
namespace velmora::cloud {

// One request. `path` follows the API address, with ids from outside already encoded
// (encode_path_segment).
struct ServiceRequest {
  std::string method = "GET";
  std::string path;
  // JSON text, sent with Content-Type "application/json".
  std::optional<std::string> body;
  // Authorization "Bearer {}" with an access token of the client's connector.
  bool with_token = true;
  // A longer reply fails the request ("odpowiedź jest za duża").
  uint64_t max_reply_bytes = kDefaultReplyLimit;
  // False: the reply's body is dropped unread and only its status counts, so that no body, of
  // any size, fails a request whose outcome is its status.
  bool read_reply = true;
  // This request's time limit in place of the client's 60 seconds.
  std::optional<std::chrono::milliseconds> timeout;
  LimitCounts limit_counts = LimitCounts::WholeRequest;
};

// The service's answer, whatever its status.
struct ServiceReply {
  long status = 0;
  std::string body;  // empty when the request did not read it
  bool accepted() const { return status >= 200 && status <= 299; }
};

class ServiceClient {
 public:
  // A client for the connector that connector.json holds now, or
  // "Nie moge otworzyc klienta HTTP: {}".
  static Result<ServiceClient> create(App& app, Clock& clock = system_clock());
  // A client for a record the caller has read already, with this time limit for its requests.
  static Result<ServiceClient> create(App& app, Stored stored, Clock& clock = system_clock(),
                                      std::chrono::milliseconds limit = kRequestLimit);

  ServiceClient(ServiceClient&&) noexcept = default;
  ServiceClient& operator=(ServiceClient&&) noexcept = default;

  // Reads connector.json again: the next requests go for the connector stored now, over the
  // same connection. A long-lived thread calls it at the start of each round.
  void reload();

  // The connector this client was made for, as connector.json held it then.
  const Stored& stored() const { return stored_; }
  bool paired() const { return stored_.connector_id.has_value(); }
  // The API address: the stored one or the built-in one, without trailing "/".
  const std::string& api() const { return api_; }

  // An access token of the client's connector: the cached one, or a new one fetched over this
  // client's connection (the texts of get_access_token).
  Result<std::string> token();

  // The service's reply, whatever its status; the failure is the token's text, or
  // "Brak polaczenia z serwerem: {}" with the HTTP client's text.
  Result<ServiceReply> send(ServiceRequest request);

  // The reply read as api_post_json reads it: the JSON value (null for an empty 2xx reply), or
  // the token's text, "Brak polaczenia z {url}: {}", the sentence for a refusal (the table of
  // api_error_message) or "Nieczytelna odpowiedz serwera: {}".
  Result<Json> send_json(ServiceRequest request);

  // For a refusal whose code is CONNECTOR_REVOKED: forgets the pairing while connector.json
  // still holds this client's connector, and then tells the pages. True for such a refusal, also
  // when the pairing it was meant for is gone already.
  bool handle_revoked(std::string_view body);

  // What the client's requests found, shown in the tray only while its connector is still the
  // stored one (show_tray_for): connected with the stored organisation's name, or offline.
  void mark_connected();
  void mark_offline();

 private:
  ServiceClient(App& app, Stored stored, Clock& clock, HttpClient http);
  Result<HttpResponse> perform(ServiceRequest request, const std::optional<std::string>& token);

  App* app_;
  Clock* clock_;
  Stored stored_;
  std::string api_;
  HttpClient http_;
};

}  // namespace velmora::cloud
