#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fiscal {

// One resolved address of a printer: IPv4 or IPv6, with its port.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  // "192.168.1.50:6001", "[fe80::1]:6001".
  std::string text() const;
  // 10/8, 172.16/12 or 192.168/16; loopback, public and every IPv6 address are not.
  bool is_private_ipv4() const;

  static SocketAddress ipv4(uint32_t host_order_address, uint16_t port);
  // A dotted-decimal IPv4 address as inet_pton reads it; nothing for anything else.
  static std::optional<SocketAddress> parse_ipv4(std::string_view text, uint16_t port);
};

}  // namespace velmora::fiscal
