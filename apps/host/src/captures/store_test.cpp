#include "captures/store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "captures/archive.hpp"
#include "captures/listing.hpp"
#include "captures/manifest.hpp"
#include "captures/menu_state.hpp"
#include "captures/sweep.hpp"
#include "captures/test_support.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::captures {
namespace {

using testing::open_store;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

constexpr const char* kId = "capture-20260704-171050-121-drakun";

TEST(CaptureStore, OpensTheRootAndResolvesIds) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  EXPECT_EQ(store.root(), tmp.path() / "captures");
  for (const char* name : {".pending", ".sources", ".backup"}) {
    EXPECT_TRUE(fs::is_directory(store.root() / name)) << name;
  }
  // Settings: defaults, clamping, shared by copies.
  CaptureStore copy = store;
  EXPECT_EQ(store.naming_template(), "{app} - {window}");
  EXPECT_EQ(store.retention_days().archived_days, 14u);
  copy.set_retention_days(5000, 0);
  EXPECT_EQ(store.retention_days().archived_days, 3650u);
  EXPECT_EQ(store.retention_days().backup_days, 0u);
  copy.set_capture_reading(true);
  EXPECT_TRUE(store.capture_reading());
  EXPECT_FALSE(store.blob_dir());

  for (const char* bad : {".backup", ".pending", ".sources", "", ".", "..", "a/b"}) {
    EXPECT_EQ(capture_dir_path(store, bad).error_text(), std::string("invalid capture id: ") + bad);
    EXPECT_EQ(find_capture_dir(store, bad).error_text(), std::string("invalid capture id: ") + bad);
  }
  EXPECT_EQ(capture_dir_path(store, kId).error_text(), std::string("no such capture: ") + kId);

  // Only in .backup: found anywhere, not in the root.
  fs::create_directories(store.root() / ".backup" / kId);
  EXPECT_FALSE(capture_dir_path(store, kId).ok());
  EXPECT_EQ(*find_capture_dir(store, kId), store.root() / ".backup" / kId);
  fs::remove_all(store.root() / ".backup" / kId);

  // A folder with only a manifest is no capture; a video sidecar of the same stem is.
  const fs::path dir = store.root() / kId;
  write_text(dir / "manifest.json", R"({"schema":"orvane/capture@1"})");
  EXPECT_EQ(require_capture_artifact(store, kId).error_text(),
            std::string("no such capture: ") + kId);
  write_text(dir / (std::string(kId) + ".annot.json"), R"({"media":{"type":"audio"}})");
  EXPECT_FALSE(require_capture_artifact(store, kId).ok());
  write_text(dir / (std::string(kId) + ".annot.json"),
             R"({"frame":{"size_px":[1920,1080]},"media":{"type":"video"}})");
  EXPECT_TRUE(require_capture_artifact(store, kId).ok());
  auto frame = read_sidecar_frame(store, kId);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->width, 1920u);
  EXPECT_EQ(frame->height, 1080u);
  EXPECT_EQ(frame->scale, 1.0);
  for (const char* sidecar : {R"({"frame":{"size_px":[1920]}})", R"({"frame":{"size_px":[-1,5]}})",
                              R"({"frame":{"size_px":[1.5,5]}})", "not json"}) {
    write_text(dir / (std::string(kId) + ".annot.json"), sidecar);
    EXPECT_FALSE(read_sidecar_frame(store, kId)) << sidecar;
  }

  // Stripping blocks: absent keys ignored, others removed, written pretty; no sidecar, no file.
  write_text(dir / (std::string(kId) + ".annot.json"), R"({"a":1,"text":{"x":[]},"ui":2})");
  ASSERT_TRUE(strip_sidecar_blocks(store, kId, {"text", "ui", "nope"}).ok());
  EXPECT_EQ(read_text(dir / (std::string(kId) + ".annot.json")), "{\n  \"a\": 1\n}");
  write_text(dir / (std::string(kId) + ".annot.json"), "[1]");
  EXPECT_EQ(strip_sidecar_blocks(store, kId, {"a"}).error_text(),
            (dir / (std::string(kId) + ".annot.json")).string() + " is not an object");
  fs::remove(dir / (std::string(kId) + ".annot.json"));
  ASSERT_TRUE(strip_sidecar_blocks(store, kId, {"a"}).ok());
  EXPECT_FALSE(fs::exists(dir / (std::string(kId) + ".annot.json")));

  // Companion paths and staging names.
  auto id = *CaptureId::parse(kId);
  EXPECT_EQ(camera_clip_path(store, id, 2),
            store.root() / ".sources" / (std::string(kId) + ".cam2.mp4"));
  EXPECT_EQ(audio_channel_path(store, id, AudioChannelKind::microphone).filename(),
            std::string(kId) + ".mic.wav");
  const std::string pending = pending_capture_path(store).filename().string();
  EXPECT_TRUE(pending.starts_with("capture-") && pending.ends_with(".png")) << pending;
  EXPECT_EQ(pending.size(), std::string("capture-20260704-171050-121-kabiv.png").size());
  const std::string recording = pending_recording_path(store).filename().string();
  EXPECT_EQ(recording.size(), std::string("recording-20260704-171225-mulor.mp4").size());
}

// A link planted in the library, pointing outside it, is never followed: not in listing,
// not in resolving, not by archive, delete or the sweep; the outside stays untouched.
TEST(CaptureStore, LinksNeverLeadOutOfTheLibrary) {
  TempDir tmp;
  auto store = open_store(tmp.path() / "data");
  const fs::path outside = tmp.path() / "outside";
  const std::string victim = "capture-20200101-000000-000-drakun";
  write_text(outside / victim / (victim + ".png"), "precious");
  write_text(outside / victim / "manifest.json",
             R"({"schema":"orvane/capture@1","archived":"2000-01-01T00:00:00Z"})");
  write_text(outside / "secret.txt", "secret");
  const auto before = testing::tree(outside);

  // A link in place of a capture folder, in the root and in .backup.
  fs::create_directory_symlink(outside / victim, store.root() / victim);
  fs::create_directory_symlink(outside / victim, store.root() / ".backup" / victim);
  // A real capture folder whose artifact, manifest and subfolders are links.
  const std::string linked = "capture-20260101-000000-000-blakun";
  fs::create_directories(store.root() / linked);
  fs::create_symlink(outside / "secret.txt", store.root() / linked / (linked + ".png"));
  fs::create_symlink(outside / victim / "manifest.json", store.root() / linked / "manifest.json");
  // A real capture whose "base" and "assets" are links.
  FinishedCapture shot = testing::still(testing::utc(2026, 1, 2, 3, 4, 5));
  auto saved = save_new_capture(store, shot, std::nullopt);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  const fs::path dir = store.root() / saved->id;
  fs::remove_all(dir / "base");
  fs::create_directory_symlink(outside, dir / "base");
  fs::create_directory_symlink(outside, dir / "assets");
  // And a link in .sources named like a companion.
  fs::create_symlink(outside / "secret.txt", store.root() / ".sources" / (saved->id + ".mp4"));

  auto names = list_capture_names(store);
  ASSERT_TRUE(names.ok());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{linked, saved->id}));
  auto live = list_captures(store);
  ASSERT_TRUE(live.ok());
  ASSERT_EQ(live->size(), 1u);  // the linked artifact does not make a capture
  EXPECT_EQ((*live)[0].id, saved->id);
  auto archived = list_archived_captures(store);
  ASSERT_TRUE(archived.ok());
  EXPECT_TRUE(archived->empty());
  EXPECT_EQ(get_capture(store, victim).error_text(), "no such capture: " + victim);
  EXPECT_EQ(find_capture_dir(store, victim).error_text(), "no such capture: " + victim);
  EXPECT_FALSE(archive_capture(store, linked).ok());
  EXPECT_FALSE(delete_capture(store, victim).ok());

  // Writing companions again refuses the linked "base" instead of writing through it.
  auto rewritten = rewrite_capture(store, saved->id, shot);
  EXPECT_TRUE(rewritten.ok()) << rewritten.error_text();  // the rewrite builds a fresh folder
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "base")));
  EXPECT_EQ(
      write_annot_sidecar(store.root() / linked, linked, "blakun", shot.sidecar, std::nullopt).ok(),
      true);  // a real folder: writes inside it
  fs::create_directory_symlink(outside, store.root() / linked / "base2");
  fs::rename(store.root() / linked / "base", store.root() / linked / "base-real");
  fs::rename(store.root() / linked / "base2", store.root() / linked / "base");
  auto refused =
      write_annot_sidecar(store.root() / linked, linked, "blakun", shot.sidecar, std::nullopt);
  EXPECT_FALSE(refused.ok());
  EXPECT_NE(refused.error_text().find("is a link"), std::string::npos) << refused.error_text();

  // Deleting the real captures removes the links, never what they point to.
  ASSERT_TRUE(delete_capture(store, saved->id).ok());
  ASSERT_TRUE(delete_capture(store, linked).ok());
  store.set_retention_days(1, 1);
  sweep_capture_archive_at(store, std::chrono::system_clock::now() + std::chrono::hours(24 * 400));
  EXPECT_EQ(testing::tree(outside), before);
  EXPECT_TRUE(fs::is_symlink(store.root() / victim));

  // A reserved folder that is a link makes the store refuse to open.
  TempDir other;
  fs::create_directories(other.path() / "captures");
  fs::create_directory_symlink(outside, other.path() / "captures" / ".sources");
  auto refused_open = CaptureStore::open(other.path(), "1");
  ASSERT_FALSE(refused_open.ok());
  EXPECT_NE(refused_open.error_text().find("creating the capture root at"), std::string::npos);
}

// Attached to the Hub, the store takes the capture settings at once and every later change.
TEST(CaptureStore, FollowsTheHubSettings) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  ASSERT_TRUE(hub->settings().set_capture_naming("{kind}").ok());
  ASSERT_TRUE(hub->settings().set_capture_retention(20, 5000).ok());
  auto store = open_store(harness.data_dir());
  EXPECT_EQ(library_of(*hub), nullptr);
  attach_to_hub(*hub, store);
  ASSERT_NE(library_of(*hub), nullptr);
  EXPECT_EQ(library_of(*hub)->root(), store.root());
  EXPECT_EQ(store.naming_template(), "{kind}");
  EXPECT_EQ(store.retention_days().archived_days, 20u);
  EXPECT_EQ(store.retention_days().backup_days, 3650u);
  ASSERT_TRUE(hub->settings().set_capture_naming("{app}").ok());
  EXPECT_EQ(store.naming_template(), "{app}");
  ASSERT_TRUE(hub->settings().set_capture_retention(0, 7).ok());
  EXPECT_EQ(store.retention_days().archived_days, 0u);
  ASSERT_TRUE(hub->settings().set_capture_reading_enabled(!store.capture_reading()).ok());
  EXPECT_EQ(store.capture_reading(), hub->settings().capture_reading_enabled());
}

TEST(CaptureManifest, ReadsWritesAndDefaults) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const fs::path dir = store.root() / kId;
  fs::create_directories(dir);

  write_text(dir / "manifest.json", R"({"schema":"orvane/capture@1","color":"red"})");
  auto m = read_capture_manifest(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->title, "");
  EXPECT_EQ(m->created, "");
  EXPECT_FALSE(m->archived || m->app || m->guessed || m->captured_by);
  EXPECT_FALSE(m->canvas || m->code || m->framed);
  // Written back: exactly the four keys, pretty, no final line feed, the unknown key dropped.
  ASSERT_TRUE(write_capture_manifest(dir, *m).ok());
  EXPECT_EQ(read_text(dir / "manifest.json"),
            "{\n  \"schema\": \"orvane/capture@1\",\n  \"title\": \"\",\n  \"created\": \"\",\n"
            "  \"app_version\": \"\"\n}");

  for (const char* bad :
       {R"({"title":"x"})", R"({"schema":"orvane/capture@1","title":"a","title":"b"})",
        R"({"schema":"orvane/capture@1","canvas":1})", "{", R"({"schema":null})"}) {
    write_text(dir / "manifest.json", bad);
    EXPECT_FALSE(read_capture_manifest(dir)) << bad;
    Manifest d = manifest_or_default(store, dir);
    EXPECT_EQ(d.app_version, "1.2.3");
    EXPECT_EQ(d.schema, "orvane/capture@1");
  }

  // A full manifest round-trips with every field in its place.
  Manifest full;
  full.title = "t";
  full.created = "2026-07-04T17:10:50Z";
  full.app_version = "1.2.3";
  full.archived = "2026-07-05T00:00:00Z";
  full.app = "Notes";
  full.guessed = Insight{"e", "h", "s"};
  full.code = true;
  full.framed = true;
  full.captured_by = CapturedBy{CapturerKind::agent, "Claude"};
  ASSERT_TRUE(write_capture_manifest(dir, full).ok());
  EXPECT_EQ(json::write(testing::read_json_file(dir / "manifest.json")),
            R"({"schema":"orvane/capture@1","title":"t","created":"2026-07-04T17:10:50Z",)"
            R"("app_version":"1.2.3","archived":"2026-07-05T00:00:00Z","app":"Notes",)"
            R"("guessed":{"engine":"e","headline":"h","summary":"s"},"code":true,"framed":true,)"
            R"("captured_by":{"kind":"agent","name":"Claude"}})");
  auto back = read_capture_manifest(dir);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->captured_by, full.captured_by);
  EXPECT_EQ(back->guessed, full.guessed);

  // Title: trimmed of Unicode white space; errors of resolving named.
  write_text(dir / (std::string(kId) + ".png"), "x");
  ASSERT_TRUE(set_capture_title(store, kId, "  login glitch \n\xE3\x80\x80").ok());
  EXPECT_EQ(read_capture_manifest(dir)->title, "login glitch");
  EXPECT_EQ(set_capture_title(store, "a/b", "x").error_text(), "invalid capture id: a/b");
  ASSERT_TRUE(set_capture_guess(store, kId, std::nullopt).ok());
  EXPECT_FALSE(read_capture_guess(store, kId));

  // The framing stamp writes only a change, and never creates a manifest.
  const auto stamp_time = fs::last_write_time(dir / "manifest.json");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  stamp_manifest_framing(dir, true);
  EXPECT_EQ(fs::last_write_time(dir / "manifest.json"), stamp_time);
  stamp_manifest_framing(dir, false);
  EXPECT_FALSE(read_capture_manifest(dir)->framed);
  fs::create_directories(store.root() / "bare");
  stamp_manifest_framing(store.root() / "bare", true);
  EXPECT_FALSE(fs::exists(store.root() / "bare" / "manifest.json"));

  CaptureMeta meta;
  meta.capture_time = testing::utc(2026, 7, 4, 17, 10, 50);
  EXPECT_EQ(build_manifest(store, meta).created, "2026-07-04T17:10:50Z");
  meta.capture_time += std::chrono::microseconds(121900);
  EXPECT_EQ(build_manifest(store, meta).created, "2026-07-04T17:10:50.1219Z");
}

TEST(CaptureMenuState, ReadsTheRecordAndSidecarViews) {
  json::Value all = json::parse(R"({"canDraft":true,"canUndo":false,"canRedo":false,"hasInk":true,
      "drawings":true,"areas":false,"hasAreas":false,"reading":false,"canRead":true,
      "inspecting":false,"canInspect":false,"atFit":true,"atMax":false,"extra":1})")
                        .value();
  auto state = read_editor_menu_state(all);
  ASSERT_TRUE(state.ok()) << state.error_text();
  EXPECT_FALSE(state->dirty);
  EXPECT_FALSE(state->can_burn_redactions);
  EXPECT_TRUE(state->has_ink);
  json::Value no_max = all;
  no_max.erase("atMax");
  EXPECT_EQ(read_editor_menu_state(no_max).error_text(), "missing field `atMax`");
  json::Value number = all;
  number["hasInk"] = 1;
  EXPECT_EQ(read_editor_menu_state(number).error_text(),
            "invalid type: integer `1`, expected a boolean");
  json::Value array = json::Value::array();
  for (int i = 0; i < 15; ++i) array.push_back(i == 0);
  auto from_array = read_editor_menu_state(array);
  ASSERT_TRUE(from_array.ok()) << from_array.error_text();
  EXPECT_TRUE(from_array->dirty);

  EXPECT_FALSE(read_just_code(R"({"a":1})")->code);
  EXPECT_FALSE(read_just_code(R"({"code":null})")->code);
  EXPECT_EQ(read_just_code(R"({"code":{"theme":"p/t","text":"x"}})")->code->theme, "p/t");
  EXPECT_FALSE(read_just_code(R"({"code":{"text":"x"}})").ok());
  EXPECT_FALSE(read_just_framing(R"({"framing":null})")->framing);
}

}  // namespace
}  // namespace orvane::captures

namespace orvane::captures {
namespace {

TEST(CapturedByReading, AcceptsEachWrittenFormAndRefusesTheRest) {
  const std::pair<const char*, std::optional<CapturedBy>> cases[] = {
      {R"({"kind":"client","name":"Phone","extra":[1,{"x":2}]})",
       CapturedBy{CapturerKind::client, "Phone"}},
      {R"({"name":"Claude","kind":"agent"})", CapturedBy{CapturerKind::agent, "Claude"}},
      {R"({"kind":{"agent":null},"name":"Claude"})", CapturedBy{CapturerKind::agent, "Claude"}},
      {R"(["client","Phone"])", CapturedBy{CapturerKind::client, "Phone"}},
      {R"({"kind":"robot","name":"R"})", std::nullopt},
      {R"({"kind":"agent"})", std::nullopt},
      {R"({"name":"Claude"})", std::nullopt},
      {R"({"kind":"agent","kind":"agent","name":"Claude"})", std::nullopt},
      {R"("agent")", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    auto read = json::decode_text<CapturedBy>(text);
    EXPECT_EQ(read.ok() ? std::optional<CapturedBy>(*read) : std::nullopt, expected) << text;
  }
  // Absent or null: no taker.
  for (const char* text : {R"({"schema":"orvane/capture@1","captured_by":null})",
                           R"({"schema":"orvane/capture@1"})"}) {
    auto m = json::decode_text<Manifest>(text);
    ASSERT_TRUE(m.ok()) << text;
    EXPECT_FALSE(m->captured_by) << text;
  }
}

}  // namespace
}  // namespace orvane::captures
