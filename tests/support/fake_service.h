#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"

namespace velmora::test_support {

// One request as the fake service received it.
struct RecordedRequest {
  std::string method;
  std::string target;                                        // path and query as sent
  std::string path;                                          // without the query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  // The first header of that name (any case), or "" when absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The body as JSON (duplicate keys kept as the last); null when it is not JSON.
  Json json() const;
};

// What the fake answers to one request.
struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};  // answer only after this
  bool hang = false;                   // never answer (until the service stops)
  bool close_without_answer = false;   // drop the connection instead of answering
  bool chunked = false;                // no Content-Length: the body goes in chunks
  bool cut_body = false;               // announce the whole body, send half, close
  // Runs when the request has come, before the answer goes: what happens meanwhile elsewhere.
  std::function<void()> meanwhile;

  static FakeReply json(int status, const Json& body);
  static FakeReply text(int status, std::string body, std::string content_type = "text/plain");
  // The service's error body: {"code":..,"message":..}; no message key when it is empty.
  static FakeReply error(int status, std::string_view code, std::string_view message = "");
  static FakeReply empty(int status = 204);
};

// TLS for the fake: the server's certificate and key (PEM).
struct FakeTls {
  std::string cert_pem;
  std::string key_pem;
};

// A fake of the clinic service on one loopback port: HTTP endpoints with scripted answers and a
// WebSocket, recording every request and every frame. Handlers run on the connection's thread.
class FakeService {
 public:
  using Handler = std::function<FakeReply(const RecordedRequest&)>;

  explicit FakeService(std::optional<FakeTls> tls = std::nullopt);
  ~FakeService();
  // Ends every connection and waits for their threads: no handler runs after it. Called by the
  // destructor; a fixture whose handlers die before the service calls it first.
  void stop();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  uint16_t port() const;
  // "http://127.0.0.1:{port}" (https with TLS).
  std::string base_url() const;

  // Answers requests of that method and path ("{}" matches one path segment) with the handler;
  // a later route for the same pair replaces the earlier one.
  void route(std::string method, std::string path, Handler handler);
  // A one-time answer, used before the route; several queue up in order.
  void push_reply(std::string method, std::string path, FakeReply reply);
  // Bodies of requests to that method and path are read `bytes` at a time (64 KiB at most), with
  // `pause` before each read: a slow uplink whose bytes keep moving.
  void read_slowly(std::string method, std::string path, size_t bytes,
                   std::chrono::milliseconds pause);

  // TCP connections accepted so far: a client that keeps its connection alive opens one.
  size_t connections_accepted() const;

  // Every request so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Waits until `done` holds (checked after every request or frame), at most `limit`: one that
  // only a fault reaches, as a loaded machine is slow.
  bool wait_until(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::seconds(60)) const;

  // WebSocket: upgrade requests to this path are accepted (recorded as requests too).
  void set_websocket_path(std::string path);
  // Answers to each text frame received: the frames to send back (none by default).
  void on_websocket_text(std::function<std::vector<std::string>(const std::string&)> handler);
  std::vector<std::string> websocket_frames() const;  // text frames received, in order
  size_t websocket_sessions() const;                  // open sessions
  void websocket_send_all(const std::string& text);
  // Sessions opened from now on send these frames at once and then go silent: they read nothing
  // more, so pings go unanswered, as a service behind a dead network path would.
  void websocket_silent_after(std::vector<std::string> frames);
  void websocket_close_all();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test_support
