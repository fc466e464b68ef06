// The edit record, drafts and track entries on disk: reading, the per-capture lock, the
// background readers, and writers killed mid-loop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "captures/media.hpp"
#include "captures/record_lock.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "captures/track_entry.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::captures {
namespace {

using testing::open_store;
using testing::read_text;
using testing::TempDir;
using testing::write_text;

CaptureId edit_id(int n) {
  return *CaptureId::parse("capture-20261217-043000-00" + std::to_string(n) + "-babo");
}

capture_edit::EditRecord plain_record() {
  capture_edit::EditRecord r;
  r.schema = std::string(kEditRecordSchema);
  r.frame = {"x.png", 100, 50, 1.0, std::nullopt, "display"};
  return r;
}

void put_record(const CaptureStore& store, const CaptureId& id, capture_edit::EditRecord r) {
  ASSERT_TRUE(files::ensure_dir(store.root() / ".sources").ok());
  ASSERT_TRUE(write_edit_record(store, id, r).ok());
}

TEST(CaptureEditRecord, ReadsByTheRecordRulesAndChecksTheSchema) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto id = edit_id(1);
  EXPECT_FALSE(read_edit_record_typed(store, id));  // no file
  put_record(store, id, plain_record());
  auto typed = read_edit_record_typed(store, id);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->frame.width, 100u);

  struct Case {
    const char* text;
    bool readable;
  };
  const Case cases[] = {
      {R"({"schema":"orvane/captureedit@2","frame":{"file":"","width":1,"height":1,"scale":1,"kind":"d"}})",
       false},
      {R"({"schema":"orvane/captureedit@1"})", false},
      {R"({"schema":"orvane/captureedit@1","frame":{"file":"","width":1,"height":1,"scale":1,"kind":"d"},"mosaicsBurned":null})",
       false},
      {R"({"schema":"orvane/captureedit@1","frame":{"file":"","width":1,"height":1,"scale":1,"kind":"d"},"guess":{"x":1}})",
       true},
      {R"({"schema":"orvane/captureedit@1","frame":{"file":"","width":1,"height":1,"scale":1,"kind":"d"}} [])",
       false},
  };
  for (const auto& c : cases) {
    write_text(edit_record_path(store, id), c.text);
    auto plain = read_edit_record(store, id);
    EXPECT_EQ(plain.has_value(), c.readable) << c.text;
    EXPECT_EQ(read_edit_record_typed(store, id).has_value(), c.readable) << c.text;
    // The plain form keeps members the record does not define.
    if (plain && std::string_view(c.text).find("guess") != std::string_view::npos) {
      EXPECT_TRUE(plain->contains("guess"));
    }
  }
}

TEST(CaptureEditRecord, OlderRecordsTakeTheSourcesPointsScaleWithoutARewrite) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto id = edit_id(2);
  // The source's screen is at 175 %.
  wiring::ScopedFill lookup(slots::display_scale_lookup,
                            DisplayScaleLookup([](std::string_view) { return 1.75; }));
  struct Case {
    const char* file;
    double scale;
    std::optional<double> stored;
    bool code;
    std::optional<double> read;
  };
  const Case cases[] = {
      {"x.png", 1.0, std::nullopt, false, 1.75},
      {"x.png", 2.0, 1.25, false, 1.25},                 // a stored one stands
      {"", 1.0, std::nullopt, false, std::nullopt},      // no frame file
      {"x.png", 1.0, std::nullopt, true, std::nullopt},  // a code capture
  };
  for (const auto& c : cases) {
    capture_edit::EditRecord r = plain_record();
    r.frame.file = c.file;
    r.frame.scale = c.scale;
    r.frame.points_scale = c.stored;
    if (c.code) r.code = capture_edit::CodeSource{};
    put_record(store, id, r);
    const std::string before = read_text(edit_record_path(store, id));
    auto typed = read_edit_record_typed(store, id);
    ASSERT_TRUE(typed);
    EXPECT_EQ(typed->frame.points_scale, c.read) << c.file << " " << c.scale;
    EXPECT_EQ(read_text(edit_record_path(store, id)), before);
  }
  // A computed one equal to the scale is left out.
  wiring::ScopedFill same(slots::display_scale_lookup,
                          DisplayScaleLookup([](std::string_view) { return 1.0; }));
  put_record(store, id, plain_record());
  EXPECT_FALSE(read_edit_record_typed(store, id)->frame.points_scale);
}

TEST(CaptureEditRecord, DraftsAreWrittenAndReadBack) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto id = edit_id(2);
  put_record(store, id, plain_record());
  EXPECT_EQ(draft_path(store, id), store.root() / ".sources" / (id.str() + ".draft.json"));
  EXPECT_FALSE(read_edit_draft(store, id));

  const json::Value submission =
      json::parse(
          R"({"crop":{"x":0.5,"y":0,"width":0.5,"height":1},"annotationsOff":true,)"
          R"("scene":{"format":"orvane/scene@1","shapes":[{"id":"s1","deleted":true},{"id":"s2"}]},)"
          R"("inkScene":null,"textOff":false,"background":"#fff",)"
          R"("framing":{"spec":{"ground":"x"},"pointer":null},"mosaics":[]})")
          .value();
  ASSERT_TRUE(write_edit_draft(store, id, submission).ok());
  auto draft = read_edit_draft(store, id);
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->annotations_off);
  EXPECT_EQ(draft->text_off, false);
  EXPECT_FALSE(draft->ui_off.has_value());
  EXPECT_EQ(draft->background, "#fff");
  // The scene is kept whole, hidden marks and removed entries included.
  ASSERT_TRUE(draft->scene);
  EXPECT_EQ(json::write(*draft->scene),
            R"({"format":"orvane/scene@1","shapes":[{"id":"s1","deleted":true},{"id":"s2"}]})");
  ASSERT_TRUE(draft->framing);
  EXPECT_EQ(draft->framing->placement, (capture_edit::Placement{50, 50, 0, 0}));
  EXPECT_EQ(json::write(draft->framing->spec), R"({"ground":"x"})");
  EXPECT_FALSE(draft->saved_at.empty());

  // A submission member of the wrong kind writes nothing.
  auto bad = write_edit_draft(store, id, json::parse(R"({"crop":{"x":1}})").value());
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error_text().find("missing field `y`"), std::string::npos);
  EXPECT_TRUE(read_edit_draft(store, id));

  // An unreadable draft is no draft.
  write_text(draft_path(store, id), R"({"annotationsOff":null})");
  EXPECT_FALSE(read_edit_draft(store, id));
  remove_edit_draft(store, id);
  remove_edit_draft(store, id);
  EXPECT_FALSE(fs::exists(draft_path(store, id)));
}

TEST(CaptureEditRecord, TrackEntriesAreRecordedInTheSidecar) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const std::string id = edit_id(3).str();
  capture_edit::TrackEntry keys{"orvane/track.keys@1", false, {}, "tracks/k.json", std::nullopt};
  auto none = put_track_entry(store, id, "keys", keys);
  EXPECT_EQ(none.error_text(), "no sidecar for " + id);

  const fs::path sidecar = store.root() / id / (id + ".annot.json");
  fs::create_directories(sidecar.parent_path());
  write_text(sidecar, R"({"schema":"orvane/annot@1","annotations":[]})");
  ASSERT_TRUE(put_track_entry(store, id, "keys", keys).ok());
  keys.count = 3;
  ASSERT_TRUE(put_track_entry(store, id, "zoom", keys).ok());
  keys.file = "tracks/k2.json";
  ASSERT_TRUE(put_track_entry(store, id, "keys", keys).ok());
  EXPECT_EQ(json::write(json::parse(read_text(sidecar)).value()),
            R"({"schema":"orvane/annot@1","annotations":[],"tracks":{)"
            R"("keys":{"schema":"orvane/track.keys@1","storage":"file","file":"tracks/k2.json","count":3},)"
            R"("zoom":{"schema":"orvane/track.keys@1","storage":"file","file":"tracks/k.json","count":3}}})");

  struct Case {
    const char* text;
    std::string error;
  };
  const Case cases[] = {
      {"[1]", sidecar.string() + " is not an object"},
      {R"({"tracks":[]})", sidecar.string() + " has a non-object `tracks`"},
      {"{", "parsing " + sidecar.string() + ": EOF while parsing an object at line 1 column 1"},
  };
  for (const auto& c : cases) {
    write_text(sidecar, c.text);
    EXPECT_EQ(put_track_entry(store, id, "keys", keys).error_text(), c.error);
    EXPECT_EQ(read_text(sidecar), c.text);
  }
}

TEST(CaptureEditRecord, ConcurrentWritersOfOneRecordLoseNothing) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto id = edit_id(4);
  put_record(store, id, plain_record());
  // Two writers change different members of the same record many times over; every change
  // of both survives.
  constexpr int kRounds = 40;
  std::thread a([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(update_edit_record(store, id, [&](capture_edit::EditRecord& r) {
                    r.mosaics.push_back({i, 0, 1, 1});
                    return true;
                  }).ok());
    }
  });
  std::thread b([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_TRUE(update_edit_record(store, id, [&](capture_edit::EditRecord& r) {
                    if (!r.ocr) r.ocr = capture_edit::TextPass{"tesseract", {}};
                    r.ocr->lines.push_back(
                        capture_edit::TextLine{"l" + std::to_string(i), "text", {i, 0, 1, 1}, std::nullopt, false});
                    return true;
                  }).ok());
    }
  });
  a.join();
  b.join();
  auto record = read_edit_record_typed(store, id);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->mosaics.size(), std::size_t(kRounds));
  EXPECT_EQ(record->ocr->lines.size(), std::size_t(kRounds));
}

// A window reading that completes at once.
class ReadyReading : public WindowReaderHandle {
 public:
  explicit ReadyReading(capture_edit::UiPass v) : v_(std::move(v)) {}
  Result<capture_edit::UiPass> wait() override { return v_; }

 private:
  capture_edit::UiPass v_;
};

TEST(CaptureEditRecord, ReadersSkipWhatTheOperatorKeptFromThem) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto off = edit_id(5), deleted = edit_id(6), plain = edit_id(7);
  auto kept = plain_record();
  kept.reading_off = true;
  put_record(store, off, kept);
  auto gone = plain_record();
  gone.ui_deleted = true;
  gone.ax = capture_edit::UiPass{"old", {}};
  put_record(store, deleted, gone);
  put_record(store, plain, plain_record());

  std::mutex mu;
  std::vector<std::string> read;
  slots::text_reader.fill([&](const CaptureStore&, const CaptureId& id) {
    std::lock_guard<std::mutex> g(mu);
    read.push_back(id.str());
  });
  const auto reading = capture_edit::read_ui_pass(json::parse(R"({"engine":"atspi","windows":[
      {"id":"window:1","app":"Notes","bbox":[0,0,10,10],"root":{"id":"0","role":"AXWindow",
      "bbox":[0,0,10,10],"enabled":true,"covered":false,"children":[]}}]})").value()).value();
  for (const auto& id : {off, deleted, plain}) {
    queue_text_reading(store, id);
    queue_window_reader_join(store, id, std::make_shared<ReadyReading>(reading));
  }
  // Jobs of one kind run in order: when the last capture is done, the others were handled.
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard<std::mutex> g(mu);
    return read.size() == 2;
  }));
  ASSERT_TRUE(testkit::wait_for([&] {
    auto r = read_edit_record_typed(store, plain);
    return r && r->ax;
  }));
  slots::text_reader.clear();
  EXPECT_EQ(read, (std::vector<std::string>{deleted.str(), plain.str()}));
  EXPECT_FALSE(read_edit_record_typed(store, off)->ax);
  EXPECT_EQ(read_edit_record_typed(store, deleted)->ax->engine, "old");
  const auto joined = read_edit_record_typed(store, plain)->ax;
  ASSERT_EQ(joined->windows.size(), 1u);
  EXPECT_EQ(joined->windows[0].app, "Notes");
  EXPECT_EQ(joined->windows[0].root.role, "AXWindow");
}

// A new capture is queued for the text reader only while capture reading is on, and never
// when it is a code capture; its record is written either way.
TEST(CaptureEditRecord, NewCapturesAreReadOnlyWhileCaptureReadingIsOn) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  std::mutex mu;
  std::vector<std::string> read;
  slots::text_reader.fill([&](const CaptureStore&, const CaptureId& id) {
    std::lock_guard<std::mutex> g(mu);
    read.push_back(id.str());
  });
  struct Case {
    int n;
    bool reading;
    bool code;
  };
  const Case cases[] = {{1, false, false}, {2, true, true}, {3, true, false}};
  for (const Case& c : cases) {
    store.set_capture_reading(c.reading);
    EditingSources sources;
    sources.width = 4;
    sources.height = 2;
    sources.frame_png = "png";
    sources.source_id = "display:1";
    if (c.code) sources.code = json::Value{{"text", "int x;"}, {"lang", "c"}, {"theme", "t"}};
    ASSERT_TRUE(retain_for_editing(store, edit_id(c.n), sources, nullptr).ok());
    EXPECT_TRUE(read_edit_record_typed(store, edit_id(c.n))) << c.n;
  }
  // Jobs run in order: once the last one is read, the others were passed over.
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard<std::mutex> g(mu);
    return !read.empty();
  }));
  slots::text_reader.clear();
  EXPECT_EQ(read, (std::vector<std::string>{edit_id(3).str()}));
}

// The child of the kill test: rewrites its targets with one of two contents, round after
// round, reporting each round on the pipe, until it is killed.
[[noreturn]] void write_loop(const CaptureStore& store, const CaptureId& id, int report) {
  const fs::path sidecar = store.root() / id.str() / (id.str() + ".annot.json");
  for (std::uint64_t round = 0;; ++round) {
    auto record = plain_record();
    record.mosaics_burned = round % 2 == 1;
    record.mosaics.assign(round % 2 ? 200 : 1, {1, 2, 3, 4});
    (void)write_edit_record(store, id, record);
    capture_edit::Draft draft;
    draft.saved_at = round % 2 ? std::string(5000, 'b') : "a";
    (void)base::write_file_atomic(draft_path(store, id), capture_edit::write_draft_text(draft));
    capture_edit::TrackEntry entry{"orvane/track.keys@1", false, {}, "k.json", round % 2};
    (void)put_track_entry(store, id.str(), "keys", entry);
    char c = 'r';
    if (::write(report, &c, 1) != 1) std::_Exit(5);
  }
}

TEST(CaptureEditRecord, WritersKilledMidLoopLeaveEachTargetWhole) {
  TempDir tmp;
  auto store = open_store(tmp.path());
  const auto id = edit_id(8);
  put_record(store, id, plain_record());
  const fs::path sidecar = store.root() / id.str() / (id.str() + ".annot.json");
  fs::create_directories(sidecar.parent_path());
  write_text(sidecar, R"({"schema":"orvane/annot@1","annotations":[]})");

  for (int kill_after : {3, 17, 40}) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      write_loop(store, id, fds[1]);
    }
    ::close(fds[1]);
    for (int seen = 0; seen < kill_after;) {
      char buf[64];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      ASSERT_GT(n, 0);
      seen += static_cast<int>(n);
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // Each target is one whole version, old or new.
    auto record = read_edit_record_typed(store, id);
    ASSERT_TRUE(record) << kill_after;
    EXPECT_EQ(record->mosaics.size(), record->mosaics_burned ? 200u : 1u);
    auto draft = read_edit_draft(store, id);
    ASSERT_TRUE(draft) << kill_after;
    EXPECT_TRUE(draft->saved_at == "a" || draft->saved_at == std::string(5000, 'b'));
    auto doc = json::parse(read_text(sidecar));
    ASSERT_TRUE(doc.ok()) << kill_after;
    EXPECT_EQ((*doc)["schema"], "orvane/annot@1");
  }
}

}  // namespace
}  // namespace orvane::captures
