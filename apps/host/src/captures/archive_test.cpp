#include "captures/archive.hpp"

#include <gtest/gtest.h>

#include "captures/commands.hpp"
#include "captures/listing.hpp"
#include "captures/media.hpp"
#include "captures/sweep.hpp"
#include "captures/test_support.hpp"

namespace orvane::captures {
namespace {

using testing::names_in;
using testing::open_store;
using testing::read_json_file;
using testing::TempDir;
using testing::utc;
using testing::write_text;

std::vector<std::string> ids_of(const Result<std::vector<CaptureRecord>>& records) {
  std::vector<std::string> out;
  for (const auto& r : records.value()) out.push_back(r.id);
  return out;
}

std::string save(const CaptureStore& store, base::SystemTime when) {
  auto r = save_new_capture(store, testing::still(when), std::nullopt);
  if (!r.ok()) throw std::runtime_error(r.error_text());
  return r->id;
}

TEST(CaptureLibrary, ListsLiveAndArchivedCapturesNewestFirst) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  EXPECT_TRUE(list_captures(store)->empty());
  const std::string a = save(store, utc(2026, 1, 1, 10, 0, 0));
  const std::string c = save(store, utc(2026, 1, 3, 10, 0, 0));
  const std::string b = save(store, utc(2026, 1, 2, 10, 0, 0));
  EXPECT_EQ(ids_of(list_captures(store)), (std::vector<std::string>{c, b, a}));

  // Archive: idempotent, first stamp kept, moves the capture between the two lists.
  auto dir = archive_capture(store, b);
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, store.root() / b);
  const std::string stamp = *read_capture_manifest(*dir)->archived;
  const auto manifest_time = fs::last_write_time(*dir / "manifest.json");
  ASSERT_TRUE(archive_capture(store, b).ok());
  EXPECT_EQ(fs::last_write_time(*dir / "manifest.json"), manifest_time);
  EXPECT_EQ(ids_of(list_captures(store)), (std::vector<std::string>{c, a}));
  auto archived = list_archived_captures(store);
  EXPECT_EQ(ids_of(archived), (std::vector<std::string>{b}));
  EXPECT_EQ(archived->front().archived_at, stamp);
  EXPECT_EQ(json::write(*captures_list_archived(store)), json::write(to_json(*archived)));

  // Reveal shows the artifact's own path.
  fs::path revealed;
  ASSERT_TRUE(reveal_capture(store, c, [&](const fs::path& p) -> Status {
                revealed = p;
                return {};
              }).ok());
  EXPECT_EQ(revealed, fs::canonical(store.root() / c / (c + ".png")));
  EXPECT_EQ(reveal_capture(store, "x/y", {}).error_text(), "invalid capture id: x/y");

  // Recordings still exporting: processing, then failed with the marker.
  const std::string rec = "capture-20260104-100000-000-drakun";
  write_text(store.root() / rec / (rec + ".annot.json"),
             R"({"media":{"type":"video","duration_secs":12,"width":1920.0,"height":-1}})");
  auto processing = get_capture(store, rec);
  ASSERT_TRUE(processing.ok()) << processing.error_text();
  EXPECT_EQ(processing->status, CaptureStatus::processing);
  EXPECT_EQ(processing->revision, 0u);
  EXPECT_EQ(processing->duration_secs, 12.0);
  EXPECT_FALSE(processing->width);
  EXPECT_FALSE(processing->height);
  const auto born = files::creation_time(store.root() / rec);
  EXPECT_EQ(processing->created_at, born ? base::rfc3339(*born) : std::string());
  EXPECT_EQ(processing->suggested_title, std::nullopt);  // no app, no window
  write_text(store.root() / ".sources" / (rec + ".failed"), "");
  EXPECT_EQ(get_capture(store, rec)->status, CaptureStatus::failed);
  EXPECT_EQ(ids_of(list_captures(store)), (std::vector<std::string>{rec, c, a}));

  // Not captures: a folder without artifact or video sidecar, names that are no ids.
  fs::create_directories(store.root() / "capture-20990101-000000-000-blakun");
  fs::create_directories(store.root() / "not an id");
  write_text(store.root() / "not an id" / "not an id.png", "x");
  EXPECT_EQ(get_capture(store, "capture-20990101-000000-000-blakun").error_text(),
            "no such capture: capture-20990101-000000-000-blakun");
  EXPECT_EQ(list_captures(store)->size(), 3u);

  // A capture both png and mp4 is a still; the guess shows only while reading is on.
  write_text(store.root() / a / (a + ".mp4"), "v");
  Manifest m = *read_capture_manifest(store.root() / a);
  m.guessed = Insight{"e", "Quarterly numbers", "s"};
  ASSERT_TRUE(write_capture_manifest(store.root() / a, m).ok());
  store.set_naming_template("{headline}");
  EXPECT_EQ(get_capture(store, a)->media_type, MediaType::image);
  EXPECT_FALSE(get_capture(store, a)->guessed);
  EXPECT_FALSE(get_capture(store, a)->suggested_title);
  store.set_capture_reading(true);
  EXPECT_EQ(get_capture(store, a)->guessed, m.guessed);
  EXPECT_EQ(get_capture(store, a)->suggested_title, "Quarterly numbers");

  // Everything in .backup lists as archived, even without a stamp, and is not found by id.
  const std::string old = "capture-20250101-000000-000-skarn";
  write_text(store.root() / ".backup" / old / (old + ".png"), "png");
  EXPECT_EQ(ids_of(list_archived_captures(store)), (std::vector<std::string>{b, old}));
  EXPECT_EQ(get_capture(store, old).error_text(), "no such capture: " + old);
  EXPECT_EQ(archive_capture(store, old).error_text(), "no such capture: " + old);
  EXPECT_EQ(archive_capture(store, "a/b").error_text(), "invalid capture id: a/b");

  // A root that is gone is an error of both lists.
  TempDir other;
  auto gone = open_store(other.path());
  fs::remove_all(gone.root());
  EXPECT_FALSE(list_captures(gone).ok());
  EXPECT_FALSE(list_archived_captures(gone).ok());
}

TEST(CaptureLibrary, UnarchiveDeleteAndPurge) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const std::string a = save(store, utc(2026, 1, 1, 0, 0, 0));
  const std::string b = save(store, utc(2026, 1, 2, 0, 0, 0));
  const auto a_id = *CaptureId::parse(a);

  // Unarchiving a live capture clears its stamps.
  ASSERT_TRUE(archive_capture(store, a).ok());
  ASSERT_TRUE(unarchive_capture(store, a).ok());
  EXPECT_FALSE(read_json_file(store.root() / a / "manifest.json").contains("archived"));

  // From .backup: refused while the root holds the name; else moved back without stamps.
  fs::rename(store.root() / a, store.root() / ".backup" / a);
  Manifest m = *read_capture_manifest(store.root() / ".backup" / a);
  m.archived = "2026-01-01T00:00:00Z";
  m.backed_up = "2026-02-01T00:00:00Z";
  ASSERT_TRUE(write_capture_manifest(store.root() / ".backup" / a, m).ok());
  fs::create_directory(store.root() / a);
  EXPECT_EQ(unarchive_capture(store, a).error_text(), a + " is already in the capture root");
  EXPECT_TRUE(fs::exists(store.root() / ".backup" / a / (a + ".png")));
  EXPECT_FALSE(fs::exists(store.root() / a / "manifest.json"));
  fs::remove(store.root() / a);
  ASSERT_TRUE(unarchive_capture(store, a).ok());
  EXPECT_TRUE(fs::exists(store.root() / a / (a + ".png")));
  auto manifest = read_json_file(store.root() / a / "manifest.json");
  EXPECT_FALSE(manifest.contains("archived") || manifest.contains("backed_up"));

  // Delete: the capture and exactly its companions.
  for (const char* suffix : {".mp4", ".sys.wav", ".failed", ".edit.json"}) {
    write_text(store.root() / ".sources" / (a + suffix), "x");
  }
  const std::string similar = a + "x";
  write_text(store.root() / ".sources" / (similar + ".mp4"), "keep");
  write_text(store.root() / ".sources" / "assets" / "shared.png", "keep");
  ASSERT_TRUE(delete_capture(store, a).ok());
  EXPECT_FALSE(fs::exists(store.root() / a));
  EXPECT_EQ(names_in(store.root() / ".sources"),
            (std::vector<std::string>{"assets", similar + ".mp4"}));
  EXPECT_EQ(delete_capture(store, a).error_text(), "no such capture: " + a);

  // Trash answers the archived list; delete-all empties it and leaves live captures.
  const std::string c = save(store, utc(2026, 1, 3, 0, 0, 0));
  ASSERT_TRUE(archive_capture(store, b).ok());
  ASSERT_TRUE(archive_capture(store, c).ok());
  auto after_trash = captures_trash_capture(store, c);
  ASSERT_TRUE(after_trash.ok());
  EXPECT_EQ(after_trash->size(), 1u);
  const std::string d = save(store, utc(2026, 1, 4, 0, 0, 0));
  auto emptied = captures_delete_all_archived(store);
  ASSERT_TRUE(emptied.ok());
  EXPECT_TRUE(emptied->empty());
  EXPECT_EQ(ids_of(list_captures(store)), (std::vector<std::string>{d}));
  (void)a_id;
}

// A failed move back from .backup never leaves the capture where the sweep would delete
// it: it stays in .backup without stamps, and the sweep then gives it a fresh backup span.
TEST(CaptureLibrary, FailedUnarchiveIsNotLeftForTheSweep) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const std::string a = save(store, utc(2026, 1, 1, 0, 0, 0));
  fs::rename(store.root() / a, store.root() / ".backup" / a);
  Manifest m = *read_capture_manifest(store.root() / ".backup" / a);
  m.archived = "2026-01-01T00:00:00Z";
  m.backed_up = "2026-01-02T00:00:00Z";
  ASSERT_TRUE(write_capture_manifest(store.root() / ".backup" / a, m).ok());

  static fs::path block;
  block = store.root() / a;
  testing::set_fault_hook([](std::string_view step) {
    if (step == "unarchive:unstamped") fs::create_directory(block);  // someone takes the name
    return false;
  });
  auto st = unarchive_capture(store, a);
  testing::set_fault_hook(nullptr);
  ASSERT_FALSE(st.ok());
  EXPECT_TRUE(st.error_text().starts_with("restoring " + a + ": ")) << st.error_text();
  fs::remove(block);

  store.set_retention_days(14, 30);
  const auto now = utc(2026, 6, 1, 0, 0, 0);  // long past the old backup span
  auto counts = sweep_capture_archive_at(store, now);
  EXPECT_EQ(counts.deleted, 0u);
  EXPECT_TRUE(fs::exists(store.root() / ".backup" / a / (a + ".png")));
  EXPECT_EQ(read_capture_manifest(store.root() / ".backup" / a)->backed_up, base::rfc3339(now));
}

TEST(RetentionSweep, DueRule) {
  const auto now = utc(2026, 5, 1, 12, 0, 0);
  const auto span = std::chrono::seconds(14 * 86400);
  EXPECT_EQ(retention_due(std::nullopt, now, span), Due::unreadable);
  EXPECT_EQ(retention_due("yesterday", now, span), Due::unreadable);
  EXPECT_EQ(retention_due("2026-04-17T12:00:00Z", now, span), Due::due);
  EXPECT_EQ(retention_due("2026-04-17T12:00:01Z", now, span), Due::not_due);
  EXPECT_EQ(retention_due("2026-04-17T14:00:00+02:00", now, span), Due::due);
  EXPECT_EQ(retention_due("2027-01-01T00:00:00Z", now, span), Due::not_due);
}

TEST(RetentionSweep, MovesAndDeletesOnlyWhatItsRulesName) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto now = utc(2026, 5, 1, 12, 0, 0);
  auto stamp = [&](const std::string& id, std::optional<std::string> archived) {
    Manifest m = *read_capture_manifest(store.root() / id);
    m.archived = std::move(archived);
    ASSERT_TRUE(write_capture_manifest(store.root() / id, m).ok());
  };
  const std::string due = save(store, utc(2026, 1, 1, 0, 0, 0));
  const std::string blocked = save(store, utc(2026, 1, 2, 0, 0, 0));
  const std::string fresh = save(store, utc(2026, 1, 3, 0, 0, 0));
  const std::string garbled = save(store, utc(2026, 1, 4, 0, 0, 0));
  const std::string live = save(store, utc(2026, 1, 5, 0, 0, 0));
  stamp(due, "2026-04-17T12:00:00Z");
  stamp(blocked, "2026-01-01T00:00:00Z");
  stamp(fresh, "2026-04-17T12:00:01Z");
  stamp(garbled, "soon");
  fs::create_directories(store.root() / ".backup" / blocked);
  write_text(store.root() / ".sources" / (due + ".mp4"), "source");
  // A recording that never got its artifact.
  const std::string rec = "capture-20260106-000000-000-drakun";
  write_text(store.root() / rec / (rec + ".annot.json"), R"({"media":{"type":"video"}})");
  write_text(store.root() / rec / "manifest.json",
             R"({"schema":"orvane/capture@1","archived":"2026-01-01T00:00:00Z"})");
  // Not the sweep's: a folder of .backup whose name is no capture id.
  write_text(store.root() / ".backup" / "my notes" / "keep.txt", "keep");

  // Archived days 0: nothing moves.
  store.set_retention_days(0, 0);
  EXPECT_EQ(sweep_capture_archive_at(store, now).backed_up, 0u);

  store.set_retention_days(14, 30);
  auto counts = sweep_capture_archive_at(store, now);
  EXPECT_EQ(counts.backed_up, 2u);  // due and the recording; blocked fails, fresh waits
  EXPECT_EQ(counts.deleted, 0u);
  EXPECT_TRUE(fs::exists(store.root() / ".backup" / due / (due + ".png")));
  EXPECT_EQ(read_capture_manifest(store.root() / ".backup" / due)->backed_up, base::rfc3339(now));
  EXPECT_FALSE(fs::exists(store.root() / ".sources" / (due + ".mp4")));
  EXPECT_TRUE(fs::exists(store.root() / blocked / (blocked + ".png")));
  EXPECT_TRUE(fs::exists(store.root() / fresh));
  EXPECT_EQ(read_capture_manifest(store.root() / garbled)->archived, base::rfc3339(now));
  EXPECT_TRUE(fs::exists(store.root() / live));
  auto archived = list_archived_captures(store);
  ASSERT_TRUE(archived.ok());
  for (const auto& r : *archived) {
    if (r.id == rec) {
      EXPECT_EQ(r.status, CaptureStatus::failed);
    }
  }

  // Backup rung: the backed-up folder without a manifest gets its stamp first.
  fs::remove_all(store.root() / ".backup" / blocked);
  fs::remove(store.root() / ".backup" / due / "manifest.json");
  counts = sweep_capture_archive_at(store, now);
  EXPECT_EQ(counts.backed_up, 1u);  // blocked, moved now
  EXPECT_EQ(counts.deleted, 0u);
  EXPECT_EQ(read_capture_manifest(store.root() / ".backup" / due)->backed_up, base::rfc3339(now));
  counts = sweep_capture_archive_at(store, now + std::chrono::hours(24 * 31));
  EXPECT_EQ(counts.backed_up, 2u);  // fresh and garbled came due meanwhile
  EXPECT_EQ(counts.deleted, 3u);    // due, the recording and blocked
  EXPECT_EQ(names_in(store.root() / ".backup"),
            (std::vector<std::string>{fresh, garbled, "my notes"}));
  EXPECT_FALSE(fs::exists(store.root() / ".sources" / (rec + ".failed")));

  // Backup days 0: nothing in .backup is ever deleted.
  store.set_retention_days(14, 0);
  EXPECT_EQ(sweep_capture_archive_at(store, now + std::chrono::hours(24 * 3000)).deleted, 0u);
}

}  // namespace
}  // namespace orvane::captures
