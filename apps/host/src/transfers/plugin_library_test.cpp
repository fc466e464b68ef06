// The plugin library between peers: the peer list against installed plugins, this host's
// offers as the folder changes, and a plugin installed from another host over loopback.
#include "transfers/plugin_library.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "access/gates.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "transfers/book.hpp"
#include "transfers/plugin_folder.hpp"
#include "transfers/side.hpp"
#include "transfers/test_ws_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using testkit::wait_for;

void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string file_text(const fs::path& path) {
  auto bytes = base::read_file(path);
  return bytes.ok() ? *bytes : "";
}

std::size_t count(const std::vector<std::string>& names, std::string_view name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// A host: a Hub on its own data folder with a plugins folder and a blob store.
struct Host {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  fs::path plugins = harness.data_dir() / "plugins";
  std::shared_ptr<runtime::Timer> sweep;
  Host() {
    fs::create_directories(plugins);
    hub->set_plugins_dir(plugins);
    sweep = *open_blob_store(hub, harness.data_dir());
  }
};

// An offer of files (relative path, bytes) as a peer would make it for a plugin.
net::Offer plugin_offer(const std::string& offer_id, std::optional<json::Value> meta,
                        const std::vector<std::pair<std::string, std::string>>& files) {
  net::Offer o;
  o.id = offer_id;
  o.consumer = "plugins";
  o.name = offer_id;
  o.meta = std::move(meta);
  for (const auto& [path, bytes] : files) {
    o.blobs.push_back({base::sha256_hex(bytes), bytes.size(), path, "application/octet-stream"});
    o.size += bytes.size();
  }
  return o;
}

json::Value meta_of(const std::string& id, json::Value api = json::Value()) {
  json::Value m = json::Value::object();
  m["pluginId"] = id;
  if (!api.is_null()) m["api"] = api;
  m["stamp"] = "0000000000000000";
  return m;
}

TEST(PeerPlugins, ListComparesOffersWithInstalledPlugins) {
  Host h;
  const std::vector<std::pair<std::string, std::string>> fx = {{"manifest.json", "{}"},
                                                               {"main.js", "1"}};
  put_file(h.plugins / "same" / "manifest.json", "{}");
  put_file(h.plugins / "same" / "main.js", "1");
  put_file(h.plugins / "extra" / "manifest.json", "{}");
  put_file(h.plugins / "extra" / "main.js", "1");
  put_file(h.plugins / "extra" / "more.js", "2");
  put_file(h.plugins / "byte" / "manifest.json", "{}");
  put_file(h.plugins / "byte" / "main.js", "2");
  json::Value no_id = json::Value::object();
  no_id["stamp"] = "0";
  struct Case {
    std::string offer_id;
    std::optional<json::Value> meta;
    std::string state;  // empty: left out of the list
    std::string api;
  } cases[] = {
      {"o-same", meta_of("same", 2), "same", "2"},
      {"o-extra", meta_of("extra", -1), "differs", "null"},
      {"o-byte", meta_of("byte", 1.5), "differs", "null"},
      {"o-missing", meta_of("missing"), "missing", "null"},
      {"o-none", std::nullopt, "", ""},
      {"o-no-id", no_id, "", ""},
      {"o-dots", meta_of(".."), "", ""},
      {"o-slash", meta_of("a/b"), "", ""},
      {"o-long", meta_of(std::string(129, 'x')), "", ""},
  };
  for (const auto& c : cases)
    note_peer_plugin_offer(*h.hub, "peer-1", plugin_offer(c.offer_id, c.meta, fx));
  // Announcing an id again replaces its row.
  note_peer_plugin_offer(*h.hub, "peer-1", plugin_offer("o-same", meta_of("same", 2), fx));
  const auto rows = plugins_from_peers(*h.hub);
  std::map<std::string, json::Value> by_offer;
  for (const auto& r : rows) by_offer[r["offerId"].get<std::string>()] = r;
  EXPECT_EQ(rows.size(), 4u);
  for (const auto& c : cases) {
    auto it = by_offer.find(c.offer_id);
    if (c.state.empty()) {
      EXPECT_EQ(it, by_offer.end()) << c.offer_id;
      continue;
    }
    ASSERT_NE(it, by_offer.end()) << c.offer_id;
    EXPECT_EQ(it->second["state"], c.state) << c.offer_id;
    EXPECT_EQ(json::write(it->second["api"]), c.api) << c.offer_id;
  }
  EXPECT_EQ(json::write(by_offer["o-same"]),
            R"({"peer":"peer-1","peerName":"a device","offerId":"o-same","pluginId":"same",)"
            R"("name":"o-same","size":3,"api":2,"state":"same"})");
}

TEST(PeerPlugins, RetractionsAndDeparturesEmitOnlyForKnownPeers) {
  Host h;
  h.harness.sink->take();
  drop_peer_plugin_offer(*h.hub, "nobody", "x");
  forget_peer_plugin_offers(*h.hub, "nobody");
  EXPECT_EQ(count(h.harness.sink->names(), "peer-plugins:changed"), 0u);
  note_peer_plugin_offer(*h.hub, "p", plugin_offer("a", meta_of("a"), {{"f", "1"}}));
  drop_peer_plugin_offer(*h.hub, "p", "not-offered");
  EXPECT_EQ(count(h.harness.sink->names(), "peer-plugins:changed"), 2u);
  EXPECT_EQ(peer_plugin_offers(*h.hub).size(), 1u);  // the entry stays
  transfer_peer_left(*h.hub, "p");
  EXPECT_TRUE(peer_plugin_offers(*h.hub).empty());
  EXPECT_EQ(count(h.harness.sink->names(), "peer-plugins:changed"), 3u);
}

TEST(PeerPlugins, InstallingRefusesHiddenIdsAndPeersThatAreGone) {
  Host h;
  note_peer_plugin_offer(*h.hub, "p", plugin_offer("a", meta_of(".hidden"), {{"f", "1"}}));
  auto key = install_plugin_from_peer(*h.hub, "p", "a");
  EXPECT_EQ(key.error_text(), "that machine is not connected");
  key = install_plugin_from_peer(*h.hub, "p", "b");
  EXPECT_EQ(key.error_text(), "that machine is not offering it any more");
}

// Host A offers its plugins to host B over a WebSocket on 127.0.0.1; B installs one when
// told to.
struct TwoHosts {
  Host a, b;
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "plugin-link");
  testing::WsLink link;
  std::shared_ptr<base::Queue<session::TransferEvent>> a_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<base::Queue<session::TransferEvent>> b_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<Engine> a_engine, b_engine;

  TwoHosts() {
    access::slots::plugin_library_available.fill([] { return true; });
    ConsumerGate all = [](const std::string&, const std::string&) { return true; };
    a_engine = Engine::create(link.server, all, a_events, rt);
    b_engine = Engine::create(link.client, all, b_events, rt);
    a_engine->set_peer_id("host-b");
    b_engine->set_peer_id("host-a");
    link.server->on_text = [w = std::weak_ptr<Engine>(a_engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.client->on_text = [w = std::weak_ptr<Engine>(b_engine)](const std::string& t) {
      if (auto e = w.lock()) e->handle_message(*json::parse(t));
    };
    link.start();
    register_transfer_engine(*a.hub, a_engine);
    register_transfer_engine(*b.hub, b_engine);
    // B asked A for its plugin library.
    access::note_library_want(*a.hub, "host-b", "plugins");
  }
  ~TwoHosts() {
    a_engine->shutdown();
    b_engine->shutdown();
    rt->stop();
    access::slots::plugin_library_available.clear();
  }
  // What B's session does with its engine's events.
  void drain_b() {
    while (auto e = b_events->try_pop()) {
      if (auto* offer = std::get_if<session::IncomingOffer>(&*e)) {
        if (offer->consumer != "plugins") continue;
        auto read = net::read_offer(offer->offer);
        if (read.ok()) note_peer_plugin_offer(*b.hub, "host-a", std::move(*read));
      } else if (auto* gone = std::get_if<session::OfferWithdrawn>(&*e)) {
        drop_peer_plugin_offer(*b.hub, "host-a", gone->key);
      } else if (auto* p = std::get_if<session::TransferProgress>(&*e)) {
        note_transfer_progress(*b.hub, p->record);
      }
    }
  }
  json::Value rows() {
    drain_b();
    return plugins_from_peers(*b.hub);
  }
};

TEST(PluginLibrary, APeersPluginIsInstalledOnCommandOverLoopback) {
  TwoHosts w;
  const std::string icon = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x10\0\0\0\x08", 24);
  put_file(w.a.plugins / "fx" / "manifest.json", R"({"name":"Glow","api":2,"icon":"icon.png"})");
  put_file(w.a.plugins / "fx" / "main.js", "export default 1;");
  put_file(w.a.plugins / "fx" / "shaders" / "glow.wgsl", std::string(300000, 'w'));
  put_file(w.a.plugins / "fx" / "icon.png", icon);
  put_file(w.a.plugins / "off" / "manifest.json", "{}");
  ASSERT_TRUE(w.a.hub->settings().set_plugins_disabled(R"(["off"])").ok());
  // B has an older fx of its own.
  put_file(w.b.plugins / "fx" / "manifest.json", "{}");
  put_file(w.b.plugins / "fx" / "old.js", "old");

  refresh_plugin_offers(*w.a.hub);
  ASSERT_TRUE(wait_for([&] { return w.rows().size() == 1; }));
  auto row = w.rows()[0];
  EXPECT_EQ(row["pluginId"], "fx");
  EXPECT_EQ(row["name"], "Glow");
  EXPECT_EQ(row["api"], 2);
  EXPECT_EQ(row["state"], "differs");
  const auto offers = peer_plugin_offers(*w.b.hub)[0].second;
  ASSERT_TRUE(offers[0].preview);
  EXPECT_EQ(offers[0].preview->w, 16u);
  // Nothing is fetched until the operator asks.
  EXPECT_FALSE(blob_store_of(*w.b.hub)->has_blob(base::sha256_hex("export default 1;")));
  EXPECT_EQ(file_text(w.b.plugins / "fx" / "old.js"), "old");

  auto key = install_plugin_from_peer(*w.b.hub, "host-a", "plg-fx");
  ASSERT_TRUE(key.ok()) << key.error_text();
  ASSERT_TRUE(wait_for([&] {
    w.drain_b();
    return fs::exists(w.b.plugins / "fx" / "main.js") &&
           !incoming_transfer_state(*w.b.hub, "host-a", "plg-fx");
  }));
  for (std::string rel : {"manifest.json", "main.js", "shaders/glow.wgsl", "icon.png"})
    EXPECT_EQ(file_text(w.b.plugins / "fx" / rel), file_text(w.a.plugins / "fx" / rel)) << rel;
  EXPECT_FALSE(fs::exists(w.b.plugins / "fx" / "old.js"));
  EXPECT_FALSE(fs::exists(w.b.plugins / ".incoming" / "fx"));
  EXPECT_FALSE(fs::exists(w.b.plugins / ".replaced-fx"));
  EXPECT_EQ(w.rows()[0]["state"], "same");

  // Disabling the plugin on A takes its offer back from B.
  ASSERT_TRUE(w.a.hub->settings().set_plugins_disabled(R"(["fx","off"])").ok());
  refresh_plugin_offers(*w.a.hub);
  ASSERT_TRUE(wait_for([&] { return w.rows().empty(); }));
  for (const auto& e : w.a.hub->area<hub::StandingOffers>().list()) EXPECT_NE(e.offer.id, "plg-fx");
  // Enabling it again offers it anew.
  ASSERT_TRUE(w.a.hub->settings().set_plugins_disabled("[]").ok());
  refresh_plugin_offers(*w.a.hub);
  ASSERT_TRUE(wait_for([&] { return w.rows().size() == 2; }));
}

TEST(PluginLibrary, PlacingNeverFollowsALinkOutOfThePluginsFolder) {
  TwoHosts w;
  put_file(w.a.plugins / "fx" / "manifest.json", "{}");
  put_file(w.a.plugins / "fx" / "main.js", "1");
  // B's staging folder and its fx folder are links to folders elsewhere.
  const fs::path away = w.b.harness.data_dir() / "away";
  put_file(away / "staging" / "fx" / "keep.txt", "keep");
  put_file(away / "old-fx" / "keep.txt", "keep");
  fs::create_symlink(away / "staging", w.b.plugins / ".incoming");
  fs::create_symlink(away / "old-fx", w.b.plugins / "fx");

  refresh_plugin_offers(*w.a.hub);
  ASSERT_TRUE(wait_for([&] { return w.rows().size() == 1; }));
  ASSERT_TRUE(install_plugin_from_peer(*w.b.hub, "host-a", "plg-fx").ok());
  ASSERT_TRUE(wait_for([&] {
    w.drain_b();
    return !incoming_transfer_state(*w.b.hub, "host-a", "plg-fx");
  }));
  EXPECT_FALSE(fs::is_symlink(w.b.plugins / "fx"));
  EXPECT_EQ(file_text(w.b.plugins / "fx" / "main.js"), "1");
  EXPECT_EQ(file_text(away / "staging" / "fx" / "keep.txt"), "keep");
  EXPECT_EQ(file_text(away / "old-fx" / "keep.txt"), "keep");
  EXPECT_FALSE(fs::exists(away / "old-fx" / "main.js"));
}

TEST(PluginLibrary, APluginWithOnlyAnUnsafeFileIsNotOffered) {
  Host h;
  put_file(h.plugins / "bad" / "a:b", "1");
  put_file(h.plugins / "good" / "manifest.json", "{}");
  refresh_plugin_offers(*h.hub);
  std::vector<std::string> ids;
  for (const auto& e : h.hub->area<hub::StandingOffers>().list()) ids.push_back(e.offer.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"plg-good"}));
}

TEST(PluginLibrary, ThePagesHearOfEachChangeInThePluginsFolderAndOfNothingElse) {
  Host h;
  watch_plugins_folder(h.hub);
  watch_plugins_folder(h.hub);  // one watch however often asked
  const auto told = [&] { return count(h.harness.sink->names(), kPluginsChanged); };
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_EQ(told(), 0u);
  put_file(h.plugins / "kit" / "manifest.json", R"({"id":"kit"})");
  ASSERT_TRUE(wait_for([&] { return told() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  const std::size_t after_install = told();
  EXPECT_LE(after_install, 2u) << "a plugin put in place is one burst of changes";
  put_file(h.plugins / "kit" / "main.js", "1");
  ASSERT_TRUE(wait_for([&] { return told() > after_install; }));
  fs::remove_all(h.plugins / "kit");
  const std::size_t before_removal = told();
  ASSERT_TRUE(wait_for([&] { return told() > before_removal; }));
}

}  // namespace
}  // namespace orvane::transfers
