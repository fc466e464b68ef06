#include "hub/network/network.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "hub/channels.hpp"
#include "hub/commands.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"

namespace orvane::hub {
namespace {

using testing::HubHarness;
using testing::pending;
using A = platform::InterfaceAddress;

TEST(NetworkTest, AddressesAreClassifiedByTheirFirstTwoBytes) {
  struct Case {
    std::array<std::uint8_t, 4> ip;
    InterfaceKind kind;
  };
  const Case cases[] = {
      {{127, 0, 0, 1}, InterfaceKind::loopback},     {{127, 9, 9, 9}, InterfaceKind::loopback},
      {{169, 254, 10, 1}, InterfaceKind::linklocal}, {{169, 253, 1, 1}, InterfaceKind::other},
      {{10, 1, 2, 3}, InterfaceKind::lan},           {{192, 168, 0, 1}, InterfaceKind::lan},
      {{192, 169, 0, 1}, InterfaceKind::other},      {{172, 16, 0, 1}, InterfaceKind::lan},
      {{172, 31, 255, 1}, InterfaceKind::lan},       {{172, 32, 0, 5}, InterfaceKind::other},
      {{172, 15, 0, 5}, InterfaceKind::other},       {{100, 64, 1, 2}, InterfaceKind::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::ipv4_text(c.ip));
    EXPECT_EQ(classify_ipv4(c.ip), c.kind);
  }
}

class NetworkHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    h_.interfaces->set({
        {"wlan0", {100, 64, 1, 2}},
        {"eth1", {192, 168, 1, 20}},
        {"lo", {127, 0, 0, 1}},
        {"eth0", {10, 0, 0, 7}},
        {"usb0", {169, 254, 3, 4}},
        {"eth0", {10, 0, 0, 8}},
    });
    hub_ = h_.open();
  }
  Network net() { return hub_->network(); }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const auto& r : net().list_interfaces()) out.push_back(r.id + "=" + r.ip);
    return out;
  }

  HubHarness h_;
  std::shared_ptr<Hub> hub_;
};

TEST_F(NetworkHubTest, ListSortsByKindThenIdAndDisablesOtherAddressesByDefault) {
  EXPECT_EQ(ids(), (std::vector<std::string>{"lo=127.0.0.1", "eth0=10.0.0.7", "eth0=10.0.0.8",
                                             "eth1=192.168.1.20", "usb0=169.254.3.4",
                                             "wlan0=100.64.1.2"}));
  auto list = net().list_interfaces();
  EXPECT_EQ(list[1].url, "http://10.0.0.7:36400");
  EXPECT_EQ(list[1].name, "eth0");
  for (const auto& r : list) EXPECT_EQ(r.enabled, r.kind != InterfaceKind::other) << r.id;
  EXPECT_EQ(json::write(to_json(list.back())),
            R"({"id":"wlan0","name":"wlan0","ip":"100.64.1.2","kind":"other",)"
            R"("url":"http://100.64.1.2:36400","enabled":false})");

  h_.interfaces->fail_with("no listing");
  EXPECT_TRUE(net().list_interfaces().empty());
  EXPECT_EQ(net().selected_interface(), std::nullopt);
}

TEST_F(NetworkHubTest, SwitchesAreExactlyTrueAndAnnounced) {
  auto rx = hub_->channels().interfaces.subscribe();
  ASSERT_TRUE(net().set_interface_enabled("wlan0", true).ok());
  EXPECT_TRUE(net().is_interface_enabled("wlan0", InterfaceKind::other));
  EXPECT_EQ(pending(rx), 1);
  auto events = h_.sink->take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "interfaces:changed");
  EXPECT_EQ(events[0].payload, "null");

  ASSERT_TRUE(hub_->write_setting("iface_enabled:eth1", "TRUE").ok());
  EXPECT_FALSE(net().is_interface_enabled("eth1", InterfaceKind::lan));

  // Choosing an interface announces it but sends no notice.
  ASSERT_TRUE(net().set_selected_interface("nothing-like-it").ok());
  EXPECT_EQ(pending(rx), 0);
  EXPECT_EQ(h_.sink->take().size(), 1u);
  EXPECT_EQ(h_.row("selected_interface"), "nothing-like-it");
}

TEST_F(NetworkHubTest, TheSelectionFallsBackToTheFirstEnabledInterfaceByKind) {
  EXPECT_EQ(net().selected_interface(), "eth0");  // no choice stored: the first lan
  ASSERT_TRUE(net().set_selected_interface("eth1").ok());
  EXPECT_EQ(net().selected_interface(), "eth1");
  ASSERT_TRUE(net().set_interface_enabled("eth1", false).ok());
  EXPECT_EQ(net().selected_interface(), "eth0");
  EXPECT_EQ(h_.row("selected_interface"), "eth1");  // the stored choice stays
  ASSERT_TRUE(net().set_interface_enabled("eth0", false).ok());
  EXPECT_EQ(net().selected_interface(), "usb0");
  ASSERT_TRUE(net().set_interface_enabled("usb0", false).ok());
  EXPECT_EQ(net().selected_interface(), "lo");
  EXPECT_EQ(net().selected_interface_record()->ip, "127.0.0.1");
  ASSERT_TRUE(net().set_interface_enabled("lo", false).ok());
  ASSERT_TRUE(net().set_interface_enabled("wlan0", true).ok());
  EXPECT_EQ(net().selected_interface(), std::nullopt);  // never an "other" one by itself
  EXPECT_EQ(net().selected_interface_record(), std::nullopt);
  EXPECT_EQ(net().interface_url(std::nullopt), std::nullopt);
  ASSERT_TRUE(net().set_selected_interface("wlan0").ok());
  EXPECT_EQ(net().interface_url(std::nullopt), "http://100.64.1.2:36400");
  EXPECT_EQ(net().interface_url(std::string("eth1")), "http://192.168.1.20:36400");
  EXPECT_EQ(net().interface_url(std::string("gone")), std::nullopt);
}

TEST_F(NetworkHubTest, ALocalAddressIsServedOnlyOnAnEnabledInterface) {
  EXPECT_TRUE(net().is_local_address_enabled("10.0.0.8"));
  EXPECT_FALSE(net().is_local_address_enabled("100.64.1.2"));
  EXPECT_FALSE(net().is_local_address_enabled("::1"));
  EXPECT_FALSE(net().is_local_address_enabled("::ffff:127.0.0.1"));
  EXPECT_FALSE(net().is_local_address_enabled("10.9.9.9"));
  EXPECT_FALSE(net().is_local_address_enabled("not an address"));

  // Two adapters with one address: the first in sort order decides.
  h_.interfaces->set({{"b-lan", {10, 0, 0, 1}}, {"a-lan", {10, 0, 0, 1}}});
  ASSERT_TRUE(net().set_interface_enabled("a-lan", false).ok());
  EXPECT_FALSE(net().is_local_address_enabled("10.0.0.1"));
  ASSERT_TRUE(net().set_interface_enabled("a-lan", true).ok());
  ASSERT_TRUE(net().set_interface_enabled("b-lan", false).ok());
  EXPECT_TRUE(net().is_local_address_enabled("10.0.0.1"));
}

TEST_F(NetworkHubTest, SessionUrlsPutTheLanAddressBeforeLocalhost) {
  // By adapter name: eth0 comes first.
  EXPECT_EQ(net().session_urls(),
            (std::vector<std::string>{"http://10.0.0.7:36400", "http://localhost:36400"}));
  h_.interfaces->set({{"lo", {127, 0, 0, 1}}, {"usb0", {169, 254, 3, 4}}});
  EXPECT_EQ(net().session_urls(),
            (std::vector<std::string>{"http://169.254.3.4:36400", "http://localhost:36400"}));
  h_.interfaces->set({{"lo", {127, 0, 0, 1}}, {"wlan0", {100, 64, 1, 2}}});
  EXPECT_EQ(net().session_urls(), (std::vector<std::string>{"http://localhost:36400"}));
}

TEST_F(NetworkHubTest, CommandBodiesAnswerTheStateReadAfterTheChange) {
  auto listed = commands::set_interface_enabled(*hub_, "eth1", false);
  ASSERT_TRUE(listed.ok());
  ASSERT_TRUE(listed->is_array());
  EXPECT_EQ(listed->size(), 6u);
  EXPECT_EQ((*listed)[3]["id"], "eth1");
  EXPECT_EQ((*listed)[3]["enabled"], false);

  auto selected = commands::set_selected_interface(*hub_, "usb0");
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ((*selected)["id"], "usb0");
  EXPECT_EQ((*selected)["kind"], "linklocal");
  auto none = commands::set_selected_interface(*hub_, "gone");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ((*none)["id"], "eth0");  // the automatic choice applies

  h_.refuse_setting_writes();
  EXPECT_FALSE(commands::set_interface_enabled(*hub_, "eth0", true).ok());
}

// A stand-in Tailscale program that counts its runs.
class FakeTailscale {
 public:
  explicit FakeTailscale(const testing::TempDir& dir, const std::string& output)
      : path_(dir.path() / "tailscale"), count_(dir.path() / "runs") {
    std::ofstream f(path_);
    f << "#!/bin/sh\necho x >> '" << count_.string() << "'\ncat <<'EOF'\n" << output << "\nEOF\n";
    f.close();
    ::chmod(path_.c_str(), 0755);
  }
  std::string path() const { return path_.string(); }
  int runs() const {
    std::ifstream f(count_);
    int n = 0;
    std::string line;
    while (std::getline(f, line)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path count_;
};

TEST(NetworkTailscaleTest, TailscaleAddressesAreMarkedAndTheProbeIsCached) {
  testing::TempDir bin;
  FakeTailscale fake(bin, R"({"TailscaleIPs": ["100.64.1.2", "fd7a:115c:a1e0::1"],
                              "CurrentTailnet": {"Name": "example.ts.net"}})");
  HubHarness h;
  h.interfaces->set({{"lo", {127, 0, 0, 1}}, {"tailscale0", {100, 64, 1, 2}}});
  auto hub = h.open(true, {fake.path()});

  auto list = hub->network().network_interfaces();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[1].tailscale);
  EXPECT_EQ(list[1].detail, "example.ts.net");
  EXPECT_EQ(list[1].kind, InterfaceKind::other);
  EXPECT_FALSE(list[1].enabled);
  EXPECT_FALSE(list[0].tailscale);
  EXPECT_EQ(json::write(to_json(list[1])),
            R"({"id":"tailscale0","name":"tailscale0","ip":"100.64.1.2","kind":"other",)"
            R"("url":"http://100.64.1.2:36400","enabled":false,"provider":"tailscale",)"
            R"("detail":"example.ts.net"})");
  hub->network().network_interfaces();
  EXPECT_EQ(fake.runs(), 1);  // answered from the cache

  // Without an "other" address the program is not asked at all.
  h.interfaces->set({{"lo", {127, 0, 0, 1}}});
  hub->network().network_interfaces();
  EXPECT_EQ(fake.runs(), 1);
  // The plain list never carries the mark.
  h.interfaces->set({{"tailscale0", {100, 64, 1, 2}}});
  EXPECT_FALSE(hub->network().list_interfaces()[0].tailscale);
}

}  // namespace
}  // namespace orvane::hub
