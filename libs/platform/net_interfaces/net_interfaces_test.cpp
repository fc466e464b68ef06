#include "platform/net_interfaces/net_interfaces.hpp"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

TEST(NetInterfacesTest, TheSystemListsTheLoopbackAddress) {
  auto list = system_interface_source()->ipv4_addresses();
  ASSERT_TRUE(list.ok()) << list.error_text();
  bool loopback = false;
  for (const auto& a : *list) {
    EXPECT_FALSE(a.adapter.empty());
    if (a.ipv4 == std::array<std::uint8_t, 4>{127, 0, 0, 1}) loopback = true;
  }
  EXPECT_TRUE(loopback) << "no 127.0.0.1 among " << list->size() << " addresses";
}

TEST(NetInterfacesTest, MemorySourceAnswersWhatWasSetOrItsFailure) {
  MemoryInterfaceSource source({{"eth0", {10, 0, 0, 2}}});
  ASSERT_TRUE(source.ipv4_addresses().ok());
  EXPECT_EQ(source.ipv4_addresses()->at(0).adapter, "eth0");
  source.fail_with("no interfaces here");
  EXPECT_EQ(source.ipv4_addresses().error_text(), "no interfaces here");
  source.set({});
  EXPECT_TRUE(source.ipv4_addresses()->empty());
  EXPECT_EQ(ipv4_text({192, 168, 1, 20}), "192.168.1.20");
}

}  // namespace
}  // namespace orvane::platform
