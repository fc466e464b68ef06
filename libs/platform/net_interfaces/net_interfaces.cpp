#include "platform/net_interfaces/net_interfaces.hpp"

namespace orvane::platform {

std::string ipv4_text(const std::array<std::uint8_t, 4>& ip) {
  return std::to_string(ip[0]) + "." + std::to_string(ip[1]) + "." + std::to_string(ip[2]) + "." +
         std::to_string(ip[3]);
}

}  // namespace orvane::platform
