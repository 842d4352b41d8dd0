#include "common/http_client.h"

#include <curl/curl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "build_config.h"
#include "common/text.h"

namespace velmora {
namespace {

constexpr uint64_t kRefusalBodyLimit = 64 * 1024;
constexpr long kMaxRedirects = 10;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlHandle {
  CURL* curl = curl_easy_init();
  ~CurlHandle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
};

// Why the transfer stopped, when it was our own callback that stopped it.
enum class Stop { None, TooLarge, Aborted, Discarded, Stalled };

// What has moved so far. Bytes handed to the socket count once the peer has acknowledged them,
// so that a full send buffer draining over a slow line is movement, and its last byte handed
// over is not the end of it.
struct Flow {
  curl_off_t received = 0;
  curl_off_t handed = 0;
  int unacknowledged = 0;
  bool operator==(const Flow&) const = default;
};

// The sockets of a client's connections, as curl makes and closes them (curl tells the socket of
// a transfer only after it).
struct SocketList {
  std::vector<curl_socket_t> open;
};

int on_socket_made(void* user, curl_socket_t socket, curlsocktype) {
  static_cast<SocketList*>(user)->open.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int on_socket_close(void* user, curl_socket_t socket) {
  std::erase(static_cast<SocketList*>(user)->open, socket);
  return ::close(socket);
}

// Bytes in the send queues that the peers have not acknowledged. One transfer runs at a time and
// an idle connection has none, so this is the running transfer's.
int unacknowledged_bytes(const SocketList& sockets) {
  int total = 0;
  for (curl_socket_t socket : sockets.open) {
    int queued = 0;
    if (::ioctl(socket, SIOCOUTQ, &queued) == 0) total += queued;
  }
  return total;
}

struct Transfer {
  CURL* curl;
  const HttpDownload* sink = nullptr;  // null: everything into `body`
  std::optional<uint64_t> max_body;
  bool discard = false;
  std::string body;
  uint64_t received = 0;
  bool started = false;
  Stop stop = Stop::None;
  // Set when the limit counts only stalls.
  std::optional<std::chrono::milliseconds> stall_limit;
  const SocketList* sockets = nullptr;
  Flow flow;
  std::chrono::steady_clock::time_point moved_at = std::chrono::steady_clock::now();

  bool streaming_body() {
    if (!sink) return false;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  size_t n = size * count;
  t.received += n;
  if (t.streaming_body()) {
    if (!t.started) {
      t.started = true;
      if (t.sink->on_start) {
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        t.sink->on_start(length >= 0 ? std::optional<uint64_t>(length) : std::nullopt);
      }
    }
    if (t.sink->max_bytes && t.received > *t.sink->max_bytes) {
      t.stop = Stop::TooLarge;
      return CURL_WRITEFUNC_ERROR;
    }
    if (t.sink->on_data && !t.sink->on_data(std::string_view(data, n))) {
      t.stop = Stop::Aborted;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  if (t.discard) {
    if (t.received <= kRefusalBodyLimit) return n;
    t.stop = Stop::Discarded;
    return CURL_WRITEFUNC_ERROR;
  }
  uint64_t limit = t.sink ? kRefusalBodyLimit : t.max_body.value_or(kDefaultReplyLimit);
  if (t.body.size() + n > limit) {
    if (t.sink) return n;  // a refusal's body is only kept for its text
    t.stop = Stop::TooLarge;
    return CURL_WRITEFUNC_ERROR;
  }
  t.body.append(data, n);
  return n;
}

// A request body handed to curl piece by piece. It is never rewound: curl would rewind it to
// send the request again on a fresh connection when a kept-alive one died before any reply,
// and a request that may have reached the service is not sent twice behind the caller's back.
struct BodySource {
  std::string_view data;
  bool rewind_refused = false;
};

size_t read_body(char* buffer, size_t size, size_t count, void* user) {
  auto& source = *static_cast<BodySource*>(user);
  size_t n = std::min(size * count, source.data.size());
  std::memcpy(buffer, source.data.data(), n);
  source.data.remove_prefix(n);
  return n;
}

int refuse_rewind(void* user, curl_off_t, int) {
  static_cast<BodySource*>(user)->rewind_refused = true;
  return CURL_SEEKFUNC_FAIL;
}

// Curl calls it about once a second while nothing moves, and more often while bytes do.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t sent) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.sink && t.sink->on_progress && t.streaming_body()) {
    std::optional<uint64_t> announced;
    if (total > 0) announced = static_cast<uint64_t>(total);
    t.sink->on_progress(static_cast<uint64_t>(now), announced);
  }
  if (t.stall_limit) {
    const Flow flow{now, sent, unacknowledged_bytes(*t.sockets)};
    const auto at = std::chrono::steady_clock::now();
    if (flow != t.flow) {
      t.flow = flow;
      t.moved_at = at;
    } else if (at - t.moved_at >= *t.stall_limit) {
      t.stop = Stop::Stalled;
      return 1;
    }
  }
  return 0;
}

// The client's own Polish words for the failures a user meets; curl's detail follows in brackets.
struct CodeText {
  CURLcode code;
  const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {CURLE_UNSUPPORTED_PROTOCOL, "nieobsługiwany protokół (tylko http i https)"},
    {CURLE_URL_MALFORMAT, "nieprawidłowy adres"},
    {CURLE_COULDNT_RESOLVE_HOST, "nie znaleziono serwera"},
    {CURLE_COULDNT_RESOLVE_PROXY, "nie znaleziono serwera proxy"},
    {CURLE_COULDNT_CONNECT, "serwer nie przyjmuje połączeń"},
    {CURLE_OPERATION_TIMEDOUT, "przekroczony czas oczekiwania"},
    {CURLE_PEER_FAILED_VERIFICATION, "certyfikat serwera nie jest zaufany"},
    {CURLE_SSL_CACERT_BADFILE, "nie mogę wczytać zaufanych certyfikatów"},
    {CURLE_SSL_CONNECT_ERROR, "nieudane połączenie TLS"},
    {CURLE_GOT_NOTHING, "serwer zamknął połączenie bez odpowiedzi"},
    {CURLE_SEND_ERROR, "połączenie zostało zerwane"},
    {CURLE_RECV_ERROR, "połączenie zostało zerwane"},
    {CURLE_TOO_MANY_REDIRECTS, "za dużo przekierowań"},
    {CURLE_OUT_OF_MEMORY, "brak pamięci"},
    {CURLE_PARTIAL_FILE, "odpowiedź została urwana"},
};

std::string user_info(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos) return {};
  auto authority = url.substr(scheme + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  auto at = authority.rfind('@');
  return at == std::string_view::npos ? std::string() : std::string(authority.substr(0, at + 1));
}

std::string error_text(CURLcode code, Stop stop, const char* detail_buffer, std::string_view url) {
  if (stop == Stop::TooLarge || code == CURLE_FILESIZE_EXCEEDED) return "odpowiedź jest za duża";
  if (stop == Stop::Aborted) return "przerwano pobieranie";
  auto row = std::ranges::find(kCodeTexts, code, &CodeText::code);
  std::string text = row != std::ranges::end(kCodeTexts) ? row->text : curl_easy_strerror(code);
  std::string detail = detail_buffer;
  if (auto secret = user_info(url); !secret.empty()) {
    for (auto at = detail.find(secret); at != std::string::npos; at = detail.find(secret)) {
      detail.erase(at, secret.size());
    }
  }
  if (!detail.empty() && detail != text) text += fill(" ({})", trim_ascii(detail));
  return text;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out = ascii_lower(text);
    curl_free(text);
    return out;
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Origin{*scheme, *host, *port};
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header line that would end early and start another one.
bool breaks_header(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string http_user_agent() { return fill("velmora-vevudizizu/{}", build::kVersion); }

std::string redact_url(std::string_view url) {
  auto secret = user_info(url);
  if (secret.empty()) return std::string(url);
  std::string out(url);
  out.erase(url.find("://") + 3, secret.size());
  return out;
}

std::string encode_path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." alone would still move up or stay: encode their dots too.
  if (out == "." || out == "..") {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    return dots;
  }
  return out;
}

struct HttpClient::Impl {
  HttpClientOptions options;
  // Declared before the handle, whose end closes the last connections.
  SocketList sockets;
  // One handle for every request of the client: its kept-alive connection serves the next
  // request to the same server (an upload posts thousands of chunks) without a new handshake.
  CurlHandle handle;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  global_init_once();
  if (!curl_version_info(CURLVERSION_NOW)) return fail("biblioteka curl jest niedostepna");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  return HttpClient(std::move(impl));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) {
  return download(request, HttpDownload{});
}

Result<HttpResponse> HttpClient::download(const HttpRequest& request, const HttpDownload& sink) {
  for (const auto& [name, value] : request.headers) {
    if (breaks_header(name) || breaks_header(value) || name.find(':') != std::string::npos) {
      return fail("nieprawidlowy naglowek zapytania");
    }
  }
  // Redirects are followed here, not by curl, so that each one can be held to the first
  // address's scheme, host and port: no body, secret or bearer token goes anywhere else.
  auto origin = origin_of(request.url);
  // The request is copied only when a redirect changes it: a body can be large.
  std::optional<HttpRequest> redirected;
  for (long redirects = 0;; ++redirects) {
    const HttpRequest& sent = redirected ? *redirected : request;
    std::string next;
    auto response = perform(sent, sink, next);
    if (!response || next.empty() || !is_redirect(response->status)) return response;
    if (redirects >= kMaxRedirects) return fail("za dużo przekierowań");
    if (!origin || origin_of(next) != origin) {
      return fail(fill("przekierowanie na inny adres ({}) nie jest dozwolone", redact_url(next)));
    }
    if (!redirected) redirected = request;
    HttpRequest& hop = *redirected;
    hop.url = std::move(next);
    // As browsers do: 307 and 308 repeat the request, the others turn a POST into a GET.
    if (response->status != 307 && response->status != 308 && hop.method == "POST") {
      hop.method = "GET";
      hop.body.reset();
    }
  }
}

Result<HttpResponse> HttpClient::perform(const HttpRequest& request, const HttpDownload& sink,
                                         std::string& redirect_to) {
  CURL* c = impl_->handle.curl;
  if (!c) return fail("brak pamięci");
  // The handle is fresh or was reset when the last call returned: every option afresh, and none
  // left pointing at this call's buffers once it returns; the connection cache survives a reset.
  HeaderList headers;
  struct ResetAfter {
    CURL* c;
    ~ResetAfter() { curl_easy_reset(c); }
  } reset_after{c};
  bool streaming = sink.on_start || sink.on_data || sink.on_progress || sink.max_bytes;
  Transfer t{c, streaming ? &sink : nullptr, request.max_body_bytes,
             request.discard_body && !streaming};
  char detail[CURL_ERROR_SIZE] = {0};
  BodySource body;

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  const char* protocols = impl_->options.https_only ? "https" : "http,https";
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  const auto timeout = request.timeout.value_or(impl_->options.timeout);
  if (request.limit_counts == LimitCounts::Stalls) {
    t.stall_limit = timeout;
    t.sockets = &impl_->sockets;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
  } else {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  }
  curl_easy_setopt(c, CURLOPT_USERAGENT, http_user_agent().c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  // A connection keeps the close callback it was made with, beyond the reset after this call.
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, on_socket_made);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, &impl_->sockets);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_socket_close);
  curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &impl_->sockets);

  // Only the roots built into the program (or a test's own): no system file or folder is read.
  std::string_view roots = impl_->options.trusted_roots_pem
                               ? std::string_view(*impl_->options.trusted_roots_pem)
                               : builtin_root_certificates();
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);

  for (const auto& [name, value] : request.headers) {
    headers.list = curl_slist_append(headers.list, (name + ": " + value).c_str());
  }
  headers.list = curl_slist_append(headers.list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);

  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    if (request.method != "POST")
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    if (request.body || request.method == "POST") {
      body.data = request.body ? std::string_view(*request.body) : "";
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.data.size()));
      curl_easy_setopt(c, CURLOPT_READFUNCTION, read_body);
      curl_easy_setopt(c, CURLOPT_READDATA, &body);
      curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, refuse_rewind);
      curl_easy_setopt(c, CURLOPT_SEEKDATA, &body);
    }
  }

  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  if (t.sink || t.stall_limit) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  }
  if (t.sink) {
    if (sink.max_bytes) {
      curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*sink.max_bytes));
    }
  } else if (!t.discard) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(request.max_body_bytes.value_or(kDefaultReplyLimit)));
  }

  CURLcode code = curl_easy_perform(c);
  if (t.stop == Stop::Stalled) {
    // A stall ends the request as a time-out does.
    code = CURLE_OPERATION_TIMEDOUT;
    t.stop = Stop::None;
    std::snprintf(detail, sizeof detail, "nic nie przeszło przez %lld ms",
                  static_cast<long long>(t.stall_limit->count()));
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL && impl_->options.https_only) {
    return fail("nieobsługiwany protokół (tylko https)");
  }
  HttpResponse response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  if (code == CURLE_WRITE_ERROR && t.stop == Stop::Discarded) return response;
  if (code != CURLE_OK) {
    // The status came but the body broke off: a reply whose body cannot be read, not "no
    // reply". A streamed download and a body over its cap still fail.
    bool body_broke = code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
                      code == CURLE_OPERATION_TIMEDOUT || code == CURLE_BAD_CONTENT_ENCODING;
    if (code == CURLE_SEND_FAIL_REWIND && body.rewind_refused) {
      // A kept-alive connection closed with the request sent and no reply, as a fresh one
      // that the service closes without answering.
      return fail(error_text(CURLE_GOT_NOTHING, t.stop, "", request.url));
    }
    if (!body_broke || response.status == 0 || t.stop != Stop::None || t.started) {
      return fail(error_text(code, t.stop, detail, request.url));
    }
    response.body_broken = true;
    return response;
  }
  response.body = std::move(t.body);
  if (is_redirect(response.status)) {
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (location) redirect_to = location;
  }
  return response;
}

}  // namespace velmora
