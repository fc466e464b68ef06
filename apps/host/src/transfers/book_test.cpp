// The Hub's transfer book against real engines in memory, a real blob store and a real
// Downloads folder.
#include "transfers/book.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "access/gates.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "transfers/side.hpp"
#include "transfers/test_memory_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using testkit::wait_for;

struct BookWorld {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(2, "xfer-book");
  std::shared_ptr<testing::MemoryCarrier> device_side = std::make_shared<testing::MemoryCarrier>();
  std::shared_ptr<testing::MemoryCarrier> host_side = std::make_shared<testing::MemoryCarrier>();
  std::shared_ptr<base::Queue<session::TransferEvent>> device_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<base::Queue<session::TransferEvent>> host_events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<Engine> device, host;
  std::shared_ptr<runtime::Timer> sweep;
  fs::path downloads;

  BookWorld() {
    sweep = *open_blob_store(hub, harness.data_dir());
    EXPECT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::transfer, true).ok());
    downloads = harness.data_dir() / "Downloads";
    ::setenv("ORVANE_DOWNLOADS", downloads.c_str(), 1);
    ConsumerGate all = [](const std::string&, const std::string&) { return true; };
    device = Engine::create(device_side, all, device_events, rt);
    host = Engine::create(host_side, all, host_events, rt);
    device_side->peer = host;
    host_side->peer = device;
    device->set_peer_id("host");
    host->set_peer_id("dev-1");
    register_transfer_engine(*hub, host);
  }
  ~BookWorld() {
    device->shutdown();
    if (host) host->shutdown();
    rt->stop();
    ::unsetenv("ORVANE_DOWNLOADS");
  }
  // The device offers files; the host's book records what its engine reports.
  void offer(const std::string& id, const std::string& name,
             const std::vector<std::pair<std::string, std::string>>& files) {
    net::Offer o;
    o.id = id;
    o.consumer = "files";
    o.name = name;
    std::map<std::string, fs::path> sources;
    for (const auto& [path, bytes] : files) {
      const std::string hash = base::sha256_hex(bytes);
      const fs::path f = harness.data_dir() / ("src-" + hash);
      EXPECT_TRUE(base::write_file_atomic(f, bytes).ok());
      sources[hash] = f;
      o.blobs.push_back({hash, bytes.size(), path, "application/octet-stream"});
      o.size += bytes.size();
    }
    ASSERT_TRUE(device->offer(o, std::make_shared<FileBlobSource>(sources)).ok());
    drain();
  }
  void drain() {
    while (auto e = host_events->try_pop()) {
      if (auto* in = std::get_if<session::IncomingOffer>(&*e)) {
        receive_transfer_offer(*hub, host, "dev-1", *net::read_offer(in->offer));
      } else if (auto* p = std::get_if<session::TransferProgress>(&*e)) {
        note_transfer_progress(*hub, p->record);
      }
    }
  }
  json::Value record(const std::string& key) {
    for (const auto& r : transfer_offers(*hub)) {
      if (r["key"] == key) return r;
    }
    return json::Value();
  }
  std::string state(const std::string& key) {
    auto r = record(key);
    return r.is_null() ? "absent" : r["state"]["kind"].get<std::string>();
  }
  bool wait_state(const std::string& key, const std::string& want) {
    return wait_for([&] { return state(key) == want; }, std::chrono::seconds(20));
  }
};

TEST(TransferBook, AcceptedOffersLandInDownloadsInsideTheirFolder) {
  BookWorld w;
  // A single file goes straight in; a second of that name gets "-2".
  w.offer("one", "a.png", {{"a.png", "first"}});
  EXPECT_EQ(w.state("in/dev-1/one"), "parked");
  ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/one").ok());
  ASSERT_TRUE(w.wait_state("in/dev-1/one", "done"));
  EXPECT_EQ(*base::read_file(w.downloads / "a.png"), "first");
  w.offer("two", "a.png", {{"a.png", "second"}});
  ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/two").ok());
  ASSERT_TRUE(w.wait_state("in/dev-1/two", "done"));
  EXPECT_EQ(*base::read_file(w.downloads / "a-2.png"), "second");
  // Several files under a name that is no plain name land in "received", inside.
  w.offer("esc", "../../escape", {{"x/one.txt", "1"}, {"two.txt", "22"}});
  ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/esc").ok());
  ASSERT_TRUE(w.wait_state("in/dev-1/esc", "done"));
  EXPECT_EQ(*base::read_file(w.downloads / "received" / "x" / "one.txt"), "1");
  EXPECT_EQ(*base::read_file(w.downloads / "received" / "two.txt"), "22");
  EXPECT_FALSE(fs::exists(w.harness.data_dir() / "escape"));
  // A plain name is the folder; taken, it gets "-2".
  for (const char* id : {"p1", "p2"}) {
    w.offer(id, "Photos", {{"p.jpg", std::string("photo-") + id}, {"q.jpg", id}});
    ASSERT_TRUE(accept_transfer_offer(*w.hub, std::string("in/dev-1/") + id).ok());
    ASSERT_TRUE(w.wait_state(std::string("in/dev-1/") + id, "done"));
  }
  EXPECT_EQ(*base::read_file(w.downloads / "Photos" / "p.jpg"), "photo-p1");
  EXPECT_EQ(*base::read_file(w.downloads / "Photos-2" / "p.jpg"), "photo-p2");
  // A hidden name is no folder name.
  EXPECT_EQ(received_folder_name(".ssh"), "received");
  EXPECT_EQ(received_folder_name("Photos"), "Photos");
  // The done record lists the paths; releasing drops the claim and the record.
  const auto done = w.record("in/dev-1/one");
  EXPECT_EQ(done["state"]["paths"][0], (w.downloads / "a.png").string());
  ASSERT_TRUE(release_transfer_record(*w.hub, "in/dev-1/one").ok());
  EXPECT_EQ(w.state("in/dev-1/one"), "absent");
}

// A placement that fails part way leaves nothing in Downloads and no claim, however often
// it is tried again.
TEST(TransferBook, AFailedPlacementTakesBackWhatItPlaced) {
  BookWorld w;
  // The second file needs a folder where the first one is a file.
  w.offer("mixed", "Mixed", {{"a.txt", "1"}, {"a.txt/b.txt", "2"}});
  for (int attempt = 0; attempt < 2; ++attempt) {
    ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/mixed").ok()) << attempt;
    ASSERT_TRUE(w.wait_state("in/dev-1/mixed", "failed")) << attempt;
    std::vector<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(w.downloads, ec)) {
      left.push_back(e.path().string());
    }
    EXPECT_TRUE(left.empty()) << attempt << " " << left.front();
    auto store = blob_store_of(*w.hub);
    for (const char* bytes : {"1", "2"}) {
      for (const auto& r : store->referrer_rows(base::sha256_hex(bytes))) {
        EXPECT_NE(r.key, "in/dev-1/mixed") << attempt;
      }
    }
  }
}

// The records name a peer as the hub's own lists do (here the desk's paired peers), else by
// the name its live engine was given, else "a device"; the key keeps the peer's id.
TEST(TransferBook, RecordsNameThePeer) {
  BookWorld w;
  {
    wiring::ScopedFill unnamed(access::slots::desk_peer_name, {});
    EXPECT_EQ(transfer_peer_name(*w.hub, "dev-1"), "a device");
    w.host->set_peer_name("Studio");
    EXPECT_EQ(transfer_peer_name(*w.hub, "dev-1"), "Studio");
    w.offer("named", "a.txt", {{"a.txt", "a"}});
    EXPECT_EQ(w.record("in/dev-1/named")["peerName"], "Studio");
    EXPECT_EQ(w.record("in/dev-1/named")["peer"], "dev-1");
  }
  wiring::ScopedFill desk(access::slots::desk_peer_name,
                          [](std::string_view id) -> std::optional<std::string> {
                            if (id == "dev-1") return std::string("Desk peer");
                            return std::nullopt;
                          });
  EXPECT_EQ(transfer_peer_name(*w.hub, "dev-1"), "Desk peer");
  EXPECT_EQ(transfer_peer_name(*w.hub, "nobody"), "a device");
}

// The history keeps a finished transfer, with the peer's name, once its connection went;
// a transfer of a live connection is listed once, by its engine.
TEST(TransferBook, TheHistoryKeepsTransfersOfAConnectionThatWent) {
  BookWorld w;
  wiring::ScopedFill desk(access::slots::desk_peer_name,
                          [](std::string_view id) -> std::optional<std::string> {
                            if (id == "dev-1") return std::string("Desk peer");
                            return std::nullopt;
                          });
  w.offer("kept", "a.txt", {{"a.txt", "kept bytes"}});
  ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/kept").ok());
  const auto history = [&] {
    w.drain();
    std::vector<std::string> rows;
    for (const auto& v : list_transfers(*w.hub))
      rows.push_back(v["name"].get<std::string>() + " " + v["direction"].get<std::string>() + " " +
                     v["peerName"].get<std::string>() + " " + v["state"].get<std::string>() + " " +
                     std::to_string(v["bytes"].get<int>()));
    return rows;
  };
  const std::vector<std::string> done = {"a.txt in Desk peer done 10"};
  ASSERT_TRUE(wait_for([&] { return history() == done; }, std::chrono::seconds(20)));
  w.host->shutdown();
  w.host.reset();
  ASSERT_TRUE(live_transfer_engines(*w.hub).empty());
  EXPECT_EQ(history(), done);
}

TEST(TransferBook, RefusalsAndLimits) {
  BookWorld w;
  EXPECT_EQ(accept_transfer_offer(*w.hub, "in/dev-1/none").error().text(), "no such offer");
  // Nine parked offers of one peer keep the newest eight.
  for (int i = 0; i < 9; ++i) {
    w.offer("o" + std::to_string(i), "f", {{"f", "bytes-" + std::to_string(i)}});
  }
  EXPECT_EQ(w.state("in/dev-1/o0"), "absent");
  EXPECT_EQ(w.state("in/dev-1/o8"), "parked");
  // The same blobs offered again replace the parked record.
  w.offer("again", "f", {{"f", "bytes-8"}});
  EXPECT_EQ(w.state("in/dev-1/o8"), "absent");
  // An engine that refuses while the transfer is pumped fails the record.
  w.device->retract_offer("o7");
  w.drain();
  EXPECT_EQ(w.state("in/dev-1/o7"), "parked");  // not withdrawn through the session here
  ASSERT_TRUE(accept_transfer_offer(*w.hub, "in/dev-1/o7").ok());
  ASSERT_TRUE(w.wait_state("in/dev-1/o7", "failed"));
  EXPECT_EQ(w.record("in/dev-1/o7")["state"]["reason"], "not offered");
  // Sending: no engine for the peer, then not a file.
  EXPECT_EQ(send_transfer(*w.hub, "nobody", "/etc/hostname", "files", std::nullopt).error().text(),
            "that device is not connected");
  EXPECT_EQ(
      send_transfer(*w.hub, "dev-1", w.harness.data_dir(), "files", std::nullopt).error().text(),
      "not a file");
  const fs::path f = w.harness.data_dir() / "pic.png";
  ASSERT_TRUE(base::write_file_atomic(f, "not really a png").ok());
  auto key = send_transfer(*w.hub, "dev-1", f, "files", std::nullopt);
  ASSERT_TRUE(key.ok());
  const auto sent = w.record(*key);
  EXPECT_EQ(sent["direction"], "out");
  EXPECT_EQ(sent["offer"]["blobs"][0]["type"], "image/png");
  EXPECT_EQ(sent["offer"]["blobs"][0]["hash"], base::sha256_hex("not really a png"));
  // The peer leaving removes parked records.
  transfer_peer_left(*w.hub, "dev-1");
  EXPECT_EQ(w.state(*key), "absent");
  EXPECT_EQ(w.state("in/dev-1/again"), "absent");
}

TEST(TransferBook, TurningTransfersOffDropsWhatDepartedPeersLeftParked) {
  BookWorld w;
  wiring::ScopedFill<hub::slots::Action> effect{hub::slots::transfers_turned_off,
                                                [&w] { drop_departed_parked_offers(*w.hub); }};
  w.offer("here", "f", {{"f", "from a connected device"}});
  // Offers recorded for a peer without a live engine: one that has left.
  for (const char* consumer : {"files", "desk-clipboard"}) {
    net::Offer o;
    o.id = std::string("gone-") + consumer;
    o.consumer = consumer;
    o.name = "f";
    o.blobs.push_back({base::sha256_hex(consumer), 1, "f", "text/plain"});
    o.size = 1;
    receive_transfer_offer(*w.hub, w.host, "dev-gone", o);
  }
  EXPECT_EQ(w.state("in/dev-gone/gone-files"), "parked");
  EXPECT_EQ(w.state("in/dev-gone/gone-desk-clipboard"), "parked");
  ASSERT_TRUE(w.hub->settings().set_host_switch(hub::HostSwitch::transfer, false).ok());
  EXPECT_EQ(w.state("in/dev-gone/gone-files"), "absent");
  EXPECT_EQ(w.state("in/dev-gone/gone-desk-clipboard"), "absent");
  // The connected device's offer is its session's to settle.
  EXPECT_EQ(w.state("in/dev-1/here"), "parked");
}

}  // namespace
}  // namespace orvane::transfers

namespace orvane::transfers {
namespace {

TEST(TransferBook, KeepsAt128RecordsDroppingTheOldestFinished) {
  BookWorld w;
  auto add = [&](const std::string& id, TransferState::Kind kind, std::int64_t at) {
    TransferBook::Entry e;
    e.record.key = incoming_key("p", id);
    e.record.peer = "p";
    e.record.offer.id = id;
    e.record.offer.consumer = "files";
    e.record.state.kind = kind;
    e.record.at_ms = at;
    add_transfer_record(*w.hub, std::move(e));
  };
  auto count = [&] { return transfer_offers(*w.hub).size(); };
  // None finished: the list grows past the limit.
  for (int i = 0; i < 128; ++i) add("f" + std::to_string(i), TransferState::Kind::fetching, 10);
  add("extra", TransferState::Kind::fetching, 20);
  EXPECT_EQ(count(), 129u);
  for (int i = 0; i < 129; ++i) {
    (void)remove_transfer_record(*w.hub,
                                 incoming_key("p", i < 128 ? "f" + std::to_string(i) : "extra"));
  }
  // Two done records of equal age: the earlier in the list goes.
  add("done-a", TransferState::Kind::done, 5);
  add("done-b", TransferState::Kind::done, 5);
  for (int i = 0; i < 126; ++i) add("g" + std::to_string(i), TransferState::Kind::parked, 50);
  EXPECT_EQ(count(), 128u);
  add("new", TransferState::Kind::parked, 60);
  EXPECT_EQ(count(), 128u);
  EXPECT_EQ(w.state("in/p/done-a"), "absent");
  EXPECT_EQ(w.state("in/p/done-b"), "done");
}

}  // namespace
}  // namespace orvane::transfers
