/*
 * Runs a loopback HTTP or HTTPS server for tests. An accept thread gives each TCP connection its
 * own thread, which reads requests with Beast, records them and answers with a queued one-time
 * reply, else the newest matching route, else 404. WebSocket upgrades to the configured path
 * become sessions whose reads and writes run asynchronously on the io_context thread. All shared
 * state lives in Impl under one mutex, and its condition variable is notified after each request
 * or frame, so waits for requests, delays and pauses wake. stop() flags stopping, shuts sockets
 * down, joins every thread, then closes sessions and ends the I/O thread.
 */
#include "support/fake_service.h"

#include <sys/socket.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "common/text.h"

namespace velmora::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Names were lowercased when recorded, so lowering the asked name makes the lookup
// case-insensitive. A present but empty header also gives "", which only has_header tells apart.
std::string RecordedRequest::header(std::string_view name) const {
  auto lower = ascii_lower(name);
  for (const auto& [k, v] : headers) {
    if (k == lower) return v;
  }
  return {};
}

bool RecordedRequest::has_header(std::string_view name) const {
  auto lower = ascii_lower(name);
  for (const auto& h : headers) {
    if (h.first == lower) return true;
  }
  return false;
}

// A body that fails to parse and the literal null both give null, so callers cannot tell them
// apart.
Json RecordedRequest::json() const {
  auto parsed = parse_json(body, DuplicateKeys::KeepLast);
  return parsed ? *parsed : Json(nullptr);
}

FakeReply FakeReply::json(int status, const Json& body) {
  FakeReply r;
  r.status = status;
  r.body = to_compact(body);
  return r;
}

FakeReply FakeReply::text(int status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

FakeReply FakeReply::error(int status, std::string_view code, std::string_view message) {
  Json body = Json::object();
  body["code"] = code;
  if (!message.empty()) body["message"] = message;
  return json(status, body);
}

// The cleared content type makes serve() send no Content-Type header.
FakeReply FakeReply::empty(int status) {
  FakeReply r;
  r.status = status;
  r.content_type.clear();
  return r;
}

namespace {

// A stream whose reads take at most `bytes` each, after `wait()`; false from it ends the reading.
template <class Stream>
class TrickleReads {
 public:
  TrickleReads(Stream& stream, size_t bytes, std::function<bool()> wait)
      : stream_(stream), bytes_(bytes), wait_(std::move(wait)) {}

  template <class Buffers>
  size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    // A false wait means the service is stopping; the aborted error makes http::read fail and
    // serve() return.
    if (!wait_()) {
      ec = asio::error::operation_aborted;
      return 0;
    }
    // buffers_prefix caps each read at bytes_, whatever buffer space the parser offers.
    return stream_.read_some(beast::buffers_prefix(bytes_, buffers), ec);
  }
  template <class Buffers>
  size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

 private:
  Stream& stream_;
  size_t bytes_;
  std::function<bool()> wait_;
};

// Compares one segment at a time, each with its leading '/'. With pattern
// "/v1/import/packages/{}/chunks" and path "/v1/import/packages/pkg-1/chunks", "/{}" matches
// "/pkg-1", and both end at "/chunks". "/{}" needs at least one character after the slash, so
// "/v1/import/packages//chunks" fails.
bool path_matches(std::string_view pattern, std::string_view path) {
  while (true) {
    auto p_end = pattern.find('/', 1);
    auto s_end = path.find('/', 1);
    auto p_seg = pattern.substr(0, p_end);
    auto s_seg = path.substr(0, s_end);
    if (p_seg == "/{}") {
      if (s_seg.size() < 2) return false;
    } else if (p_seg != s_seg) {
      return false;
    }
    // True only when both end at once; a path with more or fewer segments than the pattern fails.
    if (p_end == std::string_view::npos || s_end == std::string_view::npos) {
      return p_end == s_end;
    }
    pattern.remove_prefix(p_end);
    path.remove_prefix(s_end);
  }
}

// One open WebSocket; every operation on it runs on the service's I/O thread.
class WsSessionBase : public std::enable_shared_from_this<WsSessionBase> {
 public:
  // Hides the stream type, so plain and TLS sessions live in one set.
  virtual ~WsSessionBase() = default;
  virtual void start() = 0;
  virtual void send(std::string text) = 0;
  virtual void close() = 0;
};

}  // namespace

struct FakeService::Impl {
  asio::io_context ioc;
  // Keeps ioc.run() from returning while no async work is pending, so the I/O thread waits for
  // sessions until stop() resets the guard.
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};
  tcp::acceptor acceptor{ioc};
  std::optional<asio::ssl::context> tls;
  uint16_t port = 0;
  std::thread io_thread;
  std::thread accept_thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  bool stopping = false;
  bool stopped = false;  // stop() has run: the threads are joined
  std::vector<std::thread> connections;
  size_t accepted = 0;
  // The live sockets' handles, so stop() can shut them down from another thread and wake reads
  // blocked in serve().
  std::set<int> open_fds;
  // A vector searched from the end: when two different patterns match one path, the later route
  // wins.
  std::vector<std::pair<std::pair<std::string, std::string>, Handler>> routes;
  // Keyed by the pattern text as given, so replies pushed for "/x/{}" and for "/x/1" are separate
  // queues.
  std::map<std::pair<std::string, std::string>, std::deque<FakeReply>> queued;
  struct SlowReads {
    std::string method, path;
    size_t bytes;
    std::chrono::milliseconds pause;
  };
  std::vector<SlowReads> slow_reads;
  std::vector<RecordedRequest> requests;
  std::string ws_path = "/v1/ws";
  std::function<std::vector<std::string>(const std::string&)> ws_handler;
  std::optional<std::vector<std::string>> ws_silent_after;
  std::vector<std::string> ws_frames;
  std::set<std::shared_ptr<WsSessionBase>> ws_sessions;

  void notify() { changed.notify_all(); }

  // The query is cut off before matching, and the first registered match wins.
  std::optional<SlowReads> slow_reads_for(const http::request<http::string_body>& req) {
    const std::string target(req.target());
    const std::string method(req.method_string());
    const std::string_view path = std::string_view(target).substr(0, target.find('?'));
    std::lock_guard lock(mutex);
    for (const auto& slow : slow_reads) {
      if (slow.method == method && path_matches(slow.path, path)) return slow;
    }
    return std::nullopt;
  }

  // Waits `pause`; false when the service stops first.
  bool pause_unless_stopping(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, true when stopping, hence the negation.
    return !changed.wait_for(lock, pause, [&] { return stopping; });
  }

  // The request is recorded before any reply is chosen. A queued reply wins over every route, and
  // the map's key order decides which queue is asked first. The handler runs outside the lock, so
  // it may call the service's own methods without deadlock.
  FakeReply answer(const RecordedRequest& request) {
    Handler handler;
    std::optional<FakeReply> queued_reply;
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
      for (auto& [key, replies] : queued) {
        if (key.first == request.method && path_matches(key.second, request.path) &&
            !replies.empty()) {
          FakeReply reply = std::move(replies.front());
          replies.pop_front();
          queued_reply = std::move(reply);
          break;
        }
      }
      for (auto it = routes.rbegin(); !queued_reply && it != routes.rend(); ++it) {
        if (it->first.first == request.method && path_matches(it->first.second, request.path)) {
          handler = it->second;
          break;
        }
      }
    }
    FakeReply reply = queued_reply ? std::move(*queued_reply)
                      : handler    ? handler(request)
                                   : FakeReply::error(404, "NOT_FOUND", "Nie ma takiej sciezki.");
    // Runs after the handler and before any delay or write, so the client has not yet seen the
    // answer.
    if (reply.meanwhile) reply.meanwhile();
    // Wakes wait_until, which rechecks its condition after each request.
    notify();
    return reply;
  }

  // Waits for the reply's delay (or for ever when it hangs); false when the service stops first.
  bool wait_reply(const FakeReply& reply) {
    std::unique_lock lock(mutex);
    if (reply.hang) {
      changed.wait(lock, [&] { return stopping; });
      return false;
    }
    if (reply.delay.count() > 0) {
      return !changed.wait_for(lock, reply.delay, [&] { return stopping; });
    }
    return !stopping;
  }

  template <class Stream>
  void serve(Stream& stream);
  template <class Stream>
  void start_websocket(Stream&& stream, http::request<http::string_body> upgrade);
  void run_connection(tcp::socket socket);
  void accept_loop();
  void stop();
};

namespace {

template <class Stream>
class WsSession final : public WsSessionBase {
 public:
  WsSession(FakeService::Impl& owner, Stream&& stream) : owner_(owner), ws_(std::move(stream)) {}

  websocket::stream<Stream>& ws() { return ws_; }

  // When silence is set, the scripted frames are queued and no read is ever started, so nothing
  // the client sends is processed, pings included.
  void start() override {
    std::optional<std::vector<std::string>> silent;
    {
      std::lock_guard lock(owner_.mutex);
      silent = owner_.ws_silent_after;
    }
    if (!silent) return read();
    for (auto& frame : *silent) send(std::move(frame));
  }

  // Beast allows one outstanding async_write per stream, so a write starts only when the queue was
  // empty. After three sends in a row, one write runs and two wait for its completion.
  void send(std::string text) override {
    outbox_.push_back(std::move(text));
    if (outbox_.size() == 1) write_next();
  }

  void close() override {
    beast::error_code ec;
    beast::get_lowest_layer(ws_).close(ec);
  }

 private:
  void read() {
    // self keeps the session alive while the read is pending, even after ws_sessions drops it.
    auto self = shared_from_this();
    ws_.async_read(buffer_, [this, self](beast::error_code ec, size_t) {
      // Any read error, a close included, ends the reading and removes the session.
      if (ec) return finish();
      std::string text = beast::buffers_to_string(buffer_.data());
      // Empties the buffer, so the next message does not append to this one.
      buffer_.consume(buffer_.size());
      // Binary frames are dropped without being recorded, and reading goes on.
      if (ws_.got_text()) {
        std::function<std::vector<std::string>(const std::string&)> handler;
        {
          std::lock_guard lock(owner_.mutex);
          owner_.ws_frames.push_back(text);
          handler = owner_.ws_handler;
        }
        if (handler) {
          for (auto& reply : handler(text)) send(std::move(reply));
        }
        owner_.notify();
      }
      read();
    });
  }

  void write_next() {
    auto self = shared_from_this();
    ws_.text(true);
    // The buffer refers to outbox_.front(), which stays until the completion runs; push_back on a
    // deque keeps references to existing elements.
    ws_.async_write(asio::buffer(outbox_.front()), [this, self](beast::error_code ec, size_t) {
      outbox_.pop_front();
      // After a failed write, the rest of the queue is never sent.
      if (ec) return;
      if (!outbox_.empty()) write_next();
    });
  }

  void finish() {
    {
      std::lock_guard lock(owner_.mutex);
      owner_.ws_sessions.erase(shared_from_this());
    }
    owner_.notify();
  }

  FakeService::Impl& owner_;
  websocket::stream<Stream> ws_;
  beast::flat_buffer buffer_;
  std::deque<std::string> outbox_;
};

// Names are lowercased here, so header() and has_header() can match them in any case.
RecordedRequest record(const http::request<http::string_body>& req) {
  RecordedRequest r;
  r.method = std::string(req.method_string());
  r.target = std::string(req.target());
  r.path = r.target.substr(0, r.target.find('?'));
  for (const auto& field : req) {
    r.headers.emplace_back(ascii_lower(std::string(field.name_string())),
                           std::string(field.value()));
  }
  r.body = req.body();
  return r;
}

}  // namespace

template <class Stream>
void FakeService::Impl::start_websocket(Stream&& stream, http::request<http::string_body> upgrade) {
  auto session = std::make_shared<WsSession<std::decay_t<Stream>>>(*this, std::move(stream));
  beast::error_code ec;
  session->ws().accept(upgrade, ec);
  if (ec) return;
  {
    std::lock_guard lock(mutex);
    // A session accepted while stopping is not registered and is destroyed on return.
    if (stopping) return;
    ws_sessions.insert(session);
  }
  notify();
  asio::post(ioc, [session] { session->start(); });
}

template <class Stream>
void FakeService::Impl::serve(Stream& stream) {
  // Declared outside the loop, so bytes read past one request stay for the next on a kept-alive
  // connection.
  beast::flat_buffer buffer;
  while (true) {
    http::request_parser<http::string_body> parser;
    // Raises Beast's default request body limit, so large bodies still parse.
    parser.body_limit(256 * 1024 * 1024);
    beast::error_code ec;
    // Only the header is read first, so the slow-read choice is made by method and path before any
    // body bytes arrive.
    http::read_header(stream, buffer, parser, ec);
    if (ec) return;
    if (auto slow = slow_reads_for(parser.get())) {
      // A small receive buffer keeps the body in the sender's queue, as a slow line does: on
      // loopback the kernel would otherwise take megabytes at once and read them out slowly.
      beast::get_lowest_layer(stream).set_option(asio::socket_base::receive_buffer_size(16 * 1024),
                                                 ec);
      buffer.reserve(slow->bytes);  // else the parser asks for 512 bytes at a time
      // slow is captured by reference; it outlives trickle, which only lives in this branch.
      TrickleReads<Stream> trickle(stream, slow->bytes,
                                   [&] { return pause_unless_stopping(slow->pause); });
      http::read(trickle, buffer, parser, ec);
    } else {
      http::read(stream, buffer, parser, ec);
    }
    if (ec) return;
    auto req = parser.release();
    RecordedRequest recorded = record(req);
    // An upgrade to any other path is answered like an ordinary request, by route or 404.
    if (websocket::is_upgrade(req) && recorded.path == ws_path) {
      {
        std::lock_guard lock(mutex);
        requests.push_back(recorded);
      }
      notify();
      // Compiled only for movable streams; otherwise the upgrade is recorded and the connection
      // just ends.
      if constexpr (std::is_move_constructible_v<Stream>) {
        start_websocket(std::move(stream), std::move(req));
      }
      // The socket now belongs to the session, yet run_connection() still drops its handle from
      // open_fds, so stop() closes sessions through the I/O thread instead.
      return;
    }
    FakeReply reply = answer(recorded);
    // Returning here drops the connection without a response, when stopping or when the reply asks
    // for it.
    if (!wait_reply(reply) || reply.close_without_answer) return;
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::server, "velmora-fake");
    if (!reply.content_type.empty()) res.set(http::field::content_type, reply.content_type);
    // Set after Server and Content-Type, so a reply's own headers replace them.
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    res.body() = reply.body;
    res.keep_alive(req.keep_alive());
    if (reply.chunked) {
      res.chunked(true);
    } else {
      res.prepare_payload();
    }
    // prepare_payload() has already set Content-Length from the whole body: a 100-byte body
    // announces 100, sends 50, and the connection then closes.
    if (reply.cut_body) {
      res.keep_alive(false);
      res.body().resize(res.body().size() / 2);
    }
    http::write(stream, res, ec);
    // A kept-alive connection loops for its next request.
    if (ec || !res.keep_alive()) return;
  }
}

void FakeService::Impl::run_connection(tcp::socket socket) {
  // The handle is taken before the socket is moved, so forget() can still find it in open_fds.
  int fd = socket.native_handle();
  auto forget = [&] {
    std::lock_guard lock(mutex);
    open_fds.erase(fd);
  };
  if (tls) {
    asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls);
    beast::error_code ec;
    // A failed TLS handshake skips serve() and ends the connection.
    stream.handshake(asio::ssl::stream_base::server, ec);
    if (!ec) serve(stream);
    forget();
  } else {
    serve(socket);
    forget();
  }
}

// Accept blocks outside the lock. After stop() shuts the acceptor down, the stopping check comes
// before the error check, so the loop ends instead of retrying.
void FakeService::Impl::accept_loop() {
  while (true) {
    beast::error_code ec;
    tcp::socket socket(ioc);
    acceptor.accept(socket, ec);
    std::lock_guard lock(mutex);
    if (stopping) return;
    if (ec) continue;
    open_fds.insert(socket.native_handle());
    ++accepted;
    // Each connection gets its own thread, kept so stop() can join it.
    connections.emplace_back(
        [this, s = std::move(socket)]() mutable { run_connection(std::move(s)); });
  }
}

// The order matters: flag stopping and shut sockets down so blocked reads fail, wake all waits,
// end the accept loop before taking the thread list so no thread is added after the swap, join
// connections, close sessions on the I/O thread, then release the work guard so run() returns once
// their reads fail.
void FakeService::Impl::stop() {
  {
    std::lock_guard lock(mutex);
    stopping = true;
    for (int fd : open_fds) ::shutdown(fd, SHUT_RDWR);
  }
  notify();
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
  if (accept_thread.joinable()) accept_thread.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex);
    threads.swap(connections);
  }
  for (auto& t : threads) t.join();
  asio::post(ioc, [this] {
    std::set<std::shared_ptr<WsSessionBase>> sessions;
    {
      std::lock_guard lock(mutex);
      sessions = ws_sessions;
    }
    for (auto& s : sessions) s->close();
  });
  work.reset();
  if (io_thread.joinable()) io_thread.join();
}

FakeService::FakeService(std::optional<FakeTls> tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    impl_->tls.emplace(asio::ssl::context::tls_server);
    impl_->tls->use_certificate_chain(asio::buffer(tls->cert_pem));
    impl_->tls->use_private_key(asio::buffer(tls->key_pem), asio::ssl::context::pem);
  }
  // Port 0 lets the kernel choose a free port, read back into port.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->port = impl_->acceptor.local_endpoint().port();
  // The threads start last, once the acceptor is listening and the port is known.
  impl_->io_thread = std::thread([this] { impl_->ioc.run(); });
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  // The stopped flag makes a second call, such as the destructor's after an explicit stop(), do
  // nothing.
  if (!impl_->stopped) impl_->stop();
  impl_->stopped = true;
}

uint16_t FakeService::port() const { return impl_->port; }

std::string FakeService::base_url() const {
  return fill("{}://127.0.0.1:{}", impl_->tls ? "https" : "http", impl_->port);
}

void FakeService::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  auto key = std::make_pair(std::move(method), std::move(path));
  // Removes the earlier route for the same method and pattern, so the new one also moves to the
  // end.
  std::erase_if(impl_->routes, [&](const auto& r) { return r.first == key; });
  impl_->routes.emplace_back(std::move(key), std::move(handler));
}

void FakeService::push_reply(std::string method, std::string path, FakeReply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->queued[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void FakeService::read_slowly(std::string method, std::string path, size_t bytes,
                              std::chrono::milliseconds pause) {
  std::lock_guard lock(impl_->mutex);
  impl_->slow_reads.push_back({std::move(method), std::move(path), bytes, pause});
}

size_t FakeService::connections_accepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view method,
                                                      std::string_view path) const {
  std::lock_guard lock(impl_->mutex);
  std::vector<RecordedRequest> out;
  for (const auto& r : impl_->requests) {
    // The given path acts as the pattern, so "{}" matches any one segment of the recorded paths.
    if (r.method == method && path_matches(path, r.path)) out.push_back(r);
  }
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->requests.clear();
  // Received WebSocket frames are cleared along with the requests.
  impl_->ws_frames.clear();
}

bool FakeService::wait_until(const std::function<bool()>& done,
                             std::chrono::milliseconds limit) const {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // done is called without the lock, so it may call requests() or other locked getters.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::unique_lock lock(impl_->mutex);
    // Waits at most 20 ms, so changes that notify nobody are still seen; a limit of 60 s means up
    // to about 3000 checks.
    impl_->changed.wait_for(lock, std::chrono::milliseconds(20));
  }
  return true;
}

void FakeService::set_websocket_path(std::string path) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_path = std::move(path);
}

void FakeService::websocket_silent_after(std::vector<std::string> frames) {
  std::lock_guard lock(impl_->mutex);
  // Read in start(), so only sessions opened after this call go silent.
  impl_->ws_silent_after = std::move(frames);
}

void FakeService::on_websocket_text(
    std::function<std::vector<std::string>(const std::string&)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->ws_handler = std::move(handler);
}

std::vector<std::string> FakeService::websocket_frames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_frames;
}

size_t FakeService::websocket_sessions() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->ws_sessions.size();
}

void FakeService::websocket_send_all(const std::string& text) {
  // Session operations must run on the I/O thread; the set is copied, so the mutex is not held
  // while sessions send.
  asio::post(impl_->ioc, [this, text] {
    std::set<std::shared_ptr<WsSessionBase>> sessions;
    {
      std::lock_guard lock(impl_->mutex);
      sessions = impl_->ws_sessions;
    }
    for (auto& s : sessions) s->send(text);
  });
}

void FakeService::websocket_close_all() {
  // Closing the socket makes a pending read fail, and the session then removes itself through
  // finish().
  asio::post(impl_->ioc, [this] {
    std::set<std::shared_ptr<WsSessionBase>> sessions;
    {
      std::lock_guard lock(impl_->mutex);
      sessions = impl_->ws_sessions;
    }
    for (auto& s : sessions) s->close();
  });
}

}  // namespace velmora::test_support
