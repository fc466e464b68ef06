// Sending a file from the pages to a connected peer: host A offers over a WebSocket on
// 127.0.0.1 to host B, through the same command bodies the pages call.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "transfers/book.hpp"
#include "transfers/engine.hpp"
#include "transfers/side.hpp"
#include "transfers/test_ws_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using commands::testing::Calls;
using commands::testing::error_of;

struct SendPeers {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "send-link");
  testing::WsLink link;
  std::shared_ptr<base::Queue<session::TransferEvent>> a_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<base::Queue<session::TransferEvent>> b_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<Engine> a_engine, b_engine;
  Calls calls;

  SendPeers() {
    ConsumerGate all = [](const std::string&, const std::string&) { return true; };
    a_engine = Engine::create(link.server, all, a_events, rt);
    b_engine = Engine::create(link.client, all, b_events, rt);
    a_engine->set_peer_id("phone");
    b_engine->set_peer_id("host-a");
    link.server->on_text = [w = std::weak_ptr<Engine>(a_engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.client->on_text = [w = std::weak_ptr<Engine>(b_engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.start();
    register_transfer_engine(*hub, a_engine);
    install_transfers(hub);
    install_transfer_bodies(*calls.bodies, {});
    calls.state->manage(commands::shared::hub, hub);
    EXPECT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::transfer, true).ok());
  }
  ~SendPeers() {
    a_engine->shutdown();
    b_engine->shutdown();
    rt->stop();
  }
  commands::Reply send(std::string_view command, std::string_view key, const std::string& peer,
                       const fs::path& path) {
    nlohmann::ordered_json args = {{std::string(key), peer}, {"path", path.string()}};
    return calls.call(command, args.dump());
  }
  // The consumer of the next offer B hears of.
  std::string next_offer_consumer() {
    std::string consumer;
    EXPECT_TRUE(testkit::wait_for([&] {
      while (auto e = b_events->try_pop()) {
        if (auto* o = std::get_if<session::IncomingOffer>(&*e)) {
          consumer = o->consumer;
          return true;
        }
      }
      return false;
    }));
    return consumer;
  }
};

TEST(SendCommands, AFileIsOfferedToTheConnectedPeer) {
  SendPeers p;
  const fs::path file = p.harness.data_dir() / "notes.txt";
  std::ofstream(file) << "hello";
  const std::regex id(
      R"(out/phone/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})");

  auto first = p.send("send_file_to_device", "clientId", "phone", file);
  ASSERT_TRUE(first.ok) << first.body;
  const std::string first_id = nlohmann::ordered_json::parse(first.body).get<std::string>();
  EXPECT_TRUE(std::regex_match(first_id, id)) << first_id;
  EXPECT_EQ(p.next_offer_consumer(), "files");

  auto second = p.send("send_file_to_machine", "hostId", "phone", file);
  ASSERT_TRUE(second.ok) << second.body;
  EXPECT_NE(nlohmann::ordered_json::parse(second.body).get<std::string>(), first_id);
  EXPECT_EQ(p.next_offer_consumer(), "desk-files");
}

TEST(SendCommands, RefusalsLeaveNoOfferBehind) {
  SendPeers p;
  const fs::path file = p.harness.data_dir() / "notes.txt";
  std::ofstream(file) << "hello";
  EXPECT_EQ(error_of(p.send("send_file_to_device", "clientId", "phone", p.harness.data_dir())),
            "not a file");
  EXPECT_EQ(error_of(p.send("send_file_to_device", "clientId", "gone", file)),
            "that device is not connected");
  EXPECT_EQ(error_of(p.send("send_file_to_machine", "hostId", "gone", file)),
            "that device is not connected");
  ASSERT_TRUE(p.hub->settings().set_host_switch(hub::HostSwitch::transfer, false).ok());
  for (auto [command, key] : {std::pair{"send_file_to_device", "clientId"},
                              std::pair{"send_file_to_machine", "hostId"}}) {
    EXPECT_EQ(error_of(p.send(command, key, "phone", file)), "transfers are off on this computer");
  }
  EXPECT_EQ(list_transfers(*p.hub).size(), 0u);
}

}  // namespace
}  // namespace orvane::transfers
