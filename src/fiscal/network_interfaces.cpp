/*
 * Lists the computer's network interfaces through getifaddrs, one entry per list node. Each entry
 * has the name and the running, loopback and point-to-point flags; IPv4 nodes also get their
 * address and netmask in host byte order.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "fiscal/network_scan.h"

namespace velmora::fiscal {

std::vector<InterfaceAddress> system_interface_addresses() {
  ifaddrs* list = nullptr;
  // If the list cannot be read the result is empty, and the scan then reports that there is no
  // local network.
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    InterfaceAddress address;
    address.name = entry->ifa_name ? entry->ifa_name : "";
    address.running = (entry->ifa_flags & IFF_RUNNING) != 0;
    address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    address.point_to_point = (entry->ifa_flags & IFF_POINTOPOINT) != 0;
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      // ntohl converts to host order, so the scan's shifts find the first octet in the top byte.
      address.ipv4 = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
      if (entry->ifa_netmask) {
        address.netmask =
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      }
    }
    out.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace velmora::fiscal
