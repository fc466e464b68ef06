#include "platform/net_interfaces/net_interfaces.hpp"

namespace orvane::platform {

MemoryInterfaceSource::MemoryInterfaceSource(std::vector<InterfaceAddress> addresses)
    : addresses_(std::move(addresses)) {}

void MemoryInterfaceSource::set(std::vector<InterfaceAddress> addresses) {
  std::lock_guard lock(mu_);
  addresses_ = std::move(addresses);
  failure_.clear();
}

void MemoryInterfaceSource::fail_with(std::string text) {
  std::lock_guard lock(mu_);
  failure_ = std::move(text);
}

Result<std::vector<InterfaceAddress>> MemoryInterfaceSource::ipv4_addresses() {
  std::lock_guard lock(mu_);
  if (!failure_.empty()) return fail(failure_);
  return addresses_;
}

}  // namespace orvane::platform
