#include "drawings/store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "drawings/documents.hpp"
#include "drawings/requests.hpp"
#include "drawings/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "runtime/runtime.hpp"

namespace orvane::drawings {
namespace {

using testing::data_url;
using testing::kPng;
using testing::picture;
using testing::scene;
using testing::shape;

struct StoreFixture : ::testing::Test {
  testkit::TempDir dir{"orvane-drawings"};
  testing::FakeOverlays overlays;
  std::optional<std::string> viewed;
  std::vector<fs::path> revealed;
  std::shared_ptr<DrawingStore> store;
  std::shared_ptr<runtime::Runtime> runtime = runtime::Runtime::start(1);
  // The overlay page's start, as the surfaces answer it; none: started.
  std::shared_ptr<base::AnswerSlot<bool>> started;
  wiring::ScopedFill<std::function<std::optional<std::string>()>> viewing{
      slots::controls_viewed_source, [this] { return viewed; }};

  void SetUp() override {
    overlays.requests = std::make_shared<OverlayDocumentRequests>(overlays.pages());
    DrawingStoreConfig c;
    c.data_dir = dir.path();
    c.requests = overlays.requests;
    c.reveal = [this](const fs::path& p) -> Status {
      revealed.push_back(p);
      return {};
    };
    c.send = overlays.pages().send;
    c.page_started = [this](const std::string& label) {
      EXPECT_EQ(label, "overlay:display:1");
      if (started) return started;
      auto now = std::make_shared<base::AnswerSlot<bool>>();
      now->give(true);
      return now;
    };
    store = std::make_shared<DrawingStore>(std::move(c));
  }
  // The page command's load, its outcome awaited.
  std::future<Status> load(const std::string& id,
                           std::chrono::milliseconds wait = kOverlayStartWait) {
    auto outcome = std::make_shared<std::promise<Status>>();
    auto f = outcome->get_future();
    load_saved_drawing(
        store, id, runtime, [outcome](Status st) { outcome->set_value(std::move(st)); }, wait);
    return f;
  }
  std::size_t sent() {
    std::lock_guard lock(overlays.mu);
    return overlays.sent.size();
  }
  fs::path saved(const std::string& name) { return dir.path() / "drawings" / "saved" / name; }
  void write(const fs::path& p, const json::Value& doc) {
    ASSERT_TRUE(base::ensure_dir(p.parent_path()).ok());
    ASSERT_TRUE(base::write_file_atomically(p, json::write(doc)).ok());
  }
};

TEST(DrawingFileStem, KeepsAsciiLettersAndDigits) {
  const std::vector<std::pair<std::string, std::string>> cases = {{"display:1", "display-1"},
                                                                  {"window:42", "window-42"},
                                                                  {"écran 1", "-cran-1"},
                                                                  {"a😀b", "a-b"},
                                                                  {"", ""},
                                                                  {"../x", "---x"}};
  for (const auto& [name, stem] : cases) EXPECT_EQ(drawing_file_stem(name), stem) << name;
}

TEST(DrawingDocuments, LiveShapesAndStamps) {
  auto doc = scene({shape("b"),
                    shape("a"),
                    shape("c", true),
                    {{"id", "d"}, {"fields", {{"type", "rect"}}}},
                    {{"fields", {{"type", "rect"}, {"geometry", 1}, {"deleted", "yes"}}}}});
  EXPECT_EQ(count_live_shapes(doc), 3u);
  EXPECT_EQ(live_shape_ids(doc), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(count_live_shapes(json::Value::object()), 0u);
  EXPECT_EQ(rfc3339_utc(0, 0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(rfc3339_utc(0, 120000000), "1970-01-01T00:00:00.12Z");
  doc["savedAt"] = "x";
  doc["tail"] = 1;
  stamp_saved_at(doc);
  auto it = doc.begin();
  std::advance(it, 3);
  EXPECT_EQ(it.key(), "savedAt");
}

TEST_F(StoreFixture, SavingTwiceUnderOneNameFindsTheNextFreeName) {
  struct Case {
    std::string name, id, label;
  };
  const std::vector<Case> cases = {{"Meeting notes", "Meeting-notes", "Meeting notes"},
                                   {"Meeting notes", "Meeting-notes-2", "Meeting notes 2"},
                                   {"  !! ", "drawing", "drawing"},
                                   {"?", "drawing-2", "drawing 2"},
                                   {"\u3000écran 1 ", "cran-1", "cran 1"}};
  for (const auto& c : cases) {
    auto entry = store->save_drawing_document(c.name, scene({shape("s1")}));
    ASSERT_TRUE(entry.ok()) << entry.error().text();
    EXPECT_EQ((*entry)["id"], c.id);
    EXPECT_EQ((*entry)["label"], c.label);
    EXPECT_EQ((*entry)["deletable"], true);
    EXPECT_TRUE(fs::exists(saved(c.id + ".orvane.json")));
  }
  auto empty = store->save_drawing_document("x", scene({shape("s", true)}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(), "nothing to save");
}

TEST_F(StoreFixture, ListsPreviousAutosaveThenSavedNewestFirst) {
  auto stamped = [](const char* at) {
    auto d = scene({shape("s")});
    if (at != nullptr) d["savedAt"] = at;
    return d;
  };
  write(saved("old.orvane.json"), stamped("2026-01-01T00:00:00Z"));
  write(saved("none.orvane.json"), stamped(nullptr));
  write(saved("new.orvane.json"), stamped("2026-03-01T00:00:00Z"));
  write(saved("other.json"), stamped("2027-01-01T00:00:00Z"));
  write(saved("bad.orvane.json"), json::Value{{"format", "orvane/scene@2"}});
  write(dir.path() / "drawings" / "autosave" / "display-1.json", stamped("2025-01-01T00:00:00Z"));
  store->keep_previous_scene("display:1", scene({shape("p")}));

  std::vector<std::string> ids;
  for (const auto& e : store->list_drawing_entries("display:1")) ids.push_back(e["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"previous", "autosave", "new", "old", "none"}));
  auto listed = store->list_drawing_entries("display:1");
  EXPECT_EQ(listed[1]["label"], "Last session autosave");
  EXPECT_EQ(listed[1]["autosave"], true);
  EXPECT_EQ(listed[0]["label"], "Previous scene");
  // Another source has no previous scene nor autosave.
  EXPECT_EQ(store->list_drawing_entries("display:2").size(), 3u);
}

TEST_F(StoreFixture, ReadingPutsPicturesBackOnlyForContentKeys) {
  const std::string hash = base::sha256_hex(kPng);
  const fs::path assets = dir.path() / "drawings" / "assets";
  ASSERT_TRUE(base::ensure_dir(assets).ok());
  ASSERT_TRUE(base::write_file_atomically(assets / (hash + ".png"), kPng).ok());
  // A file a page could name by a path: it must stay a mere reference.
  ASSERT_TRUE(base::write_file_atomically(dir.path() / "x.png", "secret").ok());
  const std::string missing(64, 'a');
  auto doc =
      scene({picture("p1", "asset:" + hash), picture("p2", "asset:../../x"),
             picture("p3", "asset:" + missing), picture("p4", "asset:" + std::string(64, 'b'))});
  doc["assets"] = {{hash, {{"mime", "image/png"}, {"bytes", kPng.size()}}},
                   {"../../x", {{"mime", "image/png"}}},
                   {missing, {{"mime", "image/png"}}}};
  write(saved("pics.orvane.json"), doc);

  auto read = store->read_drawing_document("display:1", "pics");
  ASSERT_TRUE(read.ok()) << read.error().text();
  const auto& shapes = (*read)["shapes"];
  EXPECT_EQ(shapes[0]["fields"]["geometry"]["src"], data_url("image/png", kPng));
  EXPECT_EQ(shapes[1]["fields"]["geometry"]["src"], "asset:../../x");
  EXPECT_EQ(shapes[2]["fields"]["geometry"]["src"], "asset:" + missing);
  EXPECT_EQ(shapes[3]["fields"]["geometry"]["src"], "asset:" + std::string(64, 'b'));
  EXPECT_TRUE(read->contains("assets"));
}

TEST_F(StoreFixture, ReadFailuresNameWhatIsWrong) {
  write(saved("x.orvane.json"), json::Value{{"format", "other"}});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"previous", "that drawing is gone"},
      {"autosave", "that drawing can't be read"},
      {"x", "that drawing can't be read"},
      {"nothing-here", "that drawing can't be read"}};
  for (const auto& [id, text] : cases) {
    auto read = store->read_drawing_document("display:1", id);
    ASSERT_FALSE(read.ok()) << id;
    EXPECT_EQ(read.error().text(), text) << id;
  }
}

TEST_F(StoreFixture, DeletingAndDiscardingMissingFilesSucceeds) {
  EXPECT_TRUE(store->delete_saved_drawing("not-there").ok());
  EXPECT_TRUE(store->discard_autosave("display:1").ok());
  write(saved("a.orvane.json"), scene({shape("s")}));
  write(dir.path() / "drawings" / "autosave" / "display-1.json", scene({shape("s")}));
  write(dir.path() / "drawings" / "autosave" / "display-1.session.json", scene({shape("s")}));
  EXPECT_TRUE(store->delete_saved_drawing("a").ok());
  EXPECT_TRUE(store->discard_autosave("display:1").ok());
  EXPECT_FALSE(fs::exists(saved("a.orvane.json")));
  EXPECT_FALSE(fs::exists(dir.path() / "drawings" / "autosave" / "display-1.json"));
  EXPECT_TRUE(fs::exists(dir.path() / "drawings" / "autosave" / "display-1.session.json"));
}

TEST_F(StoreFixture, PreviousSceneIsKeptOnlyForAnUnknownDrawing) {
  write(saved("known.orvane.json"), scene({shape("a"), shape("b")}));
  struct Case {
    json::Value doc;
    bool kept;
  };
  const std::vector<Case> cases = {
      {scene({shape("a", true)}), false},        // nothing live
      {scene({shape("b"), shape("a")}), false},  // same ids as a saved drawing
      {scene({shape("a"), shape("c")}), true},   // new
      {scene({shape("c"), shape("a")}), false},  // same as the kept one
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto before = store->previous_scene_of("display:1");
    store->keep_previous_scene("display:1", cases[i].doc);
    const auto after = store->previous_scene_of("display:1");
    EXPECT_EQ(after.has_value() && before != after, cases[i].kept) << i;
  }
  auto read = store->read_drawing_document("display:1", "previous");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(live_shape_ids(*read), (std::vector<std::string>{"a", "c"}));
  EXPECT_TRUE(read->contains("savedAt"));
}

TEST_F(StoreFixture, LoadingKeepsTheOverlaysDrawingAndSendsTheDocument) {
  write(saved("plan.orvane.json"), scene({shape("x")}));
  overlays.set("display:1", scene({shape("unsaved")}));
  EXPECT_EQ(load("plan").get().error().text(), "no display");
  viewed = "display:1";
  ASSERT_TRUE(load("plan").get().ok());
  ASSERT_EQ(overlays.sent.size(), 1u);
  EXPECT_EQ(overlays.sent[0].first, "overlay:display:1");
  EXPECT_EQ(overlays.sent[0].second["kind"], "loadDocument");
  EXPECT_EQ(live_shape_ids(overlays.sent[0].second["doc"]), (std::vector<std::string>{"x"}));
  EXPECT_EQ(live_shape_ids(*store->previous_scene_of("display:1")),
            (std::vector<std::string>{"unsaved"}));

  // Saving without a document takes the overlay's.
  auto entry = store->save_current_drawing("From overlay", std::nullopt, std::nullopt);
  ASSERT_TRUE(entry.ok()) << entry.error().text();
  EXPECT_EQ((*entry)["id"], "From-overlay");
  auto nothing = store->save_current_drawing("x", std::string("display:9"), std::nullopt);
  EXPECT_EQ(nothing.error().text(), "nothing to save");
}

// Load pressed as drawing comes on: the overlay's page is still starting and would not hear
// the document. The load waits for it, and fails aloud when it does not start.
TEST_F(StoreFixture, ALoadWaitsForTheOverlayPageToStartAndFailsWhenItDoesNot) {
  using namespace std::chrono_literals;
  write(saved("plan.orvane.json"), scene({shape("x")}));
  overlays.set("display:1", scene({shape("unsaved")}));
  viewed = "display:1";

  started = std::make_shared<base::AnswerSlot<bool>>();
  auto waiting = load("plan");
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  EXPECT_EQ(sent(), 0u);
  started->give(true);
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiting.get().ok());
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(overlays.sent[0].second["kind"], "loadDocument");
  EXPECT_EQ(live_shape_ids(*store->previous_scene_of("display:1")),
            (std::vector<std::string>{"unsaved"}));

  struct Case {
    const char* what;
    bool fails;  // the page fails, else it never answers
  };
  for (const Case& c :
       {Case{"a page that failed", true}, Case{"a page that never starts", false}}) {
    started = std::make_shared<base::AnswerSlot<bool>>();
    auto f = load("plan", 300ms);
    if (c.fails) started->give(false);
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << c.what;
    const Status st = f.get();
    ASSERT_FALSE(st.ok()) << c.what;
    EXPECT_EQ(st.error().text(), "the drawing surface has not started") << c.what;
    EXPECT_EQ(sent(), 1u) << c.what;
  }
}

TEST_F(StoreFixture, RevealShowsTheNewestSavedFileOrTheFolder) {
  ASSERT_TRUE(store->reveal_drawings_folder().ok());
  write(saved("a.orvane.json"), scene({shape("s")}));
  ASSERT_TRUE(store->reveal_drawings_folder().ok());
  ASSERT_EQ(revealed.size(), 2u);
  EXPECT_EQ(revealed[0], dir.path() / "drawings" / "saved");
  EXPECT_EQ(revealed[1], saved("a.orvane.json"));
}

TEST(DrawingAssets, PicturesMoveOutOnceAndComeBack) {
  testkit::TempDir dir{"orvane-assets"};
  const fs::path assets = dir.path() / "assets";
  const fs::path blobs = dir.path() / "blobs";
  ASSERT_TRUE(base::ensure_dir(assets).ok());
  ASSERT_TRUE(base::ensure_dir(blobs).ok());
  const std::string gif = "GIF89a-bytes";
  const std::string gif_hash = base::sha256_hex(gif);
  ASSERT_TRUE(base::write_file_atomically(blobs / gif_hash, gif).ok());

  auto blob_shape = picture("b", "data:image/png;base64,!!");
  blob_shape["fields"]["geometry"]["blob"] = {{"hash", gif_hash}};
  auto upper = picture("u", "keep");
  upper["fields"]["geometry"]["blob"] = {{"hash", "ABC"}};
  auto doc =
      scene({picture("p1", data_url("image/png", kPng)), picture("p2", data_url("image/png", kPng)),
             picture("svg", "data:image/svg+xml,<svg/>"), blob_shape, upper,
             picture("w", data_url("image/svg+xml", "<svg/>"))});
  ASSERT_TRUE(extract_document_assets(doc, assets, blobs).ok());

  const std::string png_hash = base::sha256_hex(kPng);
  const std::string svg_hash = base::sha256_hex("<svg/>");
  const auto& s = doc["shapes"];
  EXPECT_EQ(s[0]["fields"]["geometry"]["src"], "asset:" + png_hash);
  EXPECT_EQ(s[1]["fields"]["geometry"]["src"], "asset:" + png_hash);
  EXPECT_EQ(s[2]["fields"]["geometry"]["src"], "data:image/svg+xml,<svg/>");
  EXPECT_EQ(s[3]["fields"]["geometry"]["src"], "asset:" + gif_hash);
  EXPECT_FALSE(s[3]["fields"]["geometry"].contains("blob"));
  EXPECT_TRUE(s[4]["fields"]["geometry"].contains("blob"));
  EXPECT_EQ(doc["assets"].size(), 3u);
  EXPECT_EQ(doc["assets"][png_hash], (json::Value{{"mime", "image/png"}, {"bytes", kPng.size()}}));
  EXPECT_TRUE(fs::exists(assets / (png_hash + ".png")));
  EXPECT_TRUE(fs::exists(assets / (gif_hash + ".gif")));
  EXPECT_TRUE(fs::exists(assets / (svg_hash + ".png")));

  const json::Value once = doc;
  ASSERT_TRUE(extract_document_assets(doc, assets, blobs).ok());
  EXPECT_EQ(doc, once);

  inline_drawing_assets(doc, assets);
  EXPECT_EQ(doc["shapes"][0]["fields"]["geometry"]["src"], data_url("image/png", kPng));
  EXPECT_EQ(doc["shapes"][3]["fields"]["geometry"]["src"], data_url("image/gif", gif));
}

TEST(DrawingAssets, ReadByHashSniffsTheType) {
  testkit::TempDir dir{"orvane-assets"};
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {kPng, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"GIF87a..", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBPVP8 ", "image/webp"},
      {"plain text", std::nullopt}};
  for (const auto& [bytes, mime] : cases) {
    const std::string hash = base::sha256_hex(bytes);
    ASSERT_TRUE(base::write_file_atomically(dir.path() / hash, bytes).ok());
    auto got = read_asset_by_hash(dir.path(), hash);
    EXPECT_EQ(got ? std::optional<std::string>(got->mime) : std::nullopt, mime);
  }
  EXPECT_FALSE(read_asset_by_hash(dir.path(), "../x"));
}

}  // namespace
}  // namespace orvane::drawings
