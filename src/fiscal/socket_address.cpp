/*
 * Formats, classifies and builds SocketAddress values by reading the storage as sockaddr_in or
 * sockaddr_in6, chosen by family(). ipv4 and parse_ipv4 build IPv4 addresses only, stored in
 * network byte order, with the length set to sizeof(sockaddr_in).
 */
#include "fiscal/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "common/text.h"

namespace velmora::fiscal {

std::string SocketAddress::text() const {
  // "?" is returned for any other family, such as a default-built address with family 0.
  char host[INET6_ADDRSTRLEN] = "?";
  if (family() == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fill("{}:{}", host, ntohs(in->sin_port));
  }
  if (family() == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fill("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return host;
}

bool SocketAddress::is_private_ipv4() const {
  if (family() != AF_INET) return false;
  uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr);
  uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
  return first == 10 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168);
}

SocketAddress SocketAddress::ipv4(uint32_t host_order_address, uint16_t port) {
  SocketAddress out;
  auto* in = reinterpret_cast<sockaddr_in*>(&out.storage);
  in->sin_family = AF_INET;
  in->sin_port = htons(port);
  in->sin_addr.s_addr = htonl(host_order_address);
  out.length = sizeof(sockaddr_in);
  return out;
}

std::optional<SocketAddress> SocketAddress::parse_ipv4(std::string_view text, uint16_t port) {
  in_addr addr{};
  if (::inet_pton(AF_INET, std::string(text).c_str(), &addr) != 1) return std::nullopt;
  // inet_pton writes network order; ntohl turns it back because ipv4() converts it again.
  return ipv4(ntohl(addr.s_addr), port);
}

}  // namespace velmora::fiscal
