#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>

#include "platform/net_interfaces/net_interfaces.hpp"

namespace orvane::platform {
namespace {

class SystemInterfaceSource : public InterfaceSource {
 public:
  Result<std::vector<InterfaceAddress>> ipv4_addresses() override {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
      return fail(std::string("listing interface addresses: ") + std::strerror(errno));
    }
    std::vector<InterfaceAddress> out;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
      const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
      InterfaceAddress addr;
      addr.adapter = it->ifa_name != nullptr ? it->ifa_name : "";
      std::memcpy(addr.ipv4.data(), &in->sin_addr.s_addr, 4);  // network order: a.b.c.d
      out.push_back(std::move(addr));
    }
    ::freeifaddrs(list);
    return out;
  }
};

}  // namespace

std::shared_ptr<InterfaceSource> system_interface_source() {
  return std::make_shared<SystemInterfaceSource>();
}

}  // namespace orvane::platform
