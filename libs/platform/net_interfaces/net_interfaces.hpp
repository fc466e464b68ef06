// The machine's IPv4 interface addresses, as the operating system lists them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct InterfaceAddress {
  std::string adapter;                 // the adapter's name ("eth0", "lo")
  std::array<std::uint8_t, 4> ipv4{};  // a.b.c.d
  bool operator==(const InterfaceAddress&) const = default;
};

// "a.b.c.d"
std::string ipv4_text(const std::array<std::uint8_t, 4>& ip);

class InterfaceSource {
 public:
  virtual ~InterfaceSource() = default;
  // One entry per IPv4 address, in the order the system gives them; an adapter with
  // two addresses appears twice.
  virtual Result<std::vector<InterfaceAddress>> ipv4_addresses() = 0;
};

// The system's list (getifaddrs).
std::shared_ptr<InterfaceSource> system_interface_source();

// A list set by the caller, for tests and machines without interfaces.
class MemoryInterfaceSource : public InterfaceSource {
 public:
  explicit MemoryInterfaceSource(std::vector<InterfaceAddress> addresses = {});
  void set(std::vector<InterfaceAddress> addresses);
  // Makes the next listings fail with `text` until `set` is called again.
  void fail_with(std::string text);
  Result<std::vector<InterfaceAddress>> ipv4_addresses() override;

 private:
  std::mutex mu_;
  std::vector<InterfaceAddress> addresses_;
  std::string failure_;
};

}  // namespace orvane::platform
