// The capture library on offer: names and meta of capture offers, the files a capture
// folder offers, refreshes against a real library and blob store, and a peer fetching a
// capture over loopback.
#include "transfers/capture_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>

#include "access/gates.hpp"
#include "captures/archive.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "hub/hub.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/image_file/image_file.hpp"
#include "runtime/runtime.hpp"
#include "store/blob_rows.hpp"
#include "store/test_support.hpp"
#include "transfers/blob_store.hpp"
#include "transfers/book.hpp"
#include "transfers/engine.hpp"
#include "transfers/test_ws_link.hpp"

namespace orvane::transfers {
namespace capture_library_test {
namespace {

namespace fs = std::filesystem;
using captures::CaptureRecord;
using testkit::wait_for;

void put_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

CaptureRecord record(std::string title, std::optional<std::string> suggested) {
  CaptureRecord c;
  c.id = "20260101-100000-000";
  c.file_name = "Capture 1.png";
  c.path = "/lib/20260101-100000-000/Capture 1.png";
  c.title = std::move(title);
  c.suggested_title = std::move(suggested);
  c.created_at = "2026-01-01T10:00:00Z";
  return c;
}

TEST(CaptureOffers, NameAndMetaFollowTheTitles) {
  struct Case {
    std::string title;
    std::optional<std::string> suggested;
    std::string name;
    std::optional<std::string> meta_title;
  };
  const Case cases[] = {
      {"   ", "Mail", "Mail", "Mail"},
      {"   ", std::nullopt, "Capture 1.png", std::nullopt},
      {"  Report ", "Mail", "Report", "Report"},
      {"", "", "", ""},  // an empty suggested title still counts
  };
  for (const auto& c : cases) {
    const auto r = record(c.title, c.suggested);
    EXPECT_EQ(capture_offer_name(r), c.name) << c.title;
    const auto meta = capture_offer_meta(r);
    if (c.meta_title) {
      EXPECT_EQ(meta["title"], *c.meta_title) << c.title;
    } else {
      EXPECT_FALSE(meta.contains("title")) << c.title;
    }
  }
}

TEST(CaptureOffers, MetaKeysInOrderWithDurationsAndSizes) {
  auto image = record("Shot", std::nullopt);
  image.width = 8;
  image.height = 6;
  EXPECT_EQ(
      capture_offer_meta(image).dump(),
      R"({"captureId":"20260101-100000-000","kind":"image","createdAt":"2026-01-01T10:00:00Z",)"
      R"("title":"Shot","artifact":"Capture 1.png","width":8,"height":6})");
  auto video = record("", std::nullopt);
  video.media_type = captures::MediaType::video;
  video.width = 8;  // no height: no size
  struct Case {
    std::optional<double> duration;
    std::string written;
  };
  for (const auto& c :
       std::vector<Case>{{std::nullopt, ""},
                         {2.5, R"(,"durationSecs":2.5)"},
                         {std::numeric_limits<double>::infinity(), R"(,"durationSecs":null)"},
                         {std::nan(""), R"(,"durationSecs":null)"}}) {
    video.duration_secs = c.duration;
    EXPECT_EQ(
        capture_offer_meta(video).dump(),
        R"({"captureId":"20260101-100000-000","kind":"video","createdAt":"2026-01-01T10:00:00Z",)"
        R"("artifact":"Capture 1.png")" +
            c.written + "}");
  }
  video.path = "/lib/x/\xff.mp4";  // a name that is not UTF-8 is left out
  video.duration_secs.reset();
  EXPECT_FALSE(capture_offer_meta(video).contains("artifact"));
}

TEST(CaptureOffers, FilesDownToTwoSubfoldersInByteOrder) {
  testkit::TempDir dir;
  const fs::path top = dir.path() / "cap";
  for (std::string rel : {"b.png", "B.json", "a/x.txt", "a/b/y.txt", "a/b/c/too-deep.txt"})
    put_file(top / rel, rel);
  fs::create_symlink(top / "b.png", top / "link.png");
  std::vector<std::pair<std::string, fs::path>> files;
  list_capture_files(top, std::nullopt, 1, files);
  std::vector<std::string> relative;
  for (const auto& [rel, path] : files) {
    relative.push_back(rel);
    EXPECT_EQ(path, top / rel);
  }
  EXPECT_EQ(relative, (std::vector<std::string>{"B.json", "a/b/y.txt", "a/x.txt", "b.png"}));
  files.clear();
  list_capture_files(dir.path() / "missing", std::nullopt, 1, files);
  EXPECT_TRUE(files.empty());
}

// A host with a capture library and a blob store attached to its Hub.
struct Host {
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open();
  captures::CaptureStore library = captures::testing::open_store(harness.data_dir());
  std::shared_ptr<runtime::Timer> sweep;
  Host() {
    sweep = *open_blob_store(hub, harness.data_dir());
    captures::attach_to_hub(*hub, library);
  }
  std::string save(int seed, int minute) {
    auto saved = captures::save_new_capture(
        library, captures::testing::still(captures::testing::utc(2026, 1, 1, 10, minute, 0), seed),
        std::nullopt);
    if (!saved.ok()) throw std::runtime_error(saved.error_text());
    return saved->id;
  }
  std::vector<hub::StandingOffers::Entry> offers() {
    std::vector<hub::StandingOffers::Entry> out;
    for (auto& e : hub->area<hub::StandingOffers>().list()) {
      if (e.offer.consumer == "captures") out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<store::BlobReferrer> referrers(const std::string& hash) {
    auto db = hub->store();
    return store::blob_referrers_of(*db, hash).value();
  }
};

TEST(CaptureLibraryOffers, ReadyCapturesAreOfferedWithSharedPreviewsAndRetractedWhenGone) {
  Host h;
  refresh_capture_offers(*h.hub);
  EXPECT_TRUE(h.offers().empty());
  // Two captures of the same picture share one preview blob.
  const std::string a = h.save(3, 0);
  const std::string b = h.save(3, 1);
  refresh_capture_offers(*h.hub);
  auto offers = h.offers();
  ASSERT_EQ(offers.size(), 2u);
  std::map<std::string, hub::TransferOffer> by_id;
  for (auto& e : offers) by_id.emplace(e.offer.id, e.offer);
  ASSERT_TRUE(by_id.contains("cap-" + a) && by_id.contains("cap-" + b));
  const auto& offer = by_id["cap-" + a];
  const fs::path folder = h.library.root() / a;
  std::uint64_t sum = 0;
  for (const auto& blob : offer.blobs) {
    EXPECT_EQ(blob.hash, base::sha256_hex(*base::read_file(folder / blob.path))) << blob.path;
    sum += blob.size;
  }
  EXPECT_EQ(offer.size, sum);
  EXPECT_EQ((*offer.meta)["captureId"], a);
  ASSERT_TRUE(offer.preview);
  EXPECT_EQ(offer.preview->type, "image/jpeg");
  ASSERT_TRUE(by_id["cap-" + b].preview);
  const std::string preview = offer.preview->hash;
  EXPECT_EQ(by_id["cap-" + b].preview->hash, preview);
  EXPECT_THAT(h.referrers(preview),
              ::testing::UnorderedElementsAre(
                  store::BlobReferrer{"captures", "captures/" + a + "/preview"},
                  store::BlobReferrer{"captures", "captures/" + b + "/preview"}));
  {
    auto db = h.hub->store();
    EXPECT_EQ(store::testing::rows_of(*db, "SELECT blob_hash FROM capture_previews"),
              (std::vector<std::string>{preview}));
  }

  // An unchanged library changes nothing; a capture that left the library is taken back
  // and its preview claim released.
  refresh_capture_offers(*h.hub);
  EXPECT_EQ(h.offers().size(), 2u);
  ASSERT_TRUE(captures::archive_capture(h.library, a).ok());
  refresh_capture_offers(*h.hub);
  offers = h.offers();
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].offer.id, "cap-" + b);
  EXPECT_EQ(h.referrers(preview),
            (std::vector<store::BlobReferrer>{{"captures", "captures/" + b + "/preview"}}));
}

// A recording through its states, one refresh after each step: not offered while it is
// still processing or failed; once ready, offered, without a preview while it has no
// poster, with one made from the poster after, and from the poster's card picture once the
// take left one.
TEST(CaptureLibraryOffers, RecordingsAreOfferedOnceReadyAndPreviewedFromTheirPoster) {
  Host h;
  const std::string id = "capture-20260104-100000-000-drakun";
  const fs::path dir = h.library.root() / id;
  const fs::path failed = h.library.root() / ".sources" / (id + ".failed");
  put_file(dir / (id + ".annot.json"), R"({"media":{"type":"video","duration_secs":2}})");
  struct Step {
    const char* what;
    std::function<void()> change;
    bool offered;
    bool preview;
    std::uint64_t preview_width = 0;
  } steps[] = {
      {"processing", [] {}, false, false},
      {"failed", [&] { put_file(failed, ""); }, false, false},
      {"ready without a poster",
       [&] {
         fs::remove(failed);
         put_file(dir / (id + ".mp4"), "video");
       },
       true, false},
      {"ready with a poster",
       [&] { put_file(dir / "base" / (id + ".png"), captures::testing::png_of(8, 6, 9)); }, true,
       true, 8},
      {"ready with a card picture",
       [&] {
         const std::vector<std::uint8_t> rgb(4 * 3 * 3, 90);
         put_file(dir / "base" / (id + ".card.jpg"), *platform::image_file::encode_rgb_jpeg(rgb, 4, 3, 80));
       },
       true, true, 4},
  };
  for (const auto& step : steps) {
    step.change();
    refresh_capture_offers(*h.hub);
    const auto offers = h.offers();
    ASSERT_EQ(offers.size(), step.offered ? 1u : 0u) << step.what;
    if (!step.offered) continue;
    EXPECT_EQ(offers[0].offer.id, "cap-" + id) << step.what;
    EXPECT_EQ((*offers[0].offer.meta)["kind"], "video") << step.what;
    EXPECT_EQ(offers[0].offer.preview.has_value(), step.preview) << step.what;
    if (step.preview && offers[0].offer.preview) {
      EXPECT_EQ(offers[0].offer.preview->w, step.preview_width) << step.what;
    }
  }
}

// Host A offers its captures to a peer's engine over a WebSocket on 127.0.0.1; the peer
// fetches a capture's files and its preview by hash into its blob store.
TEST(CaptureLibraryOffers, APeerFetchesAnOfferedCaptureOverLoopback) {
  Host a, b;
  auto device_store = blob_store_of(*b.hub);
  auto rt = runtime::Runtime::start(2, "capture-link");
  testing::WsLink link;
  auto a_events = std::make_shared<base::Queue<session::TransferEvent>>();
  auto b_events = std::make_shared<base::Queue<session::TransferEvent>>();
  ConsumerGate all = [](const std::string&, const std::string&) { return true; };
  auto a_engine = Engine::create(link.server, all, a_events, rt);
  auto b_engine = Engine::create(link.client, all, b_events, rt);
  a_engine->set_peer_id("phone");
  b_engine->set_peer_id("host-a");
  link.server->on_text = [w = std::weak_ptr<Engine>(a_engine)](const std::string& t) {
    if (auto e = w.lock()) e->handle_message(*json::parse(t));
  };
  link.client->on_text = [w = std::weak_ptr<Engine>(b_engine)](const std::string& t) {
    if (auto e = w.lock()) e->handle_message(*json::parse(t));
  };
  link.start();
  register_transfer_engine(*a.hub, a_engine);
  access::note_library_want(*a.hub, "phone", "captures");

  const std::string id = a.save(5, 0);
  request_capture_offers_refresh(*a.hub);
  request_capture_offers_refresh(*a.hub);  // merged into the pending one
  std::optional<net::Offer> offer;
  ASSERT_TRUE(wait_for([&] {
    while (auto e = b_events->try_pop()) {
      if (auto* o = std::get_if<session::IncomingOffer>(&*e); o && o->consumer == "captures") {
        if (auto read = net::read_offer(o->offer); read.ok()) offer = std::move(*read);
      }
    }
    return offer.has_value();
  }));
  EXPECT_EQ(offer->id, "cap-" + id);
  ASSERT_TRUE(offer->preview);
  std::vector<std::pair<std::string, std::uint64_t>> wanted;
  for (const auto& blob : offer->blobs) wanted.emplace_back(blob.hash, blob.size);
  wanted.emplace_back(offer->preview->hash, offer->preview->size);
  for (const auto& [hash, size] : wanted) {
    auto sink = device_store->open_sink(hash, size, 0);
    ASSERT_TRUE(sink.ok()) << sink.error_text();
    auto ended = std::make_shared<std::atomic<int>>(-1);
    ASSERT_TRUE(b_engine
                    ->fetch(hash, 0, size,
                            std::make_unique<StoreFetchSink>(
                                std::move(*sink),
                                [ended](FetchOutcome o) { ended->store(static_cast<int>(o)); }))
                    .ok());
    ASSERT_TRUE(wait_for([&] { return ended->load() >= 0; }));
    EXPECT_EQ(ended->load(), static_cast<int>(FetchOutcome::completed)) << hash;
    EXPECT_TRUE(device_store->has_blob(hash)) << hash;
  }

  // Archiving the capture takes the offer back from the device.
  ASSERT_TRUE(captures::archive_capture(a.library, id).ok());
  refresh_capture_offers(*a.hub);
  bool withdrawn = false;
  ASSERT_TRUE(wait_for([&] {
    while (auto e = b_events->try_pop()) {
      if (auto* gone = std::get_if<session::OfferWithdrawn>(&*e); gone && gone->key == "cap-" + id)
        withdrawn = true;
    }
    return withdrawn;
  }));
  a_engine->shutdown();
  b_engine->shutdown();
  rt->stop();
}

}  // namespace
}  // namespace capture_library_test
}  // namespace orvane::transfers
