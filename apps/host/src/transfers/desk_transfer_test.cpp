// The desk's clipboard and drag transfers against real engines in memory and a real blob
// store: offers built from items, the clipboard's offer on a link, drags taken back when
// idle, blobs fetched whole or read while they arrive, and the files a roam peer may take.
#include "transfers/desk_transfer.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "desk_layout/desk_peers.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"
#include "runtime/runtime.hpp"
#include "runtime/timer.hpp"
#include "transfers/book.hpp"
#include "transfers/side.hpp"
#include "transfers/test_memory_link.hpp"

namespace orvane::transfers {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::wait_for;

std::string desk_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) >> 3);
  return s;
}

// Serves one buffer, each read after `delay` (a peer that sends slowly or stops).
class SlowSource final : public hub::BlobSource {
 public:
  SlowSource(std::string bytes, std::chrono::milliseconds delay, std::uint64_t stop_after = ~0ull)
      : bytes_(std::move(bytes)), delay_(delay), stop_after_(stop_after) {}
  Result<std::string> read_range(std::string_view, std::uint64_t from, std::uint64_t to) override {
    std::this_thread::sleep_for(from >= stop_after_ ? 3s : delay_);
    return bytes_.substr(from, to - from);
  }

 private:
  std::string bytes_;
  std::chrono::milliseconds delay_;
  std::uint64_t stop_after_;
};

struct DeskWorld {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  std::shared_ptr<runtime::Runtime> rt = runtime::Runtime::start(3, "xfer-desk");
  std::shared_ptr<testing::MemoryCarrier> peer_side = std::make_shared<testing::MemoryCarrier>();
  std::shared_ptr<testing::MemoryCarrier> host_side = std::make_shared<testing::MemoryCarrier>();
  std::shared_ptr<base::Queue<session::TransferEvent>> events =
      std::make_shared<base::Queue<session::TransferEvent>>();
  std::shared_ptr<Engine> peer, host;
  std::shared_ptr<runtime::Timer> sweep;
  fs::path files = harness.data_dir() / "files";

  DeskWorld() {
    sweep = *open_blob_store(hub, harness.data_dir());
    EXPECT_TRUE(hub->settings().set_host_switch(hub::HostSwitch::transfer, true).ok());
    EXPECT_TRUE(base::ensure_dir(files).ok());
    ConsumerGate all = [](const std::string&, const std::string&) { return true; };
    peer = Engine::create(peer_side, all, events, rt);
    host = Engine::create(host_side, all, events, rt);
    peer_side->peer = host;
    host_side->peer = peer;
    peer->set_peer_id("host");
    host->set_peer_id("desk-1");
    register_transfer_engine(*hub, host);
  }
  ~DeskWorld() {
    access::slots::is_desk_peer.clear();
    peer->shutdown();
    host->shutdown();
    rt->stop();
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    const fs::path p = files / name;
    EXPECT_TRUE(base::write_file_atomic(p, bytes).ok());
    return p;
  }
  // The peer offers one blob served by `source`.
  std::string peer_offers(const std::string& bytes, std::shared_ptr<hub::BlobSource> source) {
    net::Offer o;
    o.id = "clip";
    o.consumer = "desk-clipboard";
    o.name = "a.bin";
    const std::string hash = base::sha256_hex(bytes);
    o.blobs.push_back({hash, bytes.size(), "a.bin", "application/octet-stream"});
    o.size = bytes.size();
    EXPECT_TRUE(peer->offer(o, std::move(source)).ok());
    return hash;
  }
};

PasteboardItem bytes_item(const std::string& name, const std::string& bytes) {
  PasteboardItem i;
  i.name = name;
  i.type = "application/octet-stream";
  i.bytes = bytes;
  i.size = bytes.size();
  return i;
}

PasteboardItem file_item(const fs::path& path) {
  PasteboardItem i;
  i.name = path.filename().string();
  i.type = "text/plain";
  i.source_path = path;
  i.size = fs::exists(path) ? fs::file_size(path) : 0;
  return i;
}

TEST(PasteboardOffer, IsBuiltFromTheItemsThatCarrySomething) {
  DeskWorld w;
  const fs::path a = w.file("a.txt", "alpha");
  const fs::path b = w.file("b.txt", "beta");
  PasteboardItem empty;
  empty.name = "nothing";
  struct Case {
    const char* what;
    std::vector<PasteboardItem> items;
    std::optional<std::string> name;  // none: nothing is built
    std::size_t blobs = 0;
  } cases[] = {
      {"no items", {}, std::nullopt},
      {"one file", {file_item(a)}, "a.txt", 1},
      {"three items",
       {file_item(a), file_item(b), bytes_item("clipboard.png", "png")},
       "3 items",
       3},
      {"an empty item is skipped", {empty, file_item(b)}, "b.txt", 1},
      {"only empty items", {empty}, std::nullopt},
      {"one unreadable file withholds all",
       {file_item(a), file_item(w.files / "gone.txt")},
       std::nullopt},
      {"two items of one name", {file_item(a), bytes_item("a.txt", "x")}, std::nullopt},
      {"an unsafe name", {bytes_item("../x", "x")}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto built = build_pasteboard_offer("id", "desk-drag", c.items);
    ASSERT_EQ(built.has_value(), c.name.has_value()) << c.what;
    if (!built) continue;
    EXPECT_EQ(built->offer.name, *c.name) << c.what;
    EXPECT_EQ(built->offer.blobs.size(), c.blobs) << c.what;
    EXPECT_EQ(built->offer.consumer, "desk-drag");
    std::uint64_t total = 0;
    for (const auto& blob : built->offer.blobs) {
      total += blob.size;
      // Every blob is served with the bytes its hash names.
      auto bytes = built->source->read_range(blob.hash, 0, blob.size);
      ASSERT_TRUE(bytes.ok()) << c.what;
      EXPECT_EQ(base::sha256_hex(*bytes), blob.hash) << c.what;
    }
    EXPECT_EQ(built->offer.size, total);
  }
}

TEST(PasteboardItems, AFileItemTakesItsMediaTypeFromItsExtension) {
  DeskWorld w;
  const auto item = local_input::local_file_offer_item(w.file("Photo.JPG", "jpeg"));
  ASSERT_TRUE(item);
  EXPECT_EQ(item->type, "image/jpeg");
  EXPECT_EQ(item->name, "Photo.JPG");
  EXPECT_EQ(local_input::local_file_offer_item(w.file("README", "r"))->type,
            "application/octet-stream");
  EXPECT_FALSE(local_input::local_file_offer_item(w.files));  // a folder is no item
}

TEST(PasteboardSource, ReadsInMemoryBytesWithinTheirEnd) {
  PasteboardSource s;
  s.bytes["h"] = std::make_shared<const std::string>("0123456789");
  auto past = s.read_range("h", 8, 12);
  ASSERT_FALSE(past.ok());
  EXPECT_EQ(past.error().text(), "past the end of the blob");
  EXPECT_EQ(*s.read_range("h", 10, 10), "");
  EXPECT_EQ(*s.read_range("h", 2, 5), "234");
  EXPECT_EQ(s.read_range("other", 0, 1).error().text(), "no such blob");
}

TEST(PasteboardOffer, ClipboardIdsFollowTheContentsAndTheirOrder) {
  auto id = [](std::vector<PasteboardItem> items) {
    auto built = build_pasteboard_offer("x", "desk-clipboard", items);
    return built ? clipboard_offer_id(built->offer) : std::string();
  };
  const std::string ab = id({bytes_item("a", "1"), bytes_item("b", "2")});
  EXPECT_EQ(ab.rfind("desk-clipboard/", 0), 0u);
  EXPECT_EQ(ab.size(), std::string("desk-clipboard/").size() + 16);
  EXPECT_EQ(ab, id({bytes_item("c", "1"), bytes_item("d", "2")}));  // names do not count
  EXPECT_NE(ab, id({bytes_item("b", "2"), bytes_item("a", "1")}));
  EXPECT_EQ(ab, "desk-clipboard/" +
                    base::sha256_hex(base::sha256_hex("1") + "\n" + base::sha256_hex("2") + "\n")
                        .substr(0, 16));
}

TEST(PasteboardHashes, AreRememberedUpTo512Files) {
  DeskWorld w;
  const fs::path first = w.file("f0", "0");
  ASSERT_TRUE(hash_pasteboard_file(first).has_value());
  std::size_t held = pasteboard_hashes_held();
  // Fill the memory up to 512 with files of their own.
  for (std::size_t i = 1; held < 512; ++i) {
    ASSERT_TRUE(hash_pasteboard_file(w.file("f" + std::to_string(i), std::to_string(i))));
    held = pasteboard_hashes_held();
  }
  EXPECT_EQ(*hash_pasteboard_file(first), base::sha256_hex("0"));  // remembered: no growth
  EXPECT_EQ(pasteboard_hashes_held(), 512u);
  ASSERT_TRUE(hash_pasteboard_file(w.file("one-more", "x")));
  EXPECT_EQ(pasteboard_hashes_held(), 1u);  // emptied before the 513th was kept
  // A changed file is hashed again.
  EXPECT_EQ(*hash_pasteboard_file(w.file("f0", "changed")), base::sha256_hex("changed"));
}

TEST(ClipboardOnLink, OneOfferPerContentsAndNoneForText) {
  DeskWorld w;
  auto clip = [](const std::string& bytes) {
    return build_pasteboard_offer("desk-clipboard", "desk-clipboard",
                                  {bytes_item("clipboard.png", bytes)});
  };
  EXPECT_TRUE(offer_clipboard_on_link(*w.host, clip("one")));
  EXPECT_TRUE(offer_clipboard_on_link(*w.host, clip("one")));  // the same id stands alone
  ASSERT_EQ(w.host->own_offers().size(), 1u);
  const std::string first = w.host->own_offers()[0].id;
  EXPECT_TRUE(wait_for([&] { return w.peer->held_offers().size() == 1; }));
  EXPECT_TRUE(offer_clipboard_on_link(*w.host, clip("two")));  // the old one is retracted
  ASSERT_EQ(w.host->own_offers().size(), 1u);
  EXPECT_NE(w.host->own_offers()[0].id, first);
  EXPECT_FALSE(offer_clipboard_on_link(*w.host, std::nullopt));  // only text now
  EXPECT_TRUE(w.host->own_offers().empty());
  EXPECT_TRUE(wait_for([&] { return w.peer->held_offers().empty(); }));
}

TEST(DragOffer, IsTakenBackOnceIdle) {
  DeskWorld w;
  const fs::path a = w.file("drag.txt", "dragged");
  EXPECT_FALSE(offer_drag(*w.hub, "nobody", "desk-drag/1", {file_item(a)}));
  ASSERT_TRUE(offer_drag(*w.hub, "desk-1", "desk-drag/1", {file_item(a)}));
  ASSERT_EQ(w.host->own_offers().size(), 1u);
  EXPECT_EQ(w.host->own_offers()[0].consumer, "desk-drag");
  retract_drag_offer_when_idle(*w.hub, "desk-1", "desk-drag/1", 7, {10ms, 1s});
  EXPECT_TRUE(w.host->own_offers().empty());
  EXPECT_TRUE(wait_for([&] { return w.peer->held_offers().empty(); }));
}

TEST(FetchToStore, WaitsAsLongAsBytesKeepComingAndGivesUpWhenTheyStop) {
  DeskWorld w;
  // Five chunks 150 ms apart: longer in all than the 400 ms without progress allowed.
  const std::string slow = desk_bytes(5 * 65536 - 100, 1);
  const std::string hash = w.peer_offers(slow, std::make_shared<SlowSource>(slow, 150ms));
  auto path = fetch_blob_to_store(*w.hub, "desk-1", hash, slow.size(), 400ms);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*base::read_file(*path), slow);
  // Stored already: answered at once.
  EXPECT_EQ(fetch_blob_to_store(*w.hub, "desk-1", hash, slow.size(), 1ms), path);

  // A peer that stops after its first chunk: nothing, and the part stays for a later try.
  const std::string stops = desk_bytes(3 * 65536, 2);
  const std::string stop_hash =
      w.peer_offers(stops, std::make_shared<SlowSource>(stops, 1ms, 65536 - 12));
  EXPECT_FALSE(fetch_blob_to_store(*w.hub, "desk-1", stop_hash, stops.size(), 400ms));
  EXPECT_TRUE(fs::exists(w.harness.data_dir() / "blobs" / (stop_hash + ".part")));
  EXPECT_FALSE(fetch_blob_to_store(*w.hub, "nobody", stop_hash, stops.size(), 400ms));
}

TEST(PasteStream, ReadsABlobWhileItArrives) {
  DeskWorld w;
  const std::string bytes = desk_bytes(4 * 65536 + 7, 3);
  const std::string hash = w.peer_offers(bytes, std::make_shared<SlowSource>(bytes, 20ms));
  auto stream =
      open_paste_stream(*w.hub, "desk-1", {hash, bytes.size(), "a.bin", "application/x"}, 2s);
  EXPECT_EQ(stream->size(), bytes.size());
  std::string out(bytes.size(), '\0');
  EXPECT_EQ(*stream->read_at(bytes.size(), out.data(), 10), 0u);  // at the end: nothing
  std::size_t at = 0;
  while (at < bytes.size()) {
    auto n = stream->read_at(at, out.data() + at, 50'000);
    ASSERT_TRUE(n.ok()) << n.error().text();
    ASSERT_GT(*n, 0u);
    at += *n;
  }
  EXPECT_EQ(out, bytes);
  EXPECT_TRUE(wait_for([&] { return blob_store_of(*w.hub)->has_blob(hash); }));

  // A peer that stops: a read that needs more fails once nothing came for the limit.
  const std::string stops = desk_bytes(3 * 65536, 4);
  const std::string stop_hash =
      w.peer_offers(stops, std::make_shared<SlowSource>(stops, 1ms, 65536 - 12));
  auto quiet =
      open_paste_stream(*w.hub, "desk-1", {stop_hash, stops.size(), "b.bin", "x/y"}, 300ms);
  std::string buf(100, '\0');
  auto late = quiet->read_at(2 * 65536, buf.data(), buf.size());
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().text(), "the machine offering this went quiet");
}

// A peer's drag dropped here: the dropped item's hash is found in the drag offer once it
// arrives, by path and size; the item is then fetched whole or read as it arrives.
TEST(DroppedItems, AreFoundInTheDragOfferAndFetchedOrStreamed) {
  DeskWorld w;
  const std::string bytes = desk_bytes(3 * 65536 + 11, 5);
  const std::string hash = base::sha256_hex(bytes);
  const DropRequest request{w.hub, "desk-1", "desk-drag/ab", bytes.size()};
  const net::OfferedBlob item{"", bytes.size(), "b.bin", "application/octet-stream"};
  // The offer comes a little after the drop.
  std::thread offering([&] {
    std::this_thread::sleep_for(100ms);
    net::Offer o;
    o.id = "desk-drag/ab";
    o.consumer = "desk-drag";
    o.name = "2 items";
    o.blobs = {{base::sha256_hex("a"), 1, "a.txt", "text/plain"},
               {hash, bytes.size(), "b.bin", "application/octet-stream"}};
    o.size = 1 + bytes.size();
    auto source = std::make_shared<PasteboardSource>();
    source->bytes[base::sha256_hex("a")] = std::make_shared<const std::string>("a");
    source->bytes[hash] = std::make_shared<const std::string>(bytes);
    EXPECT_TRUE(w.peer->offer(o, source).ok());
  });
  EXPECT_EQ(await_dropped_blob(request, item), hash);
  offering.join();

  struct Case {
    const char* what;
    DropRequest request;
    net::OfferedBlob item;
    bool found;
  } cases[] = {
      {"the item", request, item, true},
      {"another size", request, {"", bytes.size() - 1, "b.bin", "x/y"}, false},
      {"another name", request, {"", bytes.size(), "c.bin", "x/y"}, false},
      {"no link to that machine", {w.hub, "nobody", "desk-drag/ab", 1}, item, false},
      {"an offer that never comes", {w.hub, "desk-1", "desk-drag/cd", 1}, item, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(await_dropped_blob(c.request, c.item, {5ms, 300ms}).has_value(), c.found) << c.what;
  }

  const auto path = dropped_item_path(request, item);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(*base::read_file(*path), bytes);

  // Streams: one over the offered item reads it; one whose offer cannot come fails every
  // read with the drop's own text, and a read past the end answers nothing at all.
  auto stream = open_drop_stream(request, item, 2s);
  EXPECT_EQ(stream->size(), bytes.size());
  std::string out(bytes.size(), '\0');
  std::size_t at = 0;
  while (at < out.size()) {
    auto n = stream->read_at(at, out.data() + at, out.size() - at);
    ASSERT_TRUE(n.ok()) << n.error().text();
    ASSERT_GT(*n, 0u);
    at += *n;
  }
  EXPECT_EQ(out, bytes);
  auto lost = open_drop_stream({w.hub, "nobody", "desk-drag/ab", 1}, item, 2s);
  EXPECT_EQ(*lost->read_at(bytes.size(), out.data(), 1), 0u);
  for (int i = 0; i < 2; ++i) {
    auto read = lost->read_at(0, out.data(), 10);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().is(ErrorKind::not_found));
    EXPECT_EQ(read.error().text(), "the offer this drop was waiting for never came");
  }
}

// A roam link's gate follows the desk's own settings, not the permissions this machine
// gave the peer: the machine offering its clipboard to the one it crosses onto needs no
// permission from it. What a peer was asked for goes when it leaves.
TEST(DeskGate, FollowsTheCrossingTheTransferSwitchAndWhatWasAskedFor) {
  DeskWorld w;
  const std::string peer = "peer-host";
  struct Case {
    bool crossing, transfer, asked;
    std::string consumer;
    bool allowed;
  } cases[] = {
      {true, false, false, "desk-clipboard", true}, {false, true, true, "desk-clipboard", false},
      {true, false, false, "desk-drag", true},      {false, true, true, "desk-drag", false},
      {false, true, false, "desk-files", true},     {true, false, true, "desk-files", false},
      {false, false, true, "plugins", true},        {true, true, false, "plugins", false},
      {true, true, true, "files", false},           {true, true, true, "captures", false},
      {true, true, true, "drawing", false},         {true, true, true, "Desk-clipboard", false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(w.hub->settings().set_roam_crossing(c.crossing).ok());
    ASSERT_TRUE(w.hub->settings().set_host_switch(hub::HostSwitch::transfer, c.transfer).ok());
    const std::string asked_of = c.asked ? peer : "someone-else";
    desk_layout::note_asked_peer(*w.hub, asked_of, "plugins");
    const std::string who = c.asked ? peer : "never-asked";
    EXPECT_EQ(desk_consumer_allowed(*w.hub, who, c.consumer), c.allowed)
        << c.consumer << " crossing " << c.crossing << " transfer " << c.transfer;
  }
  // A peer that went away is asked again before its plugins are taken once it is back.
  transfer_peer_left(*w.hub, peer);
  EXPECT_FALSE(desk_consumer_allowed(*w.hub, peer, "plugins"));
  EXPECT_TRUE(desk_layout::asked_topics(*w.hub, peer).empty());
  EXPECT_EQ(desk_layout::asked_topics(*w.hub, "someone-else"),
            (std::vector<std::string>{"plugins"}));
}

TEST(DeskFiles, GoOnlyToRoamPeersWithTheRoamPermissionAndNeverFromTheProgramsFolders) {
  DeskWorld w;
  const fs::path plain = w.file("plain.txt", "plain");
  const fs::path own = w.harness.data_dir() / "blobs" / "secret";
  ASSERT_TRUE(base::write_file_atomic(own, "own").ok());
  const fs::path link = w.files / "link.txt";
  fs::create_symlink(own, link);
  set_guarded_folders(*w.hub, {w.harness.data_dir() / "blobs"});

  // A device is no roam peer: refused whatever it asks for.
  const auto device = access::register_paired_device(*w.hub, "Tablet", std::nullopt, false);
  const auto computer = access::register_paired_device(*w.hub, "Desk", std::nullopt, true);
  ASSERT_TRUE(device && computer);
  const std::string id = computer->client_id;
  w.host->set_peer_id(id);
  auto refused = send_desk_files(*w.hub, device->client_id, {plain});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().is(ErrorKind::denied));
  // A paired computer without the roam permission: refused too.
  ASSERT_TRUE(w.hub->settings().set_host_switch(hub::HostSwitch::roam, true).ok());
  ASSERT_TRUE(access::set_principal_permission(*w.hub, "computer", id,
                                               access::wire_name(access::PermissionResource::roam),
                                               "deny")
                  .ok());
  EXPECT_FALSE(send_desk_files(*w.hub, id, {plain}).ok());
  ASSERT_TRUE(access::set_principal_permission(*w.hub, "computer", id,
                                               access::wire_name(access::PermissionResource::roam),
                                               "allow")
                  .ok());

  struct Case {
    fs::path path;
    std::optional<std::string> refusal;
  } cases[] = {
      {own, "that file belongs to this program"},
      {link, "not a file"},
      {w.files, "not a file"},
      {w.files / "missing.txt", "not a file"},
      {w.files / ".." / "blobs" / "secret", "that file belongs to this program"},
      {plain, std::nullopt},
  };
  for (const auto& c : cases) {
    auto sent = send_desk_files(*w.hub, id, {c.path});
    if (c.refusal) {
      ASSERT_FALSE(sent.ok()) << c.path;
      EXPECT_EQ(sent.error().text(), *c.refusal) << c.path;
    } else {
      ASSERT_TRUE(sent.ok()) << c.path << ": " << sent.error().text();
      EXPECT_EQ(sent->size(), 1u);
    }
  }
  ASSERT_TRUE(wait_for([&] { return w.peer->held_offers().size() == 1; }));
  EXPECT_EQ(w.peer->held_offers()[0].consumer, "desk-files");
  EXPECT_EQ(w.peer->held_offers()[0].name, "plain.txt");
}

}  // namespace
}  // namespace orvane::transfers
