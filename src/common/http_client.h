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

#include "common/result.h"

namespace velmora {

// The public root authorities built into the program (Debian's bundle at build time), PEM text.
std::string_view builtin_root_certificates();

// "velmora-vevudizizu/{version}".
std::string http_user_agent();

// The address without user information ("https://u:p@h/x" gives "https://h/x"), for texts.
std::string redact_url(std::string_view url);

// One path segment with everything but the unreserved characters percent-encoded, so that an id
// from outside can never change the path ("a/../b" gives "a%2F..%2Fb").
std::string encode_path_segment(std::string_view text);

// What a request's time limit counts.
enum class LimitCounts {
  WholeRequest,
  // Only time in which no byte moves either way (sent bytes count once the peer has them): a
  // long transfer on a slow line lives while it goes on; a peer that takes the body and never
  // answers is a stall. Connecting is held to the limit all the same.
  Stalls,
};

struct HttpClientOptions {
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Root authorities in place of the built-in ones (PEM); tests trust their own CA this way.
  std::optional<std::string> trusted_roots_pem;
  // Only https, for the request and every redirect (update downloads outside test builds).
  bool https_only = false;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A reply body longer than this fails the request ("odpowiedź jest za duża"); none given:
  // kDefaultReplyLimit.
  std::optional<uint64_t> max_body_bytes;
  // The reply's body is dropped as it comes: only the status counts. A short body is read to
  // its end, so that the connection serves the next request; a longer one ends the transfer,
  // and the connection, once the status is in, and never fails the request.
  bool discard_body = false;
  // This request's time limit in place of the client's.
  std::optional<std::chrono::milliseconds> timeout;
  LimitCounts limit_counts = LimitCounts::WholeRequest;

  HttpRequest& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

struct HttpResponse {
  long status = 0;
  std::string body;
  // The status came but the body broke off (connection lost, time-out); `body` is then empty.
  bool body_broken = false;
};

// The cap on a reply body kept in memory when a request names none.
inline constexpr uint64_t kDefaultReplyLimit = 4 * 1024 * 1024;

// A streamed download: the bytes of a 2xx reply go to `on_data` as they arrive instead of into
// the response's body (which then keeps only the body of a refusal, up to 64 KiB).
struct HttpDownload {
  // Called once, before the first byte of a 2xx body, with its Content-Length when announced.
  std::function<void(std::optional<uint64_t> announced)> on_start;
  // False stops the transfer, which then fails with "przerwano pobieranie".
  std::function<bool(std::string_view chunk)> on_data;
  // Bytes received so far and the announced total when known; called often, keep it cheap.
  std::function<void(uint64_t received, std::optional<uint64_t> total)> on_progress;
  // More bytes than this (announced or received) fail the transfer.
  std::optional<uint64_t> max_bytes;
};

// A blocking HTTP client for http and https only, with the program's user agent, one time limit
// for each whole request (or for each stall, where the request asks) and TLS checked against the
// built-in roots (never the system's store).
// Build one per operation; it is used from one thread at a time.
class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientOptions options = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Any status is a response; the error is the client's text for a request that got no reply.
  // Redirects are followed only to the same scheme, host and port; any other one fails. Header
  // names and values with CR, LF or NUL are refused before anything is sent.
  Result<HttpResponse> send(const HttpRequest& request);
  Result<HttpResponse> download(const HttpRequest& request, const HttpDownload& sink);

 private:
  Result<HttpResponse> perform(const HttpRequest& request, const HttpDownload& sink,
                               std::string& redirect_to);

  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
