// The Hub's one recording over a made-up desktop: the refusals, racing starts, pause and
// timelapse in the time map, and the stop that saves a readable MP4 into the library.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "captures/listing.hpp"
#include "captures/store.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/screen/screen.hpp"
#include "recording/hub_recording.hpp"
#include "recording/source_facts.hpp"

namespace orvane::recording {

std::string first_decode_time(const std::filesystem::path& file);
double start_time(const std::filesystem::path& file);

namespace {

using namespace std::chrono_literals;

std::string shell_out(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  std::array<char, 4096> buf{};
  while (std::size_t n = std::fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  ::pclose(p);
  return out;
}

class HubRecording : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("ORVANE_RECORD_FPS", "30", 1);
    screen_ = platform::MemoryScreen::with_display(64, 48);
    auto backend = screen_capture::memory_capture_backend(screen_);
    source_ = backend->sources().at(0).id;
    hub_ = harness_.open(true, {}, backend);
  }
  void TearDown() override {
    (void)stop_recording(*hub_);
    ::unsetenv("ORVANE_RECORD_FPS");
  }
  void with_store() {
    captures::attach_to_hub(*hub_,
                            captures::CaptureStore::open(harness_.data_dir(), "1.0").value());
  }
  std::size_t recording_events() {
    std::size_t n = 0;
    for (const auto& e : harness_.sink->events())
      if (e.name == "recording:changed") ++n;
    return n;
  }

  hub::testing::HubHarness harness_;
  std::shared_ptr<platform::MemoryScreen> screen_;
  std::shared_ptr<hub::Hub> hub_;
  std::string source_;
};

TEST_F(HubRecording, RefusalsBeforeAnythingStarts) {
  auto off = hub_start_recording(*hub_, source_, std::nullopt);
  ASSERT_FALSE(off.ok());
  EXPECT_EQ(off.error_text(), "screen recording is off (Developer \u2192 Experimental features)");
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  auto no_store = hub_start_recording(*hub_, source_, std::nullopt);
  EXPECT_EQ(no_store.error_text(), "captures store not initialized");
  with_store();
  auto missing = hub_start_recording(*hub_, "display:999", std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error_text().rfind("recording capture failed: ", 0), 0u)
      << missing.error_text();
  for (auto* verb : {&pause_recording, &resume_recording})
    EXPECT_EQ(verb(*hub_).error_text(), "no recording in progress");
  EXPECT_EQ(stop_recording(*hub_).error_text(), "no recording in progress");
  EXPECT_FALSE(is_recording(*hub_));
  EXPECT_EQ(recording_events(), 0u);
}

// A recording of an area outlines it on the source's screen while it runs; the stop takes
// the outline away. A whole source has none.
TEST_F(HubRecording, AnAreaIsOutlinedWhileItIsRecorded) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  std::mutex mu;
  std::vector<std::optional<std::pair<std::string, json::Value>>> calls;
  slots::record_outline.fill([&](const std::optional<std::pair<std::string, json::Value>>& a) {
    std::lock_guard lock(mu);
    calls.push_back(a);
  });
  struct Unfill {
    ~Unfill() { slots::record_outline.clear(); }
  } unfill;
  auto taken = [&] {
    std::lock_guard lock(mu);
    return calls;
  };
  ASSERT_TRUE(hub_start_recording(*hub_, source_, Region{0.25, 0.5, 0.5, 0.25}).ok());
  auto seen = taken();
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].has_value());
  EXPECT_EQ(seen[0]->first, source_);
  EXPECT_EQ(seen[0]->second,
            json::parse(R"({"x":0.25,"y":0.5,"width":0.5,"height":0.25})").value());
  ASSERT_TRUE(stop_recording(*hub_).ok());
  seen = taken();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_FALSE(seen[1].has_value()) << "the stop closes the outline";

  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  EXPECT_EQ(taken().size(), 2u) << "a whole source is not outlined";
  ASSERT_TRUE(stop_recording(*hub_).ok());
}

TEST_F(HubRecording, RacingStartsLeaveOneRecordingThatStopsIntoTheLibrary) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  // The timelapse switch is kept while nothing records and applies to the next start.
  EXPECT_EQ(toggle_recording_timelapse(*hub_, 4), std::optional<double>(4));

  std::array<std::optional<Result<RecordingStatus>>, 4> results;
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back(
        [&, i] { results[i] = hub_start_recording(*hub_, source_, std::nullopt); });
  for (auto& t : threads) t.join();
  int started = 0;
  for (const auto& r : results) {
    if (r->ok()) {
      ++started;
    } else {
      EXPECT_EQ(r->error_text(), "a recording is already in progress");
    }
  }
  EXPECT_EQ(started, 1);
  ASSERT_TRUE(is_recording(*hub_));
  EXPECT_EQ(recording_status(*hub_)->timelapse, std::optional<double>(4));

  ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 10; }, 30s));
  set_recording_timelapse(*hub_, std::nullopt);
  ASSERT_TRUE(pause_recording(*hub_).ok());
  EXPECT_TRUE(recording_status(*hub_)->paused);
  EXPECT_TRUE(recording_elapsed(*hub_)->paused);
  ASSERT_TRUE(resume_recording(*hub_).ok());
  const auto before = recording_status(*hub_)->frames;
  ASSERT_TRUE(
      testkit::wait_for([&] { return recording_status(*hub_)->frames >= before + 10; }, 30s));
  const auto status = recording_status(*hub_);
  EXPECT_EQ(status->source_id, source_);
  EXPECT_EQ(status->width, 64u);
  EXPECT_EQ(status->height, 48u);

  auto saved = stop_recording(*hub_);
  ASSERT_TRUE(saved.ok()) << saved.error_text();
  EXPECT_FALSE(is_recording(*hub_));
  // The toggle, the start, the timelapse off, the stop and its save.
  EXPECT_EQ(recording_events(), 5u);
  const std::string path = (*saved)["path"].get<std::string>();
  // A take with a timelapse is exported to follow its time map: the take itself is its
  // material until then.
  EXPECT_EQ((*saved)["status"], "processing");
  const std::string take =
      captures::source_video_path(*captures::library_of(*hub_),
                                  captures::CaptureId::parse((*saved)["id"].get<std::string>()).value())
          .string();
  EXPECT_EQ(
      shell_out("ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0 '" +
                take + "'"),
      "h264,64,48\n");
  EXPECT_EQ(first_decode_time(take), "0.000000");
  EXPECT_LT(start_time(take), 0.15);
  // The time map: timelapse, then play, pause, play.
  const fs::path dir = fs::path(path).parent_path();
  const std::string sidecar = shell_out(
      "cat '" + (dir / ((*saved)["id"].get<std::string>() + ".annot.json")).string() + "'");
  const auto media = json::parse(sidecar).value()["media"]["time_map"]["segments"];
  std::vector<std::string> kinds;
  for (const auto& s : media) kinds.push_back(s["kind"].get<std::string>());
  // A take started at a timelapse is at it from its first frame: no play comes first, whose
  // sound would stand alone in the file.
  EXPECT_EQ(kinds, (std::vector<std::string>{"timelapse", "play", "pause", "play"}));
}

// A start's first picture and pipeline take their time on the blocking pool; meanwhile the
// status, which the pages read on the main loop, answers at once, and a Stop pressed as it
// starts waits for the take and ends it.
TEST_F(HubRecording, AStartUnderWayHoldsUpNoReaderOfTheStatusAndAStopEndsIt) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  screen_->set_grab_delay(1500ms);
  std::atomic<bool> first_done{false};
  bool first_ok = false;
  std::thread first([&] {
    first_ok = hub_start_recording(*hub_, source_, std::nullopt).ok();
    first_done = true;
  });
  ASSERT_TRUE(testkit::wait_for([&] { return is_recording(*hub_); }, 5s));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_FALSE(recording_status(*hub_).has_value());
  EXPECT_FALSE(recording_elapsed(*hub_).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_FALSE(first_done.load());
  std::thread stop([&] { (void)stop_recording(*hub_); });
  stop.join();
  EXPECT_TRUE(first_done.load());
  first.join();
  EXPECT_TRUE(first_ok);
  EXPECT_FALSE(is_recording(*hub_));
}

// A take whose window closes ends there as Stop would: it is saved with what it recorded and
// the status says why, once the capture is in the library.
TEST_F(HubRecording, ATakeWhoseWindowClosesEndsAndIsSavedAndSaysWhy) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  platform::MemoryScreen::Window w;
  w.info.id = 9;
  w.info.title = "Editor";
  w.info.rect = {0, 0, 40, 30};
  w.info.viewable = true;
  w.bgra = {10, 200, 30, 255};
  screen_->set_windows({w});
  ASSERT_TRUE(hub_start_recording(*hub_, "window:9", std::nullopt).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return recording_status(*hub_)->frames >= 20; }, 30s));
  const std::size_t events_before = recording_events();
  screen_->set_windows({});
  const auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(testkit::wait_for([&] { return recording_stopped_because(*hub_).has_value(); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, 3s);
  EXPECT_FALSE(is_recording(*hub_));
  // The stop's event, then the one that tells why, after the save, and the save's own.
  EXPECT_TRUE(testkit::wait_for([&] { return recording_events() == events_before + 3; }, 5s))
      << recording_events() - events_before << " events";
  auto all = captures::list_captures(*captures::library_of(*hub_));
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 1u);
  const auto& saved = all->front();
  ASSERT_TRUE(saved.duration_secs);
  EXPECT_GT(*saved.duration_secs, 0.5);
  EXPECT_EQ(*recording_stopped_because(*hub_),
            source_ended_text("window:9", *saved.duration_secs));
  const std::string take = saved.path;
  EXPECT_GE(std::atoi(shell_out("ffprobe -v error -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + take + "'")
                          .c_str()),
            20)
      << take;
  // The take stopped by itself is told of as one stopped with Stop: saved as that capture.
  EXPECT_FALSE(recording_last_take(*hub_).saving);
  EXPECT_EQ(recording_last_take(*hub_).capture_id, std::optional<std::string>(saved.id));
  // The next start clears the reason and the last take.
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  EXPECT_FALSE(recording_stopped_because(*hub_));
  EXPECT_FALSE(recording_last_take(*hub_).capture_id);
}

// An agent's auto-stop is not cancelled by an earlier stop: when its time is up it stops
// the recording of its source running then, a newer one included, and leaves a recording
// of another source alone.
TEST_F(HubRecording, AnAutoStopStopsTheRecordingOfItsSourceRunningWhenItsTimeIsUp) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  testkit::LogCapture log("info");
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  stop_recording_after(*hub_, source_, 1);
  ASSERT_TRUE(stop_recording(*hub_).ok());
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  ASSERT_TRUE(testkit::wait_for([&] { return !is_recording(*hub_); }, 30s));
  auto stopped = [&] {
    std::vector<std::string> out;
    for (const auto& line : log.lines())
      if (line.target == "orvane::mcp::tools") out.push_back(line.message);
    return out;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return stopped().size() == 1; }, 10s));
  const std::string told = stopped()[0];
  EXPECT_EQ(told.rfind("recording auto-stopped after 1s (duration_secs): ", 0), 0u) << told;
  EXPECT_NE(told.find(".mp4"), std::string::npos) << told;

  // A timer of another source finds the running recording not its own.
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  stop_recording_after(*hub_, source_ + "0", 0.2);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(is_recording(*hub_));
  EXPECT_EQ(stopped().size(), 1u);
}

// A file that can grow no more ends the take at once: within 2 s of the write failure the
// hub records nothing, says why, and what was recorded up to then is a capture that plays.
// Run with ORVANE_TEST_FULL_FS set (the test command does so in a mount namespace of its own,
// with the temporary folder on a small tmpfs), the test fills that file system: the disk is
// full. Without it, the file size limit of the process (RLIMIT_FSIZE) stands in: the writes
// of the take's file fail as they would on a full disk.
TEST_F(HubRecording, AWriteFailureEndsTheTakeAtOnceAndKeepsWhatWasRecorded) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  ::setenv("ORVANE_RECORD_FRAGMENT_MS", "200", 1);
  testkit::LogCapture log("info");
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  ::unsetenv("ORVANE_RECORD_FRAGMENT_MS");
  const fs::path pending = captures::library_of(*hub_)->root() / ".pending";
  auto take_size = [&]() -> std::uintmax_t {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pending, ec))
      if (e.path().extension() == ".mp4") return fs::file_size(e.path(), ec);
    return 0;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return take_size() > 2000; }, 30s));

  struct Limit {
    rlimit before{};
    void (*was)(int) = nullptr;
    explicit Limit(std::uintmax_t bytes) {
      ::getrlimit(RLIMIT_FSIZE, &before);
      was = std::signal(SIGXFSZ, SIG_IGN);
      rlimit now = before;
      now.rlim_cur = static_cast<rlim_t>(bytes);
      ::setrlimit(RLIMIT_FSIZE, &now);
    }
    ~Limit() {
      ::setrlimit(RLIMIT_FSIZE, &before);
      std::signal(SIGXFSZ, was);
    }
  };
  const bool full_fs = std::getenv("ORVANE_TEST_FULL_FS") != nullptr;
  std::optional<Limit> limit;
  const fs::path filler = harness_.data_dir() / "filler";
  if (full_fs) {
    // Everything the file system has left, less a few pages, goes to a file of its own.
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
    ::truncate(filler.c_str(), static_cast<off_t>(fs::file_size(filler) - 4 * 4096));
  } else {
    limit.emplace(take_size() + 4000);
  }
  auto failure_seen = [&] {
    for (const auto& line : log.lines())
      if (line.target == "orvane::hub::recording" && line.message.starts_with("recording stopped: "))
        return true;
    return false;
  };
  ASSERT_TRUE(testkit::wait_for(failure_seen, 30s));
  const auto seen = std::chrono::steady_clock::now();
  ASSERT_TRUE(testkit::wait_for([&] { return !is_recording(*hub_); }, 10s));
  EXPECT_LT(std::chrono::steady_clock::now() - seen, 2s);
  const auto why = recording_stopped_because(*hub_);
  ASSERT_TRUE(why);
  if (full_fs) {
    EXPECT_EQ(*why, "Recording stopped: the disk is full");
  } else {
    EXPECT_EQ(why->rfind("Recording stopped: the recording could not be written (", 0), 0u)
        << *why;
  }

  // The library holds the take's playable part, ready, without a restart.
  std::optional<captures::CaptureRecord> saved;
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        auto all = captures::list_captures(*captures::library_of(*hub_));
        if (all.ok())
          for (const auto& r : *all)
            if (r.media_type == captures::MediaType::video &&
                r.status == captures::CaptureStatus::ready)
              saved = r;
        return saved.has_value();
      },
      10s));
  limit.reset();
  fs::remove(filler);
  EXPECT_GT(std::atoi(shell_out("ffprobe -v error -count_frames -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" +
                                saved->path + "'")
                          .c_str()),
            0)
      << saved->path;
  // Listed with the length its file plays, not the time the take ran.
  const double plays = std::atof(
      shell_out("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + saved->path + "'")
          .c_str());
  ASSERT_TRUE(saved->duration_secs);
  EXPECT_NEAR(*saved->duration_secs, plays, 0.1) << saved->path;
  // The next start clears the reason.
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  EXPECT_FALSE(recording_stopped_because(*hub_));
  ASSERT_TRUE(stop_recording(*hub_).ok());
}

// A take whose file can take nothing from the start leaves no capture, and says why.
TEST_F(HubRecording, ATakeThatHeldNoPictureLeavesNoCaptureBehind) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  void (*was)(int) = std::signal(SIGXFSZ, SIG_IGN);
  rlimit now = before;
  now.rlim_cur = 64;
  testkit::LogCapture log("info");
  ::setrlimit(RLIMIT_FSIZE, &now);
  const bool started = hub_start_recording(*hub_, source_, std::nullopt).ok();
  // The stop that follows the failure ends once it has put the take away.
  const bool stopped = started && testkit::wait_for(
                                      [&] {
                                        for (const auto& line : log.lines())
                                          if (line.message.ends_with("nothing is saved"))
                                            return true;
                                        return false;
                                      },
                                      30s);
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, was);
  ASSERT_TRUE(started);
  ASSERT_TRUE(stopped);
  const auto why = recording_stopped_because(*hub_);
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind("Recording stopped: ", 0), 0u) << *why;
  auto all = captures::list_captures(*captures::library_of(*hub_));
  ASSERT_TRUE(all.ok());
  EXPECT_TRUE(all->empty()) << all->front().path;
  std::error_code ec;
  for (const auto& e :
       fs::directory_iterator(captures::library_of(*hub_)->root() / ".pending", ec))
    EXPECT_NE(e.path().extension(), ".mp4") << e.path();
}

// A zoom is stamped on the host's clock; the client's time is kept only to tell a clock
// more than a second apart to the debug log.
TEST_F(HubRecording, AZoomTellsAClientClockFarFromTheHostsOnly) {
  ASSERT_TRUE(hub_->settings().set_experiment_enabled("screen-recording", true).ok());
  with_store();
  const ZoomEvent zoom{"area-1", 0.1, 0.2, 0.3, 0.4};
  EXPECT_FALSE(zoom_recording_to(*hub_, zoom, 1000.0)) << "nothing records yet";
  ASSERT_TRUE(hub_start_recording(*hub_, source_, std::nullopt).ok());
  struct Case {
    std::optional<double> client_secs;
    bool told;
  };
  for (const Case& c : {Case{std::nullopt, false}, Case{1000.0, true}, Case{-3.0, true}}) {
    testkit::LogCapture log("debug");
    EXPECT_TRUE(zoom_recording_to(*hub_, zoom, c.client_secs));
    std::vector<std::string> said;
    for (const auto& line : log.lines())
      if (line.message.rfind("recording zoom: ", 0) == 0) said.push_back(line.message);
    ASSERT_EQ(said.size(), c.told ? 1u : 0u);
    if (c.told) {
      const std::string head = "recording zoom: client said " +
                               std::string(*c.client_secs > 0 ? "1000.00" : "-3.00") +
                               "s, host clock says ";
      EXPECT_EQ(said[0].rfind(head, 0), 0u) << said[0];
    }
  }
  ASSERT_TRUE(stop_recording(*hub_).ok());
}

}  // namespace
}  // namespace orvane::recording
