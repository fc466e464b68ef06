// Saves, rewrites, unarchiving and the sweep killed (SIGKILL) in a child process at each of
// their steps: afterwards the library shows no broken capture and nothing earlier changed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "captures/archive.hpp"
#include "captures/listing.hpp"
#include "captures/sweep.hpp"
#include "captures/test_support.hpp"
#include "captures/video.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::captures {
namespace {

using testing::open_store;
using testing::read_text;
using testing::TempDir;
using testing::utc;
using testing::write_text;

constexpr const char* kTestName = "CaptureCrash.KilledOperationsLeaveNoBrokenCapture";

FinishedCapture new_still() {
  FinishedCapture shot = testing::still(utc(2026, 9, 9, 9, 9, 9), 40);
  shot.sidecar.annotations = {annotation::PastedImage{
      "p", 1, {0, 0, 1, 1}, std::nullopt, std::nullopt, "data:image/png;base64,QUJD"}};
  EditingSources sources;
  sources.frame_png = testing::png_of(4, 4, 2);
  shot.sources = sources;
  return shot;
}

fs::path take_video(const CaptureStore& store) {
  return store.root() / ".pending" / "recording-take.mp4";
}
fs::path take_mic(const CaptureStore& store) {
  return store.root() / ".pending" / "take.mic.wav";
}

RecordingSummary take_summary(const CaptureStore& store) {
  RecordingSummary s;
  s.started_at = utc(2026, 9, 9, 9, 9, 9);
  s.width = 640;
  s.height = 480;
  s.source_id = "display:1";
  s.duration_secs = 3;
  s.time_map = {TimeSegment{0, 3, {capture_edit::Span::Kind::play, 0}}};
  s.audio_channels = {{take_mic(store), 0, AudioChannelKind::microphone}};
  return s;
}

// The child: performs one operation and is killed at `step` by the fault hook.
[[noreturn]] void run_child(const char* root, const char* kind, const char* step) {
  static std::string target;
  target = step;
  testing::set_fault_hook([](std::string_view s) {
    if (s == target) ::kill(::getpid(), SIGKILL);
    return false;
  });
  auto store = open_store(root);
  const std::string what = kind;
  const char* id = std::getenv("ORVANE_CRASH_ID");
  if (what == "still") {
    (void)save_new_capture(store, new_still(), std::nullopt);
  } else if (what == "recording") {
    RecordingSummary summary = take_summary(store);
    (void)save_recording_capture(store, take_video(store), testing::png_of(2, 2), summary);
  } else if (what == "rewrite") {
    (void)rewrite_capture(store, id, new_still());
  } else if (what == "unarchive") {
    (void)unarchive_capture(store, id);
  } else if (what == "empty-archive") {
    (void)delete_all_archived_captures(store);
  } else if (what == "sweep") {
    store.set_retention_days(1, 1);
    sweep_capture_archive_at(store,
                             std::chrono::system_clock::now() + std::chrono::hours(24 * 400));
  }
  std::_Exit(3);  // the step was never reached
}

int run_killed_child(const fs::path& root, const std::string& kind, const std::string& step,
                     const std::string& id) {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return -1;
  exe[n] = '\0';
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("ORVANE_CRASH_ROOT", root.c_str(), 1);
    ::setenv("ORVANE_CRASH_KIND", kind.c_str(), 1);
    ::setenv("ORVANE_CRASH_STEP", step.c_str(), 1);
    ::setenv("ORVANE_CRASH_ID", id.c_str(), 1);
    std::string filter = std::string("--gtest_filter=") + kTestName;
    char* argv[] = {exe, filter.data(), nullptr};
    ::execv(exe, argv);
    std::_Exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
}

// Checks one capture folder: a readable manifest, its artifact (or a video sidecar), a
// sidecar that parses with its schema, and a record.
void expect_whole(const CaptureStore& store, const fs::path& dir, const std::string& id) {
  SCOPED_TRACE(dir.string());
  auto manifest = read_capture_manifest(dir);
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->schema, "orvane/capture@1");
  const bool png = fs::exists(dir / (id + ".png"));
  const bool mp4 = fs::exists(dir / (id + ".mp4"));
  auto sidecar = json::parse(read_text(dir / (id + ".annot.json")));
  ASSERT_TRUE(sidecar.ok());
  EXPECT_EQ((*sidecar)["schema"], "orvane/annot@1");
  EXPECT_TRUE(png || mp4 || (*sidecar)["media"]["type"] == "video");
  if (png) {
    EXPECT_TRUE(pixels::decode_png(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(read_text(dir / (id + ".png")).data()),
        read_text(dir / (id + ".png")).size())));
    EXPECT_TRUE(fs::exists(dir / (std::string((*sidecar)["base_frame"]))));
  }
  auto checked = CaptureId::parse(id);
  ASSERT_TRUE(checked.ok());
  EXPECT_TRUE(read_capture_record(store, dir, *checked));
}

// Whether nothing else of this process holds the library open (the lock its openings share).
bool library_to_itself(const fs::path& app_data) {
  const int fd = ::open((app_data / "captures" / ".pending").c_str(),
                        O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool alone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return alone;
}

TEST(CaptureCrash, KilledOperationsLeaveNoBrokenCapture) {
  if (const char* root = std::getenv("ORVANE_CRASH_ROOT")) {
    run_child(root, std::getenv("ORVANE_CRASH_KIND"), std::getenv("ORVANE_CRASH_STEP"));
  }
  struct Case {
    const char* kind;
    const char* step;
  };
  const Case cases[] = {
      {"still", "staged"},
      {"still", "manifest-written"},
      {"still", "artifact-written"},
      {"still", "sidecar-written"},
      {"still", "commit"},
      {"still", "committed"},
      {"still", "sources-retained"},
      {"recording", "manifest-written"},
      {"recording", "recording:sources-linked"},
      {"recording", "recording:video-linked"},
      {"recording", "recording:sidecar-written"},
      {"recording", "commit"},
      {"recording", "committed"},
      {"rewrite", "rewrite:copied"},
      {"rewrite", "rewrite:artifact-written"},
      {"rewrite", "rewrite:before-swap"},
      {"rewrite", "rewrite:swapped"},
      {"unarchive", "unarchive:unstamped"},
      {"empty-archive", "delete:moved-out"},
      {"sweep", "sweep:moved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " killed at " + c.step);
    TempDir tmp;
    // This process's store is closed before the library is opened again, as after a crash.
    auto held = std::make_unique<CaptureStore>(open_store(tmp.path()));
    const CaptureStore& store = *held;
    // Earlier captures: one plain, one with editing sources, one archived long ago.
    auto first = save_new_capture(store, testing::still(utc(2026, 1, 1, 0, 0, 0)), std::nullopt);
    auto second = save_new_capture(store, new_still(), std::nullopt);
    auto third = save_new_capture(store, testing::still(utc(2026, 1, 3, 0, 0, 0), 5), std::nullopt);
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    ASSERT_TRUE(archive_capture(store, third->id).ok());
    std::string subject;
    if (std::string(c.kind) == "recording") {
      write_text(take_video(store), "the take");
      write_text(take_mic(store), "the sound");
    } else if (std::string(c.kind) == "rewrite") {
      subject = first->id;
    } else if (std::string(c.kind) == "unarchive") {
      subject = third->id;
      fs::rename(store.root() / subject, store.root() / ".backup" / subject);
    }
    std::map<std::string, std::map<std::string, std::string>> earlier_captures;
    const auto live_before = list_captures(store).value();
    const auto archived_before = list_archived_captures(store).value();
    for (const auto& r : live_before) earlier_captures[r.id] = testing::tree(r.dir);
    for (const auto& r : archived_before) earlier_captures[r.id] = testing::tree(r.dir);

    ASSERT_EQ(run_killed_child(tmp.path(), c.kind, c.step, subject), SIGKILL);

    held.reset();
    // The earlier saves queued background readings that hold the library open a while
    // longer; a program starting after a crash has none, so the opening waits for them.
    ASSERT_TRUE(testkit::wait_for([&] { return library_to_itself(tmp.path()); }));
    auto reopened = open_store(tmp.path());
    for (const auto& name : testing::names_in(reopened.root() / ".pending")) {
      EXPECT_FALSE(name.ends_with(".saving")) << name;
    }
    // Every capture folder of the root and of .backup is whole.
    std::size_t seen = 0;
    for (const fs::path& folder : {reopened.root(), reopened.root() / ".backup"}) {
      for (const auto& name : testing::names_in(folder)) {
        if (is_reserved_name(name)) continue;
        ++seen;
        expect_whole(reopened, folder / name, name);
        auto before = earlier_captures.find(name);
        if (before == earlier_captures.end()) continue;
        auto now = testing::tree(folder / name);
        if (std::string(c.kind) == "rewrite" && name == subject) {
          // The old version or the new one, each consistent.
          const std::string png = read_text(folder / name / (name + ".png"));
          const bool old_version = now == before->second;
          const bool new_version =
              png == new_still().png &&
              read_text(folder / name / "base" / (name + ".png")) == new_still().sidecar.base_png;
          EXPECT_TRUE(old_version || new_version);
        } else if (std::string(c.kind) == "unarchive" || std::string(c.kind) == "sweep") {
          // Moved or not, its manifest restamped or not: every other file is as it was.
          for (const auto& [rel, digest] : before->second) {
            if (rel == "manifest.json") continue;
            EXPECT_EQ(now[rel], digest) << name << "/" << rel;
          }
        } else {
          EXPECT_EQ(now, before->second) << name;
        }
      }
    }
    if (std::string(c.kind) == "empty-archive") {
      // The archived capture is gone whole, the live ones stay.
      EXPECT_FALSE(fs::exists(reopened.root() / third->id));
      EXPECT_FALSE(fs::exists(reopened.root() / ".backup" / third->id));
      EXPECT_GE(seen, earlier_captures.size() - 1);
    } else {
      EXPECT_GE(seen, earlier_captures.size());
    }
    // A take is never lost: its video is in the library or still where it was.
    if (std::string(c.kind) == "recording") {
      bool found = fs::exists(take_video(reopened));
      const auto live_after = list_captures(reopened).value();
      for (const auto& r : live_after) {
        if (r.media_type != MediaType::video) continue;
        const auto id = *CaptureId::parse(r.id);
        found = found || read_text(r.path) == "the take" ||
                read_text(source_video_path(reopened, id)) == "the take";
        EXPECT_EQ(read_text(audio_channel_path(reopened, id, AudioChannelKind::microphone)),
                  "the sound");
      }
      EXPECT_TRUE(found);
      if (fs::exists(take_video(reopened))) {
        EXPECT_TRUE(fs::exists(take_mic(reopened)));
      }
    }
    // Nothing is left under .sources for a capture that does not exist.
    for (const auto& name : testing::names_in(reopened.root() / ".sources")) {
      const std::string stem = name.substr(0, name.find('.'));
      if (name == "assets") continue;
      EXPECT_TRUE(fs::exists(reopened.root() / stem) ||
                  fs::exists(reopened.root() / ".backup" / stem))
          << name;
    }
  }
}

// A rewrite on a file system that cannot swap folders sets the old version aside first; when
// it stops right there, opening the store puts the old version back.
TEST(CaptureCrash, OldVersionSetAsideIsPutBack) {
  TempDir tmp;
  std::string id;
  std::map<std::string, std::string> before;
  {
    auto store = open_store(tmp.path());
    auto saved = save_new_capture(store, testing::still(utc(2026, 1, 1, 0, 0, 0)), std::nullopt);
    ASSERT_TRUE(saved.ok());
    id = saved->id;
    before = testing::tree(store.root() / id);
    fs::rename(store.root() / id, store.root() / ".pending" / (id + ".kabiv.old.saving"));
    fs::create_directories(store.root() / ".pending" / (id + ".mulor.edit.saving"));
  }
  auto reopened = open_store(tmp.path());
  EXPECT_EQ(testing::tree(reopened.root() / id), before);
  EXPECT_TRUE(testing::names_in(reopened.root() / ".pending").empty());
}

// A library another process has open (here: another open of it) keeps its saves in
// progress: only the first opening with nobody else clears what was left.
TEST(CaptureCrash, SavesInProgressOfAnotherOpeningAreLeftAlone) {
  TempDir tmp;
  const fs::path in_progress =
      tmp.path() / "captures" / ".pending" / "capture-20260101-000000-000-drakun.new.saving";
  {
    auto first = open_store(tmp.path());
    fs::create_directories(in_progress);
    auto second = open_store(tmp.path());
    EXPECT_TRUE(fs::exists(in_progress));
  }
  auto alone = open_store(tmp.path());
  EXPECT_FALSE(fs::exists(in_progress));
}

}  // namespace
}  // namespace orvane::captures
