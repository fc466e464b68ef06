#include "platform/screen/linux/edid.hpp"

namespace orvane::platform::x11 {

std::string edid_monitor_name(std::string_view edid) {
  static constexpr unsigned char kHeader[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
  if (edid.size() < 128) return {};
  for (int i = 0; i < 8; ++i) {
    if (static_cast<unsigned char>(edid[i]) != kHeader[i]) return {};
  }
  // Four 18-byte descriptors from offset 54; a display descriptor starts with three zeros.
  for (std::size_t d = 54; d + 18 <= 126; d += 18) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(edid[d + i]); };
    if (at(0) != 0 || at(1) != 0 || at(2) != 0 || at(3) != 0xfc) continue;
    std::string name;
    for (std::size_t i = 5; i < 18 && at(i) != 0x0a; ++i) name.push_back(static_cast<char>(at(i)));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
  }
  return {};
}

}  // namespace orvane::platform::x11
