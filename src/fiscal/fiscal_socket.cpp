/*
 * Keeps a WebSocket to the service open while a connector is stored and a printer model is set,
 * and wakes the job poller on each "fiscal" message. Each turn rereads pairing and settings,
 * connects with the current access token and sends it first. It then reads until the connection
 * ends, setting the status's socket flag on "ready" and clearing it afterwards. Between
 * connections it waits with a growing back-off held in pause_.
 */
#include "fiscal/fiscal_socket.h"

#include <algorithm>

#include "cloud/access_token.h"
#include "cloud/api.h"
#include "cloud/stored.h"
#include "common/json.h"
#include "fiscal/fiscal_config.h"

namespace velmora::fiscal {
namespace {

// The service's message kind, or "" for anything that is not an object with a text `t`.
std::string message_kind(const std::string& text) {
  auto parsed = parse_json(text, DuplicateKeys::KeepLast);
  if (!parsed || !parsed->is_object()) return "";
  const auto kind = parsed->find("t");
  if (kind == parsed->end() || !kind->is_string()) return "";
  return kind->get<std::string>();
}

std::string auth_message(const std::string& token) {
  Json message = Json::object();
  message["t"] = "auth";
  message["token"] = token;
  return to_compact(message);
}

}  // namespace

std::string fiscal_websocket_url(std::string_view api_base) {
  std::string url(api_base);
  if (const size_t at = url.find("http"); at != std::string::npos) url.replace(at, 4, "ws");
  return url + "/v1/ws";
}

FiscalSocketLoop::FiscalSocketLoop(App& app, FiscalSocketOptions options)
    : app_(app), options_(std::move(options)) {}

void FiscalSocketLoop::turn() {
  // The settings are read afresh before every connection and never during one.
  if (!cloud::load_stored(app_).connector_id || load_fiscal_config(app_).model == "none") {
    options_.clock->sleep_for(kSocketIdleCheck);
    return;
  }
  listen();
  set_socket(false);
  // pause_ is capped at 30 s before doubling, so the waits run 4, 8, 16, 32, then 60 s from then
  // on; nothing in this class lowers it again.
  pause_ = std::min(pause_, std::chrono::seconds(30)) * 2;
  options_.clock->sleep_for(pause_);
}

void FiscalSocketLoop::run() {
  while (true) turn();
}

void FiscalSocketLoop::listen() {
  // Every way a connection ends is handled alike, so the reason is not kept.
  const auto token = cloud::current_access_token(app_, *options_.clock);
  if (!token) return;
  auto connection = WebSocketConnection::open(fiscal_websocket_url(cloud::api_base_url(app_)),
                                              options_.websocket);
  if (!connection) return;
  if (!connection->send_text(auth_message(*token))) return;
  while (true) {
    auto text = connection->read_text();
    if (!text) return;
    handle_message(*text);
  }
}

void FiscalSocketLoop::handle_message(const std::string& text) {
  // Text that is not a JSON object with a text "t" gives an empty kind and is ignored, as are
  // unknown kinds.
  const std::string kind = message_kind(text);
  if (kind == "ready") {
    set_socket(true);
  } else if (kind == "fiscal") {
    options_.wake->wake();
  }
}

void FiscalSocketLoop::set_socket(bool value) {
  options_.status->change(app_, [value](FiscalStatus& status) { status.socket = value; });
}

void fiscal_socket_loop(App& app) { FiscalSocketLoop(app).run(); }

void fiscal_socket_thread(App& app) { fiscal_socket_loop(app); }

}  // namespace velmora::fiscal
