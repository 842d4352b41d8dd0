/*
 * Sends requests to the service for one stored connector over one kept HTTP client. create reads
 * connector.json, or takes a record, and builds the HTTP client. Each request goes through
 * perform, which joins api_ with the path and adds the content type and bearer header. send and
 * send_json differ only in how they turn the response into a result. reload swaps in the current
 * record and keeps the connection.
 */
#include "cloud/service_client.h"

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/connector_file.h"
#include "common/text.h"

namespace velmora::cloud {

Result<ServiceClient> ServiceClient::create(App& app, Clock& clock) {
  return create(app, load_stored(app), clock);
}

Result<ServiceClient> ServiceClient::create(App& app, Stored stored, Clock& clock,
                                            std::chrono::milliseconds limit) {
  auto http = VV_TRY(build_http_client(limit));
  return ServiceClient(app, std::move(stored), clock, std::move(http));
}

ServiceClient::ServiceClient(App& app, Stored stored, Clock& clock, HttpClient http)
    : app_(&app),
      clock_(&clock),
      stored_(std::move(stored)),
      api_(api_url_or_default(stored_)),
      http_(std::move(http)) {}

void ServiceClient::reload() {
  stored_ = load_stored(*app_);
  api_ = api_url_or_default(stored_);
}

Result<std::string> ServiceClient::token() {
  return get_access_token(*app_, stored_, http_, *clock_);
}

Result<HttpResponse> ServiceClient::perform(ServiceRequest request,
                                            const std::optional<std::string>& token) {
  HttpRequest http{.method = std::move(request.method),
                   .url = api_ + request.path,
                   .body = std::move(request.body),
                   .max_body_bytes = request.max_reply_bytes,
                   .discard_body = !request.read_reply,
                   .timeout = request.timeout,
                   .limit_counts = request.limit_counts};
  if (http.body) http.header("Content-Type", "application/json");
  if (token) add_bearer_auth(http, *token);
  return http_.send(http);
}

Result<ServiceReply> ServiceClient::send(ServiceRequest request) {
  std::optional<std::string> token;
  // The token comes first. If it fails, its text is returned and no request is sent.
  if (request.with_token) token = VV_TRY(this->token());
  auto response = perform(std::move(request), token);
  if (!response) return fail(fill("Brak polaczenia z serwerem: {}", response.error()));
  return ServiceReply{response->status, std::move(response->body)};
}

Result<Json> ServiceClient::send_json(ServiceRequest request) {
  std::optional<std::string> token;
  if (request.with_token) token = VV_TRY(this->token());
  // The URL is built before request is moved into perform, because the connection error text needs
  // it.
  const std::string url = api_ + request.path;
  return json_answer(url, perform(std::move(request), token));
}

bool ServiceClient::handle_revoked(std::string_view body) {
  // Made while unpaired: there is no pairing of its own to forget.
  if (!stored_.connector_id) return read_error_code(body) == "CONNECTOR_REVOKED";
  return cloud::handle_revoked(*app_, *stored_.connector_id, body);
}

void ServiceClient::mark_connected() {
  std::optional<std::string> organisation;
  if (stored_.identity) organisation = stored_.identity->organization_name;
  show_tray_for(*app_, stored_.connector_id, TrayStatus::Connected, organisation);
}

void ServiceClient::mark_offline() {
  show_tray_for(*app_, stored_.connector_id, TrayStatus::Offline);
}

}  // namespace velmora::cloud
