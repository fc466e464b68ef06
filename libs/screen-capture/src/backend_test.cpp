// The capture interface over the made-up desktop of the memory screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

#include <unistd.h>

#include "orvane/base/log.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/screen_capture/engine.hpp"
#include "orvane/screen_capture/screen_feed.hpp"
#include "orvane/screen_capture/source_ids.hpp"

namespace orvane::screen_capture {
namespace {

using namespace std::chrono_literals;
using platform::MemoryScreen;
using platform::ScreenRect;

// Log lines of the capture module.
std::mutex log_mu;
std::vector<std::string> log_lines;
void record(const log::Record& r) {
  if (r.target != "orvane::capture") return;
  std::lock_guard lock(log_mu);
  log_lines.emplace_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
}
std::vector<std::string> take_log() {
  std::lock_guard lock(log_mu);
  return std::exchange(log_lines, {});
}
const bool sink_installed = log::install_sink(record);

MemoryScreen::Monitor monitor(std::uint32_t handle, std::string name, ScreenRect rect,
                              double scale = 1.0, std::string friendly = "") {
  MemoryScreen::Monitor m;
  m.entry = {handle, name, rect};
  m.path = {name, std::move(friendly), name};
  m.scale = scale;
  return m;
}

MemoryScreen::Window window(std::uint32_t id, std::string title, ScreenRect rect,
                            std::array<std::uint8_t, 4> bgra) {
  MemoryScreen::Window w;
  w.info.id = id;
  w.info.title = std::move(title);
  w.info.rect = rect;
  w.info.process_id = 4242;
  w.info.app = "editor";
  w.info.viewable = true;
  w.bgra = bgra;
  return w;
}

std::string id_of(const std::string& device_path) {
  return display_source_id(display_number_of_device_path(device_path));
}

std::array<std::uint8_t, 4> pixel(const ScreenFrame& f, int x, int y) {
  std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
  return {f.data[at], f.data[at + 1], f.data[at + 2], f.data[at + 3]};
}

TEST(DisplaySources, LayOutDisplaysInLogicalUnits) {
  struct Expect {
    std::string name;
    std::uint32_t width, height;
    double content_width, content_height;
    std::optional<SourceOrigin> origin;
  };
  struct Case {
    const char* what;
    std::vector<MemoryScreen::Monitor> monitors;
    std::vector<Expect> expect;
  };
  const std::vector<Case> cases = {
      {"one display",
       {monitor(1, "A", {0, 0, 1920, 1080})},
       {{"A", 1920, 1080, 1920, 1080, SourceOrigin{0, 0}}}},
      {"a 4K display at 2x with a 1080p one to its right",
       {monitor(1, "A", {0, 0, 3840, 2160}, 2.0), monitor(2, "B", {3840, 0, 1920, 1080})},
       {{"A", 3840, 2160, 1920, 1080, SourceOrigin{0, 0}},
        {"B", 1920, 1080, 1920, 1080, SourceOrigin{1920, 0}}}},
      {"a display at 1.5x to the left",
       {monitor(1, "A", {0, 0, 1920, 1080}), monitor(2, "B", {-1920, 0, 1920, 1080}, 1.5)},
       {{"A", 1920, 1080, 1920, 1080, SourceOrigin{0, 0}},
        {"B", 1920, 1080, 1280, 720, SourceOrigin{-1280, 0}}}},
      {"below and above, offset along the edge",
       {monitor(1, "A", {0, 0, 2000, 1000}, 2.0), monitor(2, "B", {500, 1000, 800, 600}),
        monitor(3, "C", {100, -400, 400, 400}, 2.0)},
       {{"A", 2000, 1000, 1000, 500, SourceOrigin{0, 0}},
        {"B", 800, 600, 800, 600, SourceOrigin{250, 500}},
        {"C", 400, 400, 200, 200, SourceOrigin{50, -200}}}},
      {"a display that touches none sits at its own place over its own scale",
       {monitor(1, "A", {0, 0, 1000, 1000}), monitor(2, "B", {3000, 600, 1000, 1000}, 2.0)},
       {{"A", 1000, 1000, 1000, 1000, SourceOrigin{0, 0}},
        {"B", 1000, 1000, 500, 500, SourceOrigin{1500, 300}}}},
      {"without a display at (0, 0) the walk starts with the first",
       {monitor(1, "A", {100, 100, 1000, 1000}, 2.0), monitor(2, "B", {1100, 100, 500, 500})},
       {{"A", 1000, 1000, 500, 500, SourceOrigin{50, 50}},
        {"B", 500, 500, 500, 500, SourceOrigin{550, 50}}}},
  };
  for (const auto& c : cases) {
    auto screen = std::make_shared<MemoryScreen>();
    screen->set_monitors(c.monitors);
    auto sources = memory_capture_backend(screen)->sources();
    ASSERT_EQ(sources.size(), c.expect.size()) << c.what;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const auto& s = sources[i];
      const auto& e = c.expect[i];
      EXPECT_EQ(s.id, id_of(e.name)) << c.what;
      EXPECT_EQ(s.kind, MediaSourceKind::display);
      EXPECT_EQ(s.title, e.name) << c.what;
      EXPECT_EQ(s.width, e.width) << c.what;
      EXPECT_EQ(s.height, e.height) << c.what;
      EXPECT_EQ(s.content_width, e.content_width) << c.what << " " << e.name;
      EXPECT_EQ(s.content_height, e.content_height) << c.what << " " << e.name;
      EXPECT_EQ(s.origin, e.origin) << c.what << " " << e.name;
      EXPECT_FALSE(s.app.has_value());
    }
  }
}

TEST(DisplaySources, TitlesAndDisplaysWithoutANumber) {
  auto screen = std::make_shared<MemoryScreen>();
  auto named = monitor(1, "DP-1", {0, 0, 100, 100}, 1.0, " DELL U2415 ");
  auto plain = monitor(2, "DP-2", {100, 0, 100, 100}, 1.0, "   ");
  MemoryScreen::Monitor unnamed;  // no path, no name
  unnamed.entry = {3, " ", {200, 0, 100, 100}};
  screen->set_monitors({named, plain, unnamed});
  auto sources = memory_capture_backend(screen)->sources();
  ASSERT_EQ(sources.size(), 3u);
  EXPECT_EQ(sources[0].title, " DELL U2415 ");  // the friendly name, as stored
  EXPECT_EQ(sources[1].title, "DP-2");
  // No active path: no number, so its id is its own 32-bit id and its place is unknown.
  EXPECT_EQ(sources[2].id, "display:3");
  EXPECT_EQ(sources[2].title, "Display 3");
  EXPECT_EQ(sources[2].width, 0u);
  EXPECT_FALSE(sources[2].content_width.has_value());
  EXPECT_FALSE(sources[2].origin.has_value());
}

TEST(CaptureBackend, WithoutAScreenEverythingIsUnsupported) {
  auto screen = MemoryScreen::with_display(640, 480);
  screen->set_windows({window(5, "Editor", {0, 0, 200, 200}, {1, 2, 3, 255})});
  screen->set_available(false);
  auto backend = memory_capture_backend(screen);
  EXPECT_FALSE(backend->supported());
  EXPECT_FALSE(backend->permitted());
  EXPECT_TRUE(backend->sources().empty());
  EXPECT_TRUE(backend->windows().empty());
  auto shot = backend->screenshot(id_of("MEMORY-1"), {});
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error().kind(), CaptureError::Kind::Unsupported);
  EXPECT_EQ(shot.error().text(), "screen capture is not supported on this system");
  auto stream = backend->start_stream(
      id_of("MEMORY-1"), {}, [](ScreenFrame) { return true; }, make_stop_flag());
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().kind(), CaptureError::Kind::Unsupported);
}

TEST(CaptureBackend, ErrorTexts) {
  EXPECT_EQ(CaptureError::permission_denied().text(), "screen recording permission not granted");
  EXPECT_EQ(CaptureError::source_unavailable().text(), "the requested source is unavailable");
  EXPECT_EQ(CaptureError::failed("screenshot produced no frame").text(),
            "capture failed: screenshot produced no frame");
}

TEST(CaptureBackend, AsPlainErrorsTheTextsStayAndTheKindsCarryOver) {
  const std::pair<CaptureError, ErrorKind> cases[] = {
      {CaptureError::unsupported(), ErrorKind::unavailable},
      {CaptureError::permission_denied(), ErrorKind::denied},
      {CaptureError::source_unavailable(), ErrorKind::not_found},
      {CaptureError::failed("no frame"), ErrorKind::failed},
  };
  for (const auto& [error, kind] : cases) {
    EXPECT_EQ(error.as_error(), Error(kind, error.text())) << error.text();
  }
}

TEST(CaptureBackend, IdsThatNameNoSourceAreUnavailable) {
  auto screen = MemoryScreen::with_display(640, 480);
  auto mine = window(8, "Our own surface", {0, 0, 200, 200}, {1, 1, 1, 255});
  mine.info.process_id = static_cast<std::uint32_t>(::getpid());
  auto tool = window(9, "Palette", {0, 0, 200, 200}, {1, 1, 1, 255});
  tool.info.tool = true;
  auto hidden = window(10, "Hidden", {0, 0, 200, 200}, {1, 1, 1, 255});
  hidden.info.viewable = false;
  screen->set_windows({window(5, "Editor", {0, 0, 200, 200}, {1, 2, 3, 255}), mine, tool, hidden});
  auto backend = memory_capture_backend(screen);
  const std::string display = id_of("MEMORY-1");
  for (std::string id : {"display:+" + display.substr(8), "display:0" + display.substr(8),
                         "Display:" + display.substr(8), display + " ", std::string("display:1"),
                         std::string("window:+5"), std::string("window:6"), std::string("window:8"),
                         std::string("window:9"), std::string("window:10"), std::string("")}) {
    auto shot = backend->screenshot(id, {});
    ASSERT_FALSE(shot.ok()) << id;
    EXPECT_EQ(shot.error().kind(), CaptureError::Kind::SourceUnavailable) << id;
    bool called = false;
    auto stream = backend->start_stream(
        id, {}, [&](ScreenFrame) { return called = true; }, make_stop_flag());
    ASSERT_FALSE(stream.ok()) << id;
    EXPECT_EQ(stream.error().text(), "the requested source is unavailable") << id;
    EXPECT_FALSE(called);
  }
  EXPECT_TRUE(backend->screenshot(display, {}).ok());
  EXPECT_TRUE(backend->screenshot("window:5", {}).ok());
}

TEST(CaptureBackend, ScreenshotsShowWhatIsOnTheScreen) {
  auto screen = MemoryScreen::with_display(320, 240);
  screen->set_windows({window(5, "Top", {10, 10, 50, 40}, {255, 0, 0, 255}),
                       window(6, "Below", {30, 30, 100, 100}, {0, 255, 0, 255})});
  screen->set_pointer(200, 100);
  auto backend = memory_capture_backend(screen);
  auto shot = backend->screenshot(id_of("MEMORY-1"), {});
  ASSERT_TRUE(shot.ok()) << shot.error().text();
  ASSERT_TRUE(shot->has_value());
  const ScreenFrame& f = **shot;
  EXPECT_EQ(f.layout, ScreenFrame::Layout::Bgra);
  EXPECT_EQ(f.width, 320);
  EXPECT_EQ(f.height, 240);
  ASSERT_EQ(f.data.size(), 320u * 240u * 4u);
  EXPECT_EQ(pixel(f, 12, 12), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(f, 40, 40), (std::array<std::uint8_t, 4>{255, 0, 0, 255})) << "top covers below";
  EXPECT_EQ(pixel(f, 100, 100), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_EQ(pixel(f, 201, 101)[0], 201) << "no pointer unless asked";

  CaptureOptions with_pointer;
  with_pointer.cursor = true;
  auto pointed = backend->screenshot(id_of("MEMORY-1"), with_pointer);
  ASSERT_TRUE(pointed.ok() && pointed->has_value());
  EXPECT_EQ(pixel(**pointed, 201, 101), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));

  // A window on its own: its full size, its own colour even where another covers it, and
  // never the pointer.
  screen->set_pointer(40, 40);
  auto below = backend->screenshot("window:6", with_pointer);
  ASSERT_TRUE(below.ok() && below->has_value());
  EXPECT_EQ((*below)->width, 100);
  EXPECT_EQ((*below)->height, 100);
  EXPECT_EQ(pixel(**below, 10, 10), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
}

TEST(CaptureBackend, SingleScreenshotsLeaveOurExcludedSurfacesOut) {
  auto screen = MemoryScreen::with_display(320, 240);
  auto overlay = window(8, "Overlay", {0, 0, 320, 240}, {9, 9, 9, 255});
  overlay.info.process_id = static_cast<std::uint32_t>(::getpid());
  screen->set_windows({overlay, window(6, "App", {0, 0, 100, 100}, {0, 255, 0, 255})});
  auto engine = std::make_shared<CaptureEngine>(screen);
  auto backend = make_capture_backend(engine);
  const std::string display = id_of("MEMORY-1");

  auto before = backend->screenshot(display, {});
  ASSERT_TRUE(before.ok() && before->has_value());
  EXPECT_EQ(pixel(**before, 50, 50), (std::array<std::uint8_t, 4>{9, 9, 9, 255}));

  engine->excluded_surfaces().add(8);
  auto shot = backend->screenshot(display, {});
  ASSERT_TRUE(shot.ok() && shot->has_value());
  EXPECT_EQ(pixel(**shot, 50, 50), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_TRUE(screen->withdrawn().empty()) << "the overlay is back after the picture";

  // A program that hides its surfaces itself installs its own way. It answers the windows it
  // hid: those shown.
  struct Recorder : ExcludedSurfaces::Withdrawer {
    std::vector<std::string> calls;
    std::vector<std::uint32_t> hidden;
    // The window's own thread shows it again once it was hidden, as a panel coming up does.
    bool shown_again = false;
    std::vector<std::uint32_t> withdraw(const std::vector<std::uint32_t>& w) override {
      std::vector<std::uint32_t> now;
      for (auto id : w)
        if (std::find(hidden.begin(), hidden.end(), id) == hidden.end()) now.push_back(id);
      calls.push_back("withdraw " + std::to_string(now.size()));
      hidden.insert(hidden.end(), now.begin(), now.end());
      if (std::exchange(shown_again, false)) hidden.clear();
      return now;
    }
    void restore(const std::vector<std::uint32_t>& w) override {
      calls.push_back("restore " + std::to_string(w.size()));
      hidden.clear();
    }
  };
  auto recorder = std::make_shared<Recorder>();
  engine->excluded_surfaces().set_withdrawer(recorder);
  EXPECT_TRUE(backend->screenshot(display, {}).ok());
  EXPECT_TRUE(backend->screenshot("window:6", {}).ok());  // a window's own pixels: nothing to hide
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"withdraw 1", "withdraw 0", "restore 1"}));
  // Shown again while the screen was read, the surface is hidden once more and the screen read
  // again, and it is shown after the picture.
  recorder->calls.clear();
  recorder->shown_again = true;
  const auto reads = screen->reads();
  EXPECT_TRUE(backend->screenshot(display, {}).ok());
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"withdraw 1", "withdraw 1", "restore 1"}));
  EXPECT_EQ(screen->reads(), reads + 2);

  // Composed pictures leave the surfaces out without hiding them; where the screen cannot
  // compose, they are hidden as before.
  CaptureOptions composed;
  composed.compose = true;
  recorder->calls.clear();
  auto in_place = backend->screenshot(display, composed);
  ASSERT_TRUE(in_place.ok() && in_place->has_value());
  EXPECT_EQ(pixel(**in_place, 50, 50), (std::array<std::uint8_t, 4>{0, 255, 0, 255}));
  EXPECT_TRUE(recorder->calls.empty());
  screen->set_compose(false);
  auto hidden = backend->screenshot(display, composed);
  ASSERT_TRUE(hidden.ok() && hidden->has_value());
  EXPECT_EQ(recorder->calls, (std::vector<std::string>{"withdraw 1", "withdraw 0", "restore 1"}));
}

TEST(CaptureBackend, ScreenshotOutcomesOtherThanAFrame) {
  auto screen = MemoryScreen::with_display(320, 240);
  auto backend = memory_capture_backend(screen);
  // A system that takes no single pictures answers with no frame and no error.
  screen->set_single_pictures(false);
  auto none = backend->screenshot(id_of("MEMORY-1"), {});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
  screen->set_single_pictures(true);

  // A window too small to read fails with the engine's text.
  screen->set_windows({window(5, "Line", {0, 0, 0, 0}, {1, 2, 3, 255})});
  auto failed = backend->screenshot("window:5", {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), CaptureError::Kind::Failed);
  EXPECT_EQ(failed.error().text(), "capture failed: Failed to crop buffer");
}

// Streams ----------------------------------------------------------------------------

struct Counter {
  std::mutex mu;
  std::vector<ScreenFrame> frames;
  std::size_t size() {
    std::lock_guard lock(mu);
    return frames.size();
  }
};

// A sink that keeps every frame in the counter and asks for more.
FrameSink keeping(const std::shared_ptr<Counter>& counter) {
  return [counter](ScreenFrame f) {
    std::lock_guard lock(counter->mu);
    counter->frames.push_back(std::move(f));
    return true;
  };
}

TEST(CaptureStream, ASinkThatDeclinesGetsNoMoreFrames) {
  take_log();
  auto backend = memory_capture_backend(MemoryScreen::with_display(64, 48));
  const std::string id = id_of("MEMORY-1");
  auto counter = std::make_shared<Counter>();
  CaptureOptions options;
  options.fps = 100;
  auto thread = backend->start_stream(
      id, options,
      [counter](ScreenFrame f) {
        std::lock_guard lock(counter->mu);
        counter->frames.push_back(std::move(f));
        return counter->frames.size() < 3;
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok()) << thread.error().text();
  thread->join();
  ASSERT_EQ(counter->size(), 3u);
  // Successive frames are new reads of the screen.
  EXPECT_NE(counter->frames[0].data, counter->frames[1].data);
  EXPECT_EQ(counter->frames[2].width, 64);
  EXPECT_EQ(take_log(), (std::vector<std::string>{"info capture started for " + id,
                                                  "info capture stopped for " + id}));
}

TEST(CaptureStream, TheStopFlagEndsTheStream) {
  auto backend = memory_capture_backend(MemoryScreen::with_display(64, 48));
  auto stop = make_stop_flag();
  auto counter = std::make_shared<Counter>();
  CaptureOptions options;
  options.fps = 50;
  auto thread = backend->start_stream(id_of("MEMORY-1"), options, keeping(counter), stop);
  ASSERT_TRUE(thread.ok());
  for (int i = 0; i < 200 && counter->size() < 2; ++i) std::this_thread::sleep_for(10ms);
  stop->store(true);
  thread->join();
  EXPECT_GE(counter->size(), 2u);

  // Set before the first frame: the sink is never called.
  auto stopped = make_stop_flag();
  stopped->store(true);
  bool called = false;
  auto quiet = backend->start_stream(
      id_of("MEMORY-1"), {}, [&](ScreenFrame) { return called = true; }, stopped);
  ASSERT_TRUE(quiet.ok());
  quiet->join();
  EXPECT_FALSE(called);
}

// A stream of changes gives the screen's picture once and then one for each change, at most
// at its rate; a stop ends it while it waits.
TEST(CaptureStream, AStreamOfChangesGivesAFrameOnlyWhenTheScreenChanged) {
  auto screen = MemoryScreen::with_display(64, 48);
  screen->set_still(true);
  auto backend = memory_capture_backend(screen);
  auto counter = std::make_shared<Counter>();
  CaptureOptions options;
  options.fps = 100;
  options.changes_only = true;
  auto stop = make_stop_flag();
  auto thread = backend->start_stream(id_of("MEMORY-1"), options, keeping(counter), stop);
  ASSERT_TRUE(thread.ok());
  for (int i = 0; i < 200 && counter->size() < 1; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(counter->size(), 1u);
  for (int n = 2; n <= 4; ++n) {
    screen->repaint();
    for (int i = 0; i < 200 && counter->size() < std::size_t(n); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(counter->size(), std::size_t(n));
  }
  // Each picture shows the screen as it was painted: the second differs from the first.
  {
    std::lock_guard lock(counter->mu);
    EXPECT_NE(counter->frames[0].data, counter->frames[1].data);
  }
  const auto asked = std::chrono::steady_clock::now();
  stop->store(true);
  thread->join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_EQ(counter->size(), 4u);
}

TEST(CaptureStream, ASourceGoneBeforeTheStreamStartsIsLoggedAndTheSinkReleased) {
  take_log();
  auto screen = MemoryScreen::with_display(64, 48);
  CaptureEngine engine(screen);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> held = token;
  start_capture_stream(
      engine, "window:9", {}, [token](ScreenFrame) { return true; }, make_stop_flag());
  token.reset();
  EXPECT_TRUE(held.expired()) << "the sink went with the stream";
  EXPECT_EQ(
      take_log(),
      (std::vector<std::string>{"warn capture source window:9 vanished before stream start"}));
}

TEST(CaptureStream, AWindowThatClosesEndsItsStream) {
  auto screen = MemoryScreen::with_display(320, 240);
  screen->set_windows({window(5, "Editor", {0, 0, 100, 80}, {1, 2, 3, 255})});
  auto backend = memory_capture_backend(screen);
  auto counter = std::make_shared<Counter>();
  CaptureOptions options;
  options.fps = 100;
  auto thread = backend->start_stream(
      "window:5", options,
      [counter, screen](ScreenFrame f) {
        std::lock_guard lock(counter->mu);
        counter->frames.push_back(std::move(f));
        if (counter->frames.size() == 2) screen->set_windows({});
        return true;
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok());
  thread->join();  // ends by itself
  ASSERT_GE(counter->size(), 2u);
  EXPECT_EQ(counter->frames[0].width, 100);
  EXPECT_EQ(counter->frames[0].height, 80);
}

// A window that shrinks or grows is read whole at each size; a move changes nothing.
TEST(CaptureStream, AWindowsFramesFollowItsSize) {
  auto screen = MemoryScreen::with_display(320, 240);
  const std::array<std::uint8_t, 4> colour{1, 2, 3, 255};
  screen->set_windows({window(5, "Editor", {0, 0, 100, 80}, colour)});
  auto backend = memory_capture_backend(screen);
  auto counter = std::make_shared<Counter>();
  const std::vector<ScreenRect> places = {{0, 0, 100, 80}, {0, 0, 61, 37}, {40, 30, 61, 37},
                                          {10, 10, 151, 120}};
  CaptureOptions options;
  options.fps = 100;
  auto thread = backend->start_stream(
      "window:5", options,
      [counter, screen, places, colour](ScreenFrame f) {
        std::lock_guard lock(counter->mu);
        counter->frames.push_back(std::move(f));
        const std::size_t n = counter->frames.size();
        if (n % 3 == 0 && n / 3 < places.size())
          screen->set_windows({window(5, "Editor", places[n / 3], colour)});
        return n < 3 * places.size();
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok());
  thread->join();
  ASSERT_EQ(counter->size(), 3 * places.size());
  for (std::size_t i = 0; i < counter->size(); ++i) {
    // The read after a change may still have been under way with the size before it.
    const ScreenFrame& f = counter->frames[i];
    const ScreenRect& now = places[i / 3];
    const ScreenRect& before = places[i / 3 == 0 ? 0 : i / 3 - 1];
    const bool at_now = f.width == now.width && f.height == now.height;
    const bool at_before = i % 3 == 0 && f.width == before.width && f.height == before.height;
    EXPECT_TRUE(at_now || at_before) << i << ": " << f.width << "x" << f.height;
    EXPECT_EQ(pixel(f, f.width - 1, f.height - 1), colour) << i;
  }
}

// A display that leaves the screen's monitors ends its stream, as a closed window does.
TEST(CaptureStream, ADisplayThatGoesAwayEndsItsStream) {
  auto screen = MemoryScreen::with_display(64, 48);
  auto backend = memory_capture_backend(screen);
  auto counter = std::make_shared<Counter>();
  CaptureOptions options;
  options.fps = 50;
  auto thread = backend->start_stream(
      id_of("MEMORY-1"), options,
      [counter, screen](ScreenFrame f) {
        std::lock_guard lock(counter->mu);
        counter->frames.push_back(std::move(f));
        if (counter->frames.size() == 2) screen->set_monitors({});
        return true;
      },
      make_stop_flag());
  ASSERT_TRUE(thread.ok());
  const auto from = std::chrono::steady_clock::now();
  thread->join();  // ends by itself
  EXPECT_LT(std::chrono::steady_clock::now() - from, 5s);
  EXPECT_GE(counter->size(), 2u);
}

TEST(CaptureStream, TwoStreamsOnOneDisplayRunSideBySide) {
  auto backend = memory_capture_backend(MemoryScreen::with_display(64, 48));
  auto a = std::make_shared<Counter>(), b = std::make_shared<Counter>();
  auto sink = [](std::shared_ptr<Counter> c) {
    return [c](ScreenFrame f) {
      std::lock_guard lock(c->mu);
      c->frames.push_back(std::move(f));
      return c->frames.size() < 5;
    };
  };
  CaptureOptions options;
  options.fps = 100;
  auto ta = backend->start_stream(id_of("MEMORY-1"), options, sink(a), make_stop_flag());
  auto tb = backend->start_stream(id_of("MEMORY-1"), options, sink(b), make_stop_flag());
  ASSERT_TRUE(ta.ok() && tb.ok());
  ta->join();
  tb->join();
  EXPECT_EQ(a->size(), 5u);
  EXPECT_EQ(b->size(), 5u);
}

TEST(CaptureBackend, WindowsAreListedWithTheirFacts) {
  auto screen = MemoryScreen::with_display(1920, 1080);
  auto untitled = window(6, "  ", {100, 100, 400, 300}, {1, 1, 1, 255});
  auto anonymous = window(7, "", {100, 100, 400, 300}, {1, 1, 1, 255});
  anonymous.info.app.reset();
  auto small = window(8, "Tiny", {0, 0, 63, 300}, {1, 1, 1, 255});
  auto panel = window(9, "Panel", {0, 0, 1920, 40}, {1, 1, 1, 255});
  panel.info.shell = true;
  auto clear = window(10, "Clear", {0, 0, 400, 400}, {1, 1, 1, 255});
  clear.info.opacity = 0;
  auto minimised = window(11, "Minimised", {0, 0, 400, 400}, {1, 1, 1, 255});
  minimised.info.minimised = true;
  screen->set_windows({window(5, "Editor", {10, 20, 801, 600}, {1, 1, 1, 255}), untitled, anonymous,
                       small, panel, clear, minimised});
  auto windows = memory_capture_backend(screen)->windows();
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[0], (MediaSource{"window:5", MediaSourceKind::window, "Editor", 801, 600,
                                     "editor", 801.0, 600.0, std::nullopt}));
  EXPECT_EQ(windows[1].title, "editor window");
  EXPECT_EQ(windows[2].title, "Window 7");
  EXPECT_FALSE(windows[2].app.has_value());
}

TEST(ScreenFeed, ReadsTheDisplayNumberOfAFeedsSource) {
  EXPECT_EQ(feed_display_number("display:+2"), 2u);
  for (std::string bad : {"display:", "display:-", "display:+", "display:x", "window:5"}) {
    EXPECT_EQ(feed_display_number(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace orvane::screen_capture
