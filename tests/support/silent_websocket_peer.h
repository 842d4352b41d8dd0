#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::test_support {

// A frame the peer sends.
struct PeerFrame {
  std::string data;
  bool binary = false;
  // The bytes go out as they are instead of as a message: a close frame, a broken frame.
  bool raw = false;
};

// A WebSocket server on 127.0.0.1 that accepts one connection, sends its frames and then goes
// silent: it answers nothing more (so pings go unanswered) and keeps the connection open until it
// is destroyed, as a peer behind a dead network path would. With `hang_up_after`, it reads what
// the client sends meanwhile and hangs up itself after that long unless the client did first.
class SilentWebSocketPeer {
 public:
  explicit SilentWebSocketPeer(std::vector<PeerFrame> frames = {},
                               std::optional<std::chrono::milliseconds> hang_up_after = {});
  ~SilentWebSocketPeer();
  SilentWebSocketPeer(const SilentWebSocketPeer&) = delete;
  SilentWebSocketPeer& operator=(const SilentWebSocketPeer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:{port}/v1/ws".
  std::string url() const;

  // With hang_up_after: waits until the connection has ended; true when the client ended it.
  bool client_hung_up() const;
  // With hang_up_after: the bytes the client sent after the peer's frames.
  std::string received() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test_support
