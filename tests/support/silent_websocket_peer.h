#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test_support {

// A frame the peer sends.
struct PeerFrame {
  std::string data;
  bool binary = false;
};

// A WebSocket server on 127.0.0.1 that accepts one connection, sends its frames and then goes
// silent: it reads nothing more (so pings go unanswered) and keeps the connection open until it
// is destroyed, as a peer behind a dead network path would.
class SilentWebSocketPeer {
 public:
  explicit SilentWebSocketPeer(std::vector<PeerFrame> frames = {});
  ~SilentWebSocketPeer();
  SilentWebSocketPeer(const SilentWebSocketPeer&) = delete;
  SilentWebSocketPeer& operator=(const SilentWebSocketPeer&) = delete;

  uint16_t port() const;
  // "ws://127.0.0.1:{port}/v1/ws".
  std::string url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmora::test_support
