#include "captures/save.hpp"

#include <gtest/gtest.h>

#include "captures/archive.hpp"
#include "captures/listing.hpp"
#include "captures/sources.hpp"
#include "captures/test_support.hpp"

namespace orvane::captures {
namespace {

using testing::names_in;
using testing::open_store;
using testing::read_json_file;
using testing::read_text;
using testing::TempDir;
using testing::utc;

std::string data_url(std::string_view type, std::string_view bytes) {
  return "data:" + std::string(type) + ";base64," + base::base64_encode(bytes);
}

// A still with ink, pasted pictures (blob, unreadable, data URL), a pointer, text and a
// framing is written whole: artifact, clean frame, assets, sidecar and manifest as recorded,
// and its editing sources are kept.
TEST(SaveStill, WritesEveryFileAsRecorded) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const fs::path blobs = tmp.path() / "blobs";
  const std::string blob_png = testing::png_of(3, 3, 7);
  const std::string hash = base::sha256_hex(blob_png);
  testing::write_text(blobs / hash, blob_png);
  store.set_blob_dir(blobs);
  slots::cursor_lookup.fill([](std::string_view id) -> std::optional<CursorMeta> {
    if (id != "arrow") return std::nullopt;
    return CursorMeta{"default", {1.0, 1.5}, {0.25, 0.0}};
  });

  const auto when = utc(2026, 7, 4, 17, 10, 50, 121);
  FinishedCapture shot = testing::still(when);
  shot.sidecar.context.url = "example.com/path";
  shot.sidecar.context.crop_origin_px = {40, 30};
  shot.sidecar.frame.points_scale = 1.0;
  using namespace annotation;
  shot.sidecar.annotations = {
      Freehand{"f1", 1, {1, 2, 3, 4}, std::nullopt, "#ff0000", std::nullopt, std::nullopt},
      PastedImage{"p1", 2, {0, 0, 3, 3}, 90.0, hash, "data:,junk"},
      PastedImage{"p2",
                  3,
                  {0, 0, 3, 3},
                  std::nullopt,
                  "nothex",
                  "data:text/plain;charset=utf-8;base64,AAAA"},
      PastedImage{"p3",
                  4,
                  {0, 0, 2, 2},
                  std::nullopt,
                  std::nullopt,
                  data_url("image/webp", "RIFFxxxxWEBP")},
      Cursor{"c1", {5, 5}, "arrow", std::nullopt},
      Cursor{"c2", {6, 6}, "unknown-shape", std::nullopt},
      Cursor{"c3", {7, 7}, "arrow", std::nullopt},
  };
  shot.sidecar.text = TextPass{"tesseract", {TextLine{"l1", "hello", {1, 1, 5, 2}, 0.5, true}}};
  shot.sidecar.framing = Framing{json::parse(R"({"style":"soft"})").value(), {8, 6, -2, 3}};
  capture_edit::UiNode root;
  root.id = "";
  root.role = "AXWindow";
  root.bbox = {-3, 0, 20, 9};
  shot.sidecar.ui = capture_edit::UiPass{
      "atspi", {capture_edit::UiWindow{"window:9", "Notes", std::nullopt, {-3, 0, 20, 9}, root}}};
  EditingSources sources;
  sources.frame_png = testing::png_of(16, 12, 3);
  sources.width = 16;
  sources.height = 12;
  sources.source_id = "display:7";
  sources.crop = NormRect{0.1, 0.2, 0.5, 0.5};
  sources.mosaics = {{1, 2, 3, 4}};
  shot.sources = sources;

  auto record = save_new_capture(store, shot, std::nullopt);
  slots::cursor_lookup.clear();
  ASSERT_TRUE(record.ok()) << record.error_text();
  const std::string id = record->id;
  const std::string short_id = *short_id_of(id);
  ASSERT_TRUE(id.starts_with("capture-20260704-171050-121-")) << id;
  const fs::path dir = store.root() / id;

  // The record.
  EXPECT_EQ(record->file_name, id + ".png");
  EXPECT_EQ(record->path, (dir / (id + ".png")).string());
  EXPECT_EQ(record->dir, dir.string());
  EXPECT_EQ(record->suggested_title, "Notes - todo.txt");
  EXPECT_EQ(record->created_at, "2026-07-04T17:10:50.121Z");
  EXPECT_EQ(record->status, CaptureStatus::ready);
  EXPECT_EQ(record->media_type, MediaType::image);
  EXPECT_GT(record->revision, 0u);
  EXPECT_EQ(to_json(*record)["mediaType"], "image");

  // The folder holds exactly the capture; nothing is left in staging.
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{"assets", "base", id + ".annot.json",
                                                     id + ".png", "manifest.json"}));
  EXPECT_TRUE(names_in(store.root() / ".pending").empty());
  EXPECT_EQ(read_text(dir / (id + ".png")), shot.png);
  EXPECT_EQ(read_text(dir / "base" / (id + ".png")), shot.sidecar.base_png);
  EXPECT_EQ(names_in(dir / "assets"), (std::vector<std::string>{"stamp-" + short_id + "-01.png",
                                                                "stamp-" + short_id + "-03.webp"}));
  EXPECT_EQ(read_text(dir / "assets" / ("stamp-" + short_id + "-01.png")), blob_png);
  EXPECT_EQ(read_text(dir / "assets" / ("stamp-" + short_id + "-03.webp")), "RIFFxxxxWEBP");

  // The manifest.
  json::Value manifest = read_json_file(dir / "manifest.json");
  EXPECT_EQ(json::write(manifest),
            R"({"schema":"orvane/capture@1","title":"","created":"2026-07-04T17:10:50.121Z",)"
            R"("app_version":"1.2.3","app":"Notes","window_title":"todo.txt",)"
            R"("url":"example.com/path","framed":true})");

  // The sidecar, pretty with two spaces and no final line feed.
  const std::string text = read_text(dir / (id + ".annot.json"));
  EXPECT_TRUE(text.starts_with("{\n  \"schema\": \"orvane/annot@1\",\n  \"frame\": {"));
  EXPECT_EQ(text.back(), '}');
  json::Value sidecar = json::parse(text).value();
  std::vector<std::string> keys;
  for (auto it = sidecar.begin(); it != sidecar.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"schema", "frame", "base_frame", "context", "text",
                                            "ui", "cursor_map", "framing", "annotations"}));
  EXPECT_EQ(json::write(sidecar["frame"]),
            R"({"size_px":[8,6],"scale":2.0,"points_scale":1.0,"origin":"top-left"})");
  EXPECT_EQ(sidecar["base_frame"], "base/" + id + ".png");
  EXPECT_EQ(json::write(sidecar["context"]),
            R"({"captured_at":"2026-07-04T17:10:50.121Z","app":"Notes","window_title":"todo.txt",)"
            R"("url":"example.com/path","crop_origin_px":[40,30]})");
  EXPECT_EQ(json::write(sidecar["text"]),
            R"({"engine":"tesseract","lines":[{"id":"l1","text":"hello","bbox":[1,1,5,2],)"
            R"("confidence":0.5,"clipped":true}]})");
  EXPECT_EQ(json::write(sidecar["ui"]),
            R"({"engine":"atspi","windows":[{"id":"window:9","app":"Notes","bbox":[-3,0,20,9],)"
            R"("root":{"id":"","role":"AXWindow","bbox":[-3,0,20,9]}}]})");
  EXPECT_EQ(
      json::write(sidecar["cursor_map"]),
      R"({"arrow":{"name":"default","size_pt":[1.0,1.5],"hotspot":[0.25,0.0],"png":"cursors/arrow.png"}})");
  EXPECT_EQ(json::write(sidecar["framing"]),
            R"({"spec":{"style":"soft"},"placement":{"width":8,"height":6,"x":-2,"y":3}})");
  const json::Value& annotations = sidecar["annotations"];
  ASSERT_EQ(annotations.size(), 6u);
  EXPECT_EQ(json::write(annotations[0]),
            R"({"type":"freehand","id":"f1","order":1,"bbox":[1,2,3,4],"enclosed_bbox":null,)"
            R"("color":"#ff0000","ocr_guess":null})");
  EXPECT_EQ(json::write(annotations[1]),
            R"({"type":"image","id":"p1","order":2,"bbox":[0,0,3,3],"path":"assets/stamp-)" +
                short_id + R"(-01.png","angle":90.0})");
  EXPECT_EQ(annotations[2]["path"], "assets/stamp-" + short_id + "-03.webp");
  EXPECT_EQ(json::write(annotations[3]),
            R"({"type":"cursor","id":"c1","at":[5,5],"cursor":"arrow"})");

  // The editing sources: the clean frame and the first edit record.
  auto checked = *CaptureId::parse(id);
  EXPECT_EQ(read_text(source_frame_path(store, checked)), sources.frame_png);
  auto edit = read_edit_record(store, checked);
  ASSERT_TRUE(edit);
  EXPECT_EQ((*edit)["schema"], "orvane/captureedit@1");
  EXPECT_EQ(json::write((*edit)["frame"]),
            R"({"file":")" + id + R"(.png","width":16,"height":12,"scale":1.0,"kind":"display"})");
  EXPECT_EQ(json::write((*edit)["crop"]), R"({"x":0.1,"y":0.2,"width":0.5,"height":0.5})");
  EXPECT_EQ(json::write((*edit)["mosaics"]), "[[1,2,3,4]]");

  // Listed as it was answered.
  auto listed = list_captures(store);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(json::write(to_json((*listed)[0])), json::write(to_json(*record)));
}

TEST(SaveStill, KindsCapturersAndCanvases) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto when = utc(2026, 3, 1, 9, 0, 0);

  auto by_agent =
      save_new_capture(store, testing::still(when), CapturedBy{CapturerKind::agent, "Claude"});
  ASSERT_TRUE(by_agent.ok());
  EXPECT_TRUE(by_agent->archived_at);
  auto by_client =
      save_new_capture(store, testing::still(when), CapturedBy{CapturerKind::client, "Phone"});
  ASSERT_TRUE(by_client.ok());
  EXPECT_FALSE(by_client->archived_at);
  EXPECT_EQ(json::write(to_json(*by_client)["capturedBy"]), R"({"kind":"client","name":"Phone"})");
  FinishedCapture code = testing::still(when);
  code.sidecar.code =
      CodeSource{"x = 1", "python",      "plug/dark", "a.py", capture_edit::CodeOrigin::typed,
                 std::nullopt, capture_edit::CodeNumbers{1}};
  auto coded = save_new_capture(store, code, std::nullopt);
  ASSERT_TRUE(coded.ok());
  auto coded_manifest = read_json_file(fs::path(coded->dir) / "manifest.json");
  EXPECT_EQ(coded_manifest["code"], true);
  EXPECT_FALSE(coded_manifest.contains("canvas"));
  EXPECT_FALSE(coded_manifest.contains("framed"));
  EXPECT_EQ(
      json::write(read_json_file(fs::path(coded->dir) / (coded->id + ".annot.json"))["code"]),
      R"({"text":"x = 1","lang":"python","theme":"plug/dark","filename":"a.py","origin":"typed","numbers":{"from":1}})");

  // Live listing: the agent's capture is archived, the other two show.
  auto live = list_captures(store);
  ASSERT_TRUE(live.ok());
  EXPECT_EQ(live->size(), 2u);
  // Plugin use: the code theme names the plugin once.
  EXPECT_EQ(plugin_usage_counts(store), (std::map<std::string, std::uint64_t>{{"plug", 1}}));

  const std::string canvas_id = new_capture_id(store, when);
  auto canvas = save_canvas_capture(store, canvas_id, "  My sketch \n", testing::still(when));
  ASSERT_TRUE(canvas.ok()) << canvas.error_text();
  EXPECT_EQ(canvas->title, "My sketch");
  auto canvas_manifest = read_json_file(store.root() / canvas_id / "manifest.json");
  EXPECT_EQ(canvas_manifest["canvas"], true);
  EXPECT_FALSE(canvas_manifest.contains("app"));
  const auto before = testing::tree(store.root());
  EXPECT_EQ(save_canvas_capture(store, canvas_id, "again", testing::still(when, 9)).error_text(),
            "capture " + canvas_id + " already exists");
  EXPECT_EQ(save_canvas_capture(store, "../x", "t", testing::still(when)).error_text(),
            "invalid capture id: ../x");
  EXPECT_EQ(testing::tree(store.root()), before);
}

// A save that fails at any essential step leaves the library as it was: no folder in the
// root, nothing in staging, nothing under ".sources".
TEST(SaveStill, FailedSavesRemoveWhatTheyCreated) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  ASSERT_TRUE(save_new_capture(store, testing::still(utc(2026, 1, 1, 0, 0, 0)), std::nullopt).ok());
  const auto before = testing::tree(store.root());
  for (const char* step : {"staged", "artifact-written", "commit"}) {
    testing::FailStep fail(step);
    FinishedCapture shot = testing::still(utc(2026, 1, 2, 0, 0, 0));
    shot.sources = EditingSources{};
    auto saved = save_new_capture(store, shot, std::nullopt);
    ASSERT_FALSE(saved.ok()) << step;
    EXPECT_NE(saved.error_text().find(std::string("failure injected at ") + step),
              std::string::npos)
        << saved.error_text();
    EXPECT_EQ(testing::tree(store.root()), before) << step;
  }
}

// A title is stored without control characters or reordering marks, and at most
// kCaptureTitleChars characters of it.
TEST(SaveStill, TitlesAreCleanedAndBounded) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  auto saved = save_new_capture(store, testing::still(utc(2026, 2, 2, 2, 2, 2)), std::nullopt);
  ASSERT_TRUE(saved.ok());
  const fs::path manifest = store.root() / saved->id / "manifest.json";
  struct Case {
    std::string given;
    std::string kept;
  };
  const Case cases[] = {
      {"  Quarterly report ", "Quarterly report"},
      {std::string("nul\0 and\nbreak", 14), "nul and break"},
      {"invoice\xE2\x80\xAE" "fdp.exe", "invoicefdp.exe"},
      {std::string(10 << 20, 't'), std::string(kCaptureTitleChars, 't')},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_capture_title(store, saved->id, c.given).ok());
    EXPECT_EQ(read_json_file(manifest)["title"], c.kept) << c.given.substr(0, 40);
  }
}

// A rewrite replaces picture and companions in one step, drops the old pasted pictures and
// keeps the manifest; a failed rewrite leaves the old version whole.
TEST(SaveStill, RewriteSwapsWholeVersions) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  FinishedCapture first = testing::still(utc(2026, 2, 2, 2, 2, 2));
  first.sidecar.annotations = {annotation::PastedImage{
      "p", 1, {0, 0, 1, 1}, std::nullopt, std::nullopt, data_url("image/png", "png-bytes")}};
  first.sidecar.framing = Framing{json::Value::object(), {}};
  auto saved = save_new_capture(store, first, std::nullopt);
  ASSERT_TRUE(saved.ok());
  const std::string id = saved->id;
  const fs::path dir = store.root() / id;
  ASSERT_TRUE(set_capture_title(store, id, "kept").ok());
  ASSERT_TRUE(fs::exists(dir / "assets"));
  EXPECT_EQ(read_json_file(dir / "manifest.json")["framed"], true);

  FinishedCapture second = testing::still(utc(2026, 2, 2, 2, 2, 2), 50);
  const auto old_tree = testing::tree(dir);
  {
    testing::FailStep fail("rewrite:artifact-written");
    EXPECT_FALSE(rewrite_capture(store, id, second).ok());
  }
  EXPECT_EQ(testing::tree(dir), old_tree);
  EXPECT_TRUE(names_in(store.root() / ".pending").empty());

  ASSERT_TRUE(rewrite_capture(store, id, second).ok());
  EXPECT_EQ(read_text(dir / (id + ".png")), second.png);
  EXPECT_EQ(read_text(dir / "base" / (id + ".png")), second.sidecar.base_png);
  EXPECT_FALSE(fs::exists(dir / "assets"));
  auto manifest = read_json_file(dir / "manifest.json");
  EXPECT_EQ(manifest["title"], "kept");
  EXPECT_FALSE(manifest.contains("framed"));
  EXPECT_TRUE(names_in(store.root() / ".pending").empty());
  EXPECT_EQ(rewrite_capture(store, "capture-20990101-000000-000-drakun", second).error_text(),
            "no such capture: capture-20990101-000000-000-drakun");
}

// What is written to the live manifest while a rewrite builds the new version (an archive, a
// new title) is still there once the new version is in place.
TEST(SaveStill, ARewriteKeepsManifestChangesMadeMeanwhile) {
  TempDir tmp;
  static const CaptureStore* busy_store = nullptr;
  static std::string busy_id;
  auto store = open_store(tmp.path());
  auto saved = save_new_capture(store, testing::still(utc(2026, 3, 3, 3, 3, 3)), std::nullopt);
  ASSERT_TRUE(saved.ok());
  busy_store = &store;
  busy_id = saved->id;
  testing::set_fault_hook([](std::string_view step) {
    if (step == "rewrite:copied") {
      EXPECT_TRUE(archive_capture(*busy_store, busy_id).ok());
      EXPECT_TRUE(set_capture_title(*busy_store, busy_id, "renamed meanwhile").ok());
    }
    return false;
  });
  const auto rewritten =
      rewrite_capture(store, busy_id, testing::still(utc(2026, 3, 3, 3, 3, 3), 50));
  testing::set_fault_hook(nullptr);
  ASSERT_TRUE(rewritten.ok()) << rewritten.error_text();
  const auto manifest = read_json_file(store.root() / busy_id / "manifest.json");
  EXPECT_TRUE(manifest.contains("archived"));
  EXPECT_EQ(manifest["title"], "renamed meanwhile");
}

// The sidecar's highlight and shape are the editor's records in whole pixels: the same
// members, written in the stored order, every optional one left out when absent.
TEST(SaveStill, HighlightAndShapeAreWrittenAsStored) {
  using namespace annotation;
  const Highlight band{"h1", 2, {10, -4, 120, 18}, "#ffe066", "Total", -2.5};
  const Highlight bare_band{"h2", 3, {0, 0, 1, 1}, "#ffe066", std::nullopt, std::nullopt};
  const Shape ring{"s1", 4, "ellipse", {5, 6, 70, 80}, "#00ff00", 12.0};
  const Shape box{"s2", 5, "rect", {0, 0, 2, 2}, "red", std::nullopt};
  EXPECT_EQ(json::write(to_json(SidecarAnnotation(band))),
            R"({"type":"highlight","id":"h1","order":2,"bbox":[10,-4,120,18],)"
            R"("color":"#ffe066","marked":"Total","angle":-2.5})");
  EXPECT_EQ(json::write(to_json(SidecarAnnotation(bare_band))),
            R"({"type":"highlight","id":"h2","order":3,"bbox":[0,0,1,1],"color":"#ffe066"})");
  EXPECT_EQ(json::write(to_json(SidecarAnnotation(ring))),
            R"({"type":"shape","id":"s1","order":4,"shape":"ellipse","bbox":[5,6,70,80],)"
            R"("color":"#00ff00","angle":12.0})");
  EXPECT_EQ(json::write_pretty(to_json(SidecarAnnotation(box))),
            "{\n  \"type\": \"shape\",\n  \"id\": \"s2\",\n  \"order\": 5,\n"
            "  \"shape\": \"rect\",\n  \"bbox\": [\n    0,\n    0,\n    2,\n    2\n  ],\n"
            "  \"color\": \"red\"\n}");
  // One declaration serves both forms: the editor's reads fractional pixels.
  static_assert(std::is_same_v<Highlight, capture_edit::annot::BasicHighlight<Box>>);
  static_assert(std::is_same_v<capture_edit::annot::Highlight,
                               capture_edit::annot::BasicHighlight<capture_edit::FourNumbers>>);
}

}  // namespace
}  // namespace orvane::captures
