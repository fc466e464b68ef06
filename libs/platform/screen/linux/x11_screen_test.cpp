// The X11 screen service against the test display (Xvfb 1920 x 1080 with RandR and
// Composite, openbox as window manager).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/screen/linux/test_window.hpp"
#include "platform/screen/screen.hpp"
#include <orvane/testkit/tree_paths.hpp>

// After the headers above, which the X11 macros (Status, None) would clash with.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_repaint.hpp"
#include "platform/screen/linux/x11_segments.hpp"

namespace orvane::platform {
namespace {

using testing::Quadrants;
using testing::ScreenTestWindow;

const Quadrants kPlain{"336699", "336699", "336699", "336699"};

std::optional<MonitorEntry> monitor_named(ScreenSystem& s, const std::string& name) {
  auto list = s.monitors();
  if (!list.ok()) return std::nullopt;
  for (auto& m : *list) {
    if (m.device_name == name) return m;
  }
  return std::nullopt;
}

// Removes a monitor added by a test, also when the test fails.
struct AddedMonitor {
  explicit AddedMonitor(std::string name, const std::string& geometry) : name_(std::move(name)) {
    ok = std::system(("xrandr --setmonitor " + name_ + " " + geometry + " none").c_str()) == 0;
  }
  ~AddedMonitor() { (void)!std::system(("xrandr --delmonitor " + name_).c_str()); }
  bool ok = false;

 private:
  std::string name_;
};

TEST(X11Screen, TheVirtualScreenIsOneMonitorNamedAfterItsOutput) {
  auto screen = x11_screen_system();
  ASSERT_TRUE(screen->available());
  auto monitors = screen->monitors();
  ASSERT_TRUE(monitors.ok()) << monitors.error_text();
  ASSERT_EQ(monitors->size(), 1u);
  EXPECT_EQ(monitors->front().device_name, "screen");
  EXPECT_EQ(monitors->front().rect, (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_NE(monitors->front().handle, 0u);

  // Xvfb's output has no EDID, so no friendly name.
  EXPECT_EQ(screen->display_paths(), (std::vector<DisplayPath>{{"screen", "", "screen"}}));

  auto layout = screen->layout();
  ASSERT_EQ(layout.size(), 1u);
  EXPECT_EQ(layout[0].rect, (ScreenRect{0, 0, 1920, 1080}));
  EXPECT_EQ(layout[0].handle, monitors->front().handle);
  EXPECT_EQ(layout[0].work_area, (ScreenRect{0, 0, 1920, 1080}));

  EXPECT_EQ(screen->scale_at(960, 540), 1.0);
  EXPECT_EQ(screen->scale_at(5000, 5000), std::nullopt);
}

TEST(X11Screen, AMonitorWithoutOutputIsItsOwnDevicePathAndCanBeMoved) {
  auto screen = x11_screen_system();
  AddedMonitor added("ORVANE-T1", "640/100x480/100+1920+0");
  ASSERT_TRUE(added.ok);
  auto m = monitor_named(*screen, "ORVANE-T1");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->rect, (ScreenRect{1920, 0, 640, 480}));
  auto paths = screen->display_paths();
  EXPECT_NE(std::find(paths.begin(), paths.end(), DisplayPath{"ORVANE-T1", "", "ORVANE-T1"}),
            paths.end());

  EXPECT_TRUE(screen->set_monitor_position("ORVANE-T1", 100, 200));
  m = monitor_named(*screen, "ORVANE-T1");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->rect, (ScreenRect{100, 200, 640, 480}));
  // The output's monitor stays where the screen is; an unknown name moves nothing.
  EXPECT_TRUE(screen->set_monitor_position("screen", 0, 0));
  EXPECT_FALSE(screen->set_monitor_position("NO-SUCH-MONITOR", 0, 0));
}

// The monitors are read over a connection of their own: each change another program makes is
// seen by the very next reading, the scale under a point included, time after time.
TEST(X11Screen, MonitorsAnotherProgramAddsAndRemovesAreSeenByTheNextReading) {
  auto screen = x11_screen_system();
  ASSERT_TRUE(screen->monitors().ok());
  for (int round = 0; round < 5; ++round) {
    const int x = 1920 + 10 * round;
    {
      AddedMonitor added("ORVANE-T2", "320/50x200/50+" + std::to_string(x) + "+0");
      ASSERT_TRUE(added.ok);
      auto m = monitor_named(*screen, "ORVANE-T2");
      ASSERT_TRUE(m.has_value()) << "round " << round;
      EXPECT_EQ(m->rect, (ScreenRect{x, 0, 320, 200}));
      EXPECT_EQ(screen->scale_at(x + 5, 5), 1.0);
      EXPECT_EQ(screen->monitors()->size(), 2u);
    }
    EXPECT_FALSE(monitor_named(*screen, "ORVANE-T2").has_value()) << "round " << round;
    EXPECT_EQ(screen->scale_at(x + 5, 5), std::nullopt);
    EXPECT_EQ(screen->monitors()->size(), 1u);
  }
}

TEST(X11Screen, ListsApplicationWindowsWithTheirFacts) {
  auto screen = x11_screen_system();
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Fact window \xc3\xa9", 300, 200, 320, 240, kPlain);
  ASSERT_NE(w.id(), 0u);

  auto list = screen->windows(256);
  ASSERT_TRUE(list.ok()) << list.error_text();
  auto it = std::find_if(list->begin(), list->end(),
                         [&](const TopLevelWindow& t) { return t.id == w.id(); });
  ASSERT_NE(it, list->end());
  EXPECT_EQ(it->title, "Fact window \xc3\xa9");
  EXPECT_EQ(it->process_id, static_cast<std::uint32_t>(w.pid()));
  EXPECT_EQ(it->app, std::optional<std::string>("orvane_screen_test_window"));
  EXPECT_TRUE(it->viewable);
  EXPECT_FALSE(it->minimised);
  EXPECT_FALSE(it->tool);
  EXPECT_FALSE(it->shell);
  // The outer rectangle holds the frame around the 320 x 240 client.
  EXPECT_GE(it->rect.width, 320);
  EXPECT_GE(it->rect.height, 240);
  EXPECT_EQ(list->front().id, w.id()) << "the newest window is on top";

  EXPECT_EQ(screen->window(w.id()), *it);
  auto place = screen->window_place(w.id());
  ASSERT_TRUE(place.has_value());
  EXPECT_EQ(place->rect, it->rect);
  EXPECT_TRUE(place->visible);

  EXPECT_FALSE(screen->window_exists(0));
  EXPECT_FALSE(screen->window(0).has_value());
}

TEST(X11Screen, AWindowThatGoesAwayIsReportedGoneAndTheProcessLives) {
  auto screen = x11_screen_system();
  std::uint32_t id = 0;
  std::unique_ptr<ScreenReader> reader;
  {
    ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Short-lived", 100, 100, 200, 150, kPlain);
    ASSERT_NE(w.id(), 0u);
    id = w.id();
    auto opened = screen->open_reader({GrabArea::Kind::window, id, {0, 0, 200, 150}, false});
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    reader = std::move(opened).value();
    EXPECT_EQ(reader->read().outcome, ReadResult::Outcome::picture);
  }
  // The window's process has ended; every request on the old id now fails on the server.
  for (int i = 0; i < 50 && screen->window_exists(id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(screen->window_exists(id));
  EXPECT_EQ(reader->read().outcome, ReadResult::Outcome::gone);
  EXPECT_EQ(screen->grab({GrabArea::Kind::window, id, {0, 0, 10, 10}, false}).outcome,
            ReadResult::Outcome::gone);
  auto reopened = screen->open_reader({GrabArea::Kind::window, id, {0, 0, 10, 10}, false});
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error_text(), "the window is gone");
  EXPECT_FALSE(screen->window_place(id).has_value());
  // The shared connection still works.
  EXPECT_TRUE(screen->monitors().ok());
}

// A frame that outlives its window, as a busy window manager's does for a while, still shows;
// the window read through it is gone all the same.
TEST(X11Screen, AWindowWhoseFrameOutlivesItIsReportedGone) {
  auto screen = x11_screen_system();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  XSetWindowAttributes left_alone{};
  left_alone.override_redirect = True;
  left_alone.background_pixel = BlackPixel(dpy, DefaultScreen(dpy));
  const ::Window frame = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 100, 220, 170, 0,
                                       CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &left_alone);
  XMapWindow(dpy, frame);
  XSync(dpy, False);
  std::uint32_t id = 0;
  std::unique_ptr<ScreenReader> reader;
  {
    ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Framed", 100, 100, 200, 150, kPlain, true);
    ASSERT_NE(w.id(), 0u);
    id = w.id();
    XReparentWindow(dpy, id, frame, 10, 10);
    XSync(dpy, False);
    auto opened = screen->open_reader({GrabArea::Kind::window, id, {0, 0, 200, 150}, false});
    ASSERT_TRUE(opened.ok()) << opened.error_text();
    reader = std::move(opened).value();
    ReadResult first;
    for (int i = 0; i < 50 && first.outcome != ReadResult::Outcome::picture; ++i) {
      first = reader->read();
      if (first.outcome != ReadResult::Outcome::picture)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(first.outcome, ReadResult::Outcome::picture) << first.error;
  }
  for (int i = 0; i < 50 && screen->window_exists(id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(screen->window_exists(id));
  EXPECT_EQ(reader->read().outcome, ReadResult::Outcome::gone);
  XDestroyWindow(dpy, frame);
  XCloseDisplay(dpy);
}

TEST(X11Screen, StreamPicturesAreOpaqueReusedAndOutliveTheirReader) {
  auto screen = x11_screen_system();
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Reused", 100, 100, 200, 150, kPlain);
  ASSERT_NE(w.id(), 0u);
  auto opened = screen->open_reader({GrabArea::Kind::display, 0, {0, 0, 1920, 1080}, false});
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  std::unique_ptr<ScreenReader> reader = std::move(opened).value();

  // Pictures dropped before the next read come back: a few blocks serve every read.
  std::vector<const std::uint8_t*> blocks;
  for (int i = 0; i < 8; ++i) {
    ReadResult r = reader->read();
    ASSERT_EQ(r.outcome, ReadResult::Outcome::picture) << r.error;
    ASSERT_EQ(r.picture.bgra.size(), 1920u * 1080u * 4u);
    if (std::find(blocks.begin(), blocks.end(), r.picture.bgra.data()) == blocks.end()) {
      blocks.push_back(r.picture.bgra.data());
    }
  }
  EXPECT_LE(blocks.size(), 2u);

  // A picture kept past its reader stays whole, every pixel opaque, until dropped.
  ReadResult kept = reader->read();
  ASSERT_EQ(kept.outcome, ReadResult::Outcome::picture);
  reader.reset();
  const auto& bytes = kept.picture.bgra;
  bool opaque = true;
  for (std::size_t i = 3; i < bytes.size(); i += 4) opaque = opaque && bytes[i] == 255;
  EXPECT_TRUE(opaque);
  // The window's plain colour 336699 in the middle of the window.
  auto place = screen->window_place(w.id());
  ASSERT_TRUE(place.has_value());
  const std::size_t at = (std::size_t(place->rect.y + place->rect.height / 2) * 1920 +
                          std::size_t(place->rect.x + place->rect.width / 2)) *
                         4;
  EXPECT_EQ(bytes[at], 0x99);
  EXPECT_EQ(bytes[at + 1], 0x66);
  EXPECT_EQ(bytes[at + 2], 0x33);
  kept = ReadResult();
}

// The shared-memory segments this process has attached (the mappings of System V shared
// memory in its address space).
std::size_t attached_segments() {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  if (f == nullptr) return 0;
  std::size_t n = 0;
  char line[512];
  while (std::fgets(line, sizeof(line), f) != nullptr) n += std::strstr(line, "/SYSV") != nullptr;
  std::fclose(f);
  return n;
}

// A single picture's shared memory is kept for the next picture, and goes once it has been
// left unused as long as asked.
TEST(X11Screen, ASinglePicturesMemoryIsReusedAndGoesOnceLeftUnused) {
  using namespace std::chrono_literals;
  auto screen = x11_screen_system();
  const GrabArea whole{GrabArea::Kind::display, 0, {0, 0, 1920, 1080}, false};
  screen->let_go_of_spare_pictures(0s);
  const std::size_t before = attached_segments();
  const std::uint8_t* first = nullptr;
  {
    ReadResult r = screen->grab(whole);
    ASSERT_EQ(r.outcome, ReadResult::Outcome::picture) << r.error;
    first = r.picture.bgra.data();
  }
  EXPECT_GT(attached_segments(), before);
  screen->let_go_of_spare_pictures(1h);
  {
    ReadResult r = screen->grab(whole);
    ASSERT_EQ(r.outcome, ReadResult::Outcome::picture) << r.error;
    EXPECT_EQ(r.picture.bgra.data(), first);
    // A picture still held is not let go of.
    screen->let_go_of_spare_pictures(0s);
    EXPECT_GT(attached_segments(), before);
  }
  screen->let_go_of_spare_pictures(0s);
  EXPECT_EQ(attached_segments(), before);
  ReadResult again = screen->grab(whole);
  EXPECT_EQ(again.outcome, ReadResult::Outcome::picture) << again.error;
}

TEST(X11Screen, AStreamThatKeepsThePaddingGivesTheSameColoursInOneRead) {
  auto screen = x11_screen_system();
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Padded", 100, 100, 200, 150, kPlain);
  ASSERT_NE(w.id(), 0u);
  const ScreenRect all{0, 0, 1920, 1080};
  GrabArea padded_area{GrabArea::Kind::display, 0, all, false};
  padded_area.keep_padding = true;
  auto opaque = screen->open_reader({GrabArea::Kind::display, 0, all, false});
  auto padded = screen->open_reader(padded_area);
  ASSERT_TRUE(opaque.ok() && padded.ok());
  // The colours of two pictures that differ.
  const auto differing_colours = [](const ReadResult& x, const ReadResult& y) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < x.picture.bgra.size(); i += 4)
      n += std::memcmp(&x.picture.bgra[i], &y.picture.bgra[i], 3) != 0;
    return n;
  };
  // The padded read is compared with the plain reads just before and after it once those
  // two agree: the window may still be painting (or its frame changing) under the first.
  ReadResult a, b;
  for (int attempt = 0; attempt < 20; ++attempt) {
    a = opaque.value()->read();
    b = padded.value()->read();
    const ReadResult after = opaque.value()->read();
    ASSERT_EQ(a.outcome, ReadResult::Outcome::picture) << a.error;
    ASSERT_EQ(b.outcome, ReadResult::Outcome::picture) << b.error;
    ASSERT_EQ(after.outcome, ReadResult::Outcome::picture) << after.error;
    if (differing_colours(a, after) == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_FALSE(a.picture.padded);
  // The test display has depth 24: its padding is handed over as the server wrote it.
  EXPECT_TRUE(b.picture.padded);
  ASSERT_EQ(a.picture.bgra.size(), b.picture.bgra.size());
  std::size_t transparent = 0;
  for (std::size_t i = 0; i < a.picture.bgra.size(); i += 4)
    transparent += a.picture.bgra[i + 3] != 255;
  EXPECT_EQ(differing_colours(a, b), 0u);
  EXPECT_EQ(transparent, 0u);
}

// The colours of two pictures of one size that differ (the fourth bytes left out).
std::size_t differing_colours(const Picture& x, const Picture& y) {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < x.bgra.size() && i + 3 < y.bgra.size(); i += 4)
    n += std::memcmp(&x.bgra[i], &y.bgra[i], 3) != 0;
  return n;
}

// A stream asked for changes only gives nothing while nothing is drawn, and after each
// drawing a picture that is the screen's, also when it was brought up to date from a
// picture read several drawings before (the earlier ones still held by the receiver).
TEST(X11Screen, AStreamOfChangesGivesPicturesOnlyOfWhatWasDrawnAndEachIsTheScreen) {
  using Clock = std::chrono::steady_clock;
  auto screen = x11_screen_system();
  const ScreenRect all{0, 0, 1920, 1080};
  GrabArea area{GrabArea::Kind::display, 0, all, false};
  area.changes_only = true;
  auto opened = screen->open_reader(area);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  std::unique_ptr<ScreenReader> reader = std::move(opened).value();
  ASSERT_EQ(reader->read().outcome, ReadResult::Outcome::picture);
  // Whatever was still being drawn settles.
  for (int i = 0; i < 50 && reader->wait_for_change(Clock::now() + std::chrono::milliseconds(300));
       ++i) {
    (void)reader->read();
  }
  EXPECT_FALSE(reader->wait_for_change(Clock::now() + std::chrono::milliseconds(200)));
  EXPECT_EQ(reader->read().outcome, ReadResult::Outcome::unchanged);

  const Quadrants colours[] = {{"cc0000", "00cc00", "0000cc", "cccc00"},
                               {"00cccc", "cc00cc", "336699", "996633"},
                               {"ffffff", "000000", "808080", "404040"},
                               {"112233", "445566", "778899", "aabbcc"}};
  std::vector<ReadResult> held;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const int x = 100 + 300 * round, y = 150 + 150 * round;
    ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Drawn " + std::to_string(round), x, y, 160, 120,
                       colours[round], true);
    ASSERT_NE(w.id(), 0u);
    ASSERT_TRUE(reader->wait_for_change(Clock::now() + std::chrono::seconds(5)));
    ReadResult got;
    ReadResult shown;
    // The picture read after the last drawing is the screen's.
    for (int i = 0; i < 20; ++i) {
      ReadResult r = reader->read();
      if (r.outcome == ReadResult::Outcome::picture) got = std::move(r);
      if (reader->wait_for_change(Clock::now() + std::chrono::milliseconds(150))) continue;
      shown = screen->grab(GrabArea{GrabArea::Kind::display, 0, all, false});
      break;
    }
    ASSERT_EQ(got.outcome, ReadResult::Outcome::picture) << got.error;
    ASSERT_EQ(shown.outcome, ReadResult::Outcome::picture) << shown.error;
    ASSERT_EQ(got.picture.bgra.size(), shown.picture.bgra.size());
    EXPECT_EQ(differing_colours(got.picture, shown.picture), 0u);
    std::size_t transparent = 0;
    for (std::size_t i = 3; i < got.picture.bgra.size(); i += 4)
      transparent += got.picture.bgra[i] != 255;
    EXPECT_EQ(transparent, 0u);
    const std::size_t at = (std::size_t(y + 30) * 1920 + std::size_t(x + 40)) * 4;
    const unsigned long top_left = std::strtoul(colours[round].top_left.c_str(), nullptr, 16);
    EXPECT_EQ(got.picture.bgra[at], top_left & 0xff);
    EXPECT_EQ(got.picture.bgra[at + 2], (top_left >> 16) & 0xff);
    // The first two pictures stay with the receiver: later ones are read into other memory.
    if (round < 2) held.push_back(std::move(got));
  }
}

// A wait for a drawing ends when another thread interrupts it.
TEST(X11Screen, AWaitForADrawingEndsWhenInterrupted) {
  auto screen = x11_screen_system();
  GrabArea area{GrabArea::Kind::display, 0, {0, 0, 1920, 1080}, false};
  area.changes_only = true;
  auto opened = screen->open_reader(area);
  ASSERT_TRUE(opened.ok()) << opened.error_text();
  std::unique_ptr<ScreenReader> reader = std::move(opened).value();
  ASSERT_EQ(reader->read().outcome, ReadResult::Outcome::picture);
  while (reader->wait_for_change(std::chrono::steady_clock::now() + std::chrono::milliseconds(300)))
    (void)reader->read();
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reader->interrupt();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader->wait_for_change(start + std::chrono::seconds(20)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  other.join();
}

TEST(X11Screen, WithdrawnWindowsComeBack) {
  auto screen = x11_screen_system();
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Overlay", 50, 50, 100, 100, kPlain, true);
  ASSERT_NE(w.id(), 0u);
  EXPECT_EQ(screen->withdraw_windows({w.id(), 0}), std::vector<std::uint32_t>{w.id()});
  auto place = screen->window_place(w.id());
  ASSERT_TRUE(place.has_value());
  EXPECT_FALSE(place->visible);
  // A window that is not shown is not withdrawn again.
  EXPECT_TRUE(screen->withdraw_windows({w.id()}).empty());
  screen->restore_windows({w.id()});
  place = screen->window_place(w.id());
  ASSERT_TRUE(place.has_value());
  EXPECT_TRUE(place->visible);
}

// Under a compositing manager that paints whole frames (picom on OpenGL), busy painting a
// window that changes all the time, a picture read after our window was withdrawn never shows
// it, framed or not: the frame the manager sends first may have been begun while the window
// still stood, and frames painted before it went may be read after. Without a compositing
// manager nothing is waited for.
TEST(X11Screen, APictureTakenAfterAWithdrawalUnderACompositingManagerDoesNotShowTheWindow) {
  auto screen = x11_screen_system();
  {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->has_damage);
    EXPECT_FALSE(x11::RepaintWatch(*c).watching()) << "a wait without a compositing manager";
  }
  testkit::LineChild manager(
      std::vector<std::string>{"/usr/bin/picom", "--config", "/dev/null", "--backend", "glx"});
  {
    auto c = x11::Connection::open();
    ASSERT_TRUE(c);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!c->compositor_running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(c->compositor_running()) << "picom did not start";
  }
  // Another program's window, painted anew every few milliseconds.
  std::atomic<bool> busy{true};
  std::thread painter([&] {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    const ::Window w =
        XCreateWindow(dpy, DefaultRootWindow(dpy), 900, 100, 300, 300, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(dpy, w);
    for (unsigned long colour = 0; busy; colour += 0x010203) {
      XSetWindowBackground(dpy, w, colour & 0xffffff);
      XClearWindow(dpy, w);
      XSync(dpy, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    XCloseDisplay(dpy);
  });
  const GrabArea centre{GrabArea::Kind::display, 0, {300, 250, 1, 1}, false};
  const auto red = [&] {
    const ReadResult r = screen->grab(centre);
    return r.outcome == ReadResult::Outcome::picture && r.picture.bgra.size() >= 3 &&
           r.picture.bgra[0] == 0x00 && r.picture.bgra[1] == 0x00 && r.picture.bgra[2] == 0xcc;
  };
  int shown = 0;
  std::optional<ScreenTestWindow> ours;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    // A window of our own, then one the window manager frames.
    if (round == 0 || round == 6) {
      ours.reset();
      ours.emplace(ORVANE_SCREEN_TEST_WINDOW, "Ours", 100, 100, 400, 300,
                   Quadrants{"cc0000", "cc0000", "cc0000", "cc0000"}, round == 0);
      ASSERT_NE(ours->id(), 0u);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!red() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(red()) << "the window is not on the screen";
    // Withdrawn at different moments of the manager's frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(40 + 7 * round));
    ASSERT_EQ(screen->withdraw_windows({ours->id()}), std::vector<std::uint32_t>{ours->id()});
    shown += red();
    screen->restore_windows({ours->id()});
  }
  busy = false;
  painter.join();
  EXPECT_EQ(shown, 0) << "pictures taken after the withdrawal showed the window";
}

// A window the window manager keeps above the others and off the task bar is kept so again
// once it is back: the manager forgets what it knew of a window it no longer shows.
TEST(X11Screen, AWithdrawnWindowKeptAboveIsKeptAboveWhenItComesBack) {
  auto screen = x11_screen_system();
  ScreenTestWindow w(ORVANE_SCREEN_TEST_WINDOW, "Kept above", 60, 60, 120, 90, kPlain, false,
                     true);
  ASSERT_NE(w.id(), 0u);
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  const Atom state = c->atom("_NET_WM_STATE");
  const std::vector<unsigned long> kept{c->atom("_NET_WM_STATE_ABOVE"),
                                        c->atom("_NET_WM_STATE_SKIP_TASKBAR")};
  // The window's state holds both, and the window is framed.
  const auto holds_both = [&] {
    const auto now = c->long_property(w.id(), state).value_or(std::vector<unsigned long>{});
    const ::Window top = x11::top_level_of(*c, w.id());
    return top != 0 && top != w.id() &&
           std::all_of(kept.begin(), kept.end(), [&](unsigned long atom) {
             return std::find(now.begin(), now.end(), atom) != now.end();
           });
  };
  const auto within = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  ASSERT_TRUE(within(holds_both)) << "the window manager did not keep the window above";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(screen->withdraw_windows({w.id()}), std::vector<std::uint32_t>{w.id()});
    screen->restore_windows({w.id()});
    EXPECT_TRUE(within(holds_both)) << "the window came back without its state";
    EXPECT_TRUE(within([&] { return screen->window_place(w.id())->visible; }));
  }
}

// A composed picture leaves a window out without hiding it, with and without a
// compositing manager.
TEST(X11Screen, ComposedPicturesLeaveWindowsOutWithoutHidingThem) {
  auto screen = x11_screen_system();
  ScreenTestWindow below(ORVANE_SCREEN_TEST_WINDOW, "Below", 300, 300, 400, 300, kPlain);
  ScreenTestWindow ours(ORVANE_SCREEN_TEST_WINDOW, "Ours", 450, 400, 100, 100,
                        {"cc0000", "cc0000", "cc0000", "cc0000"}, true);
  ASSERT_NE(below.id(), 0u);
  ASSERT_NE(ours.id(), 0u);
  auto place = screen->window_place(below.id());
  ASSERT_TRUE(place.has_value());
  for (const bool compositor : {false, true}) {
    SCOPED_TRACE(compositor ? "with xcompmgr" : "without a compositing manager");
    std::optional<testkit::LineChild> manager;
    if (compositor) manager.emplace(std::vector<std::string>{"/usr/bin/xcompmgr"});
    const ScreenRect area{440, 390, 120, 120};
    auto centre = [&](const ReadResult& r) {
      const std::size_t at = (std::size_t(60) * 120 + 60) * 4;
      return std::array<int, 3>{r.picture.bgra[at], r.picture.bgra[at + 1], r.picture.bgra[at + 2]};
    };
    const ReadResult with = screen->compose(area, {});
    ASSERT_EQ(with.outcome, ReadResult::Outcome::picture) << with.error;
    EXPECT_EQ(centre(with), (std::array<int, 3>{0x00, 0x00, 0xcc}));
    // The window below paints its own contents once it is redirected: wait for them.
    ReadResult without;
    for (int i = 0; i < 200; ++i) {
      without = screen->compose(area, {ours.id(), 0});
      if (without.outcome == ReadResult::Outcome::picture &&
          centre(without) == std::array<int, 3>{0x99, 0x66, 0x33}) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(without.outcome, ReadResult::Outcome::picture) << without.error;
    ASSERT_EQ(without.picture.bgra.size(), 120u * 120u * 4u);
    if (place->rect.x <= 500 && place->rect.y <= 450) {
      EXPECT_EQ(centre(without), (std::array<int, 3>{0x99, 0x66, 0x33}));
    }
    auto ours_place = screen->window_place(ours.id());
    ASSERT_TRUE(ours_place.has_value());
    EXPECT_TRUE(ours_place->visible);
  }
}

// A window cut to a shape (as a surface that shows only what it paints is without a
// compositing manager) is in a composed picture only where it shows on the screen; the
// rest of its pixmap, which still holds the whole window, is not.
TEST(X11Screen, AComposedPictureHoldsAShapedWindowOnlyWithinItsShape) {
  auto screen = x11_screen_system();
  ScreenTestWindow below(ORVANE_SCREEN_TEST_WINDOW, "Below", 300, 300, 400, 300, kPlain);
  ScreenTestWindow shaped(ORVANE_SCREEN_TEST_WINDOW, "Shaped", 450, 400, 100, 100,
                          {"cc0000", "cc0000", "cc0000", "cc0000"}, true);
  ASSERT_NE(below.id(), 0u);
  ASSERT_NE(shaped.id(), 0u);
  auto place = screen->window_place(below.id());
  ASSERT_TRUE(place.has_value());
  ASSERT_TRUE(place->rect.x <= 445 && place->rect.y <= 395) << "the window manager moved it";
  {
    Display* dpy = XOpenDisplay(nullptr);
    ASSERT_NE(dpy, nullptr);
    XRectangle left{0, 0, 50, 100};
    XShapeCombineRectangles(dpy, shaped.id(), ShapeBounding, 0, 0, &left, 1, ShapeSet, Unsorted);
    XSync(dpy, False);
    XCloseDisplay(dpy);
  }
  const ScreenRect area{440, 390, 120, 120};
  auto at = [&](const ReadResult& r, int x, int y) {
    const std::size_t i = (std::size_t(y - area.y) * area.width + (x - area.x)) * 4;
    return std::array<int, 3>{r.picture.bgra[i], r.picture.bgra[i + 1], r.picture.bgra[i + 2]};
  };
  const std::array<int, 3> red{0x00, 0x00, 0xcc}, plain{0x99, 0x66, 0x33};
  // The window below paints its own contents once it is redirected: wait for them.
  ReadResult r;
  for (int i = 0; i < 200; ++i) {
    r = screen->compose(area, {});
    if (r.outcome == ReadResult::Outcome::picture && at(r, 445, 395) == plain) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(r.outcome, ReadResult::Outcome::picture) << r.error;
  ASSERT_EQ(r.picture.bgra.size(), 120u * 120u * 4u);
  EXPECT_EQ(at(r, 445, 395), plain);
  EXPECT_EQ(at(r, 470, 450), red);    // inside the shape
  EXPECT_EQ(at(r, 530, 450), plain);  // in the window, outside its shape
}

// Whether a compositing manager runs is followed from the manager's selection: a manager
// that starts and one that ends are seen without asking the server again, also when it
// starts again. While one runs, the repaint watch watches, whatever error an earlier request
// of the connection left unread.
TEST(X11Connection, FollowsACompositingManagerThatStartsAndEnds) {
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->has_xfixes);
  ASSERT_TRUE(c->has_damage);
  EXPECT_FALSE(c->compositor_running());
  auto seen = [&](bool running) {
    for (int i = 0; i < 500; ++i) {
      if (c->compositor_running() == running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    {
      testkit::LineChild manager(std::vector<std::string>{"/usr/bin/xcompmgr"});
      EXPECT_TRUE(seen(true));
      // A window that is no more: its error comes in after the request, unasked for.
      XUnmapWindow(c->dpy(), XAllocID(c->dpy()));
      XFlush(c->dpy());
      EXPECT_TRUE(x11::RepaintWatch(*c).watching());
    }
    EXPECT_TRUE(seen(false));
    EXPECT_FALSE(x11::RepaintWatch(*c).watching());
  }
}

// A shared memory segment, and a pixmap over one, are had whatever error an earlier request
// of the connection left unread: the server's refusal would give them up for good.
TEST(X11Connection, AnEarlierRequestsErrorIsNotTakenForASegmentsOrItsPixmaps) {
  auto c = x11::Connection::open();
  ASSERT_TRUE(c);
  if (!c->has_shm) GTEST_SKIP() << "the display has no shared memory extension";
  const auto stray_error = [&] {
    XUnmapWindow(c->dpy(), XAllocID(c->dpy()));  // a window that is no more
    XFlush(c->dpy());
  };
  x11::SegmentPool pool(*c, 1);
  stray_error();
  x11::SegmentPool::Segment* segment = pool.take(64 * 64 * 4);
  ASSERT_NE(segment, nullptr);
  EXPECT_TRUE(pool.usable());
  stray_error();
  EXPECT_TRUE(pool.ensure_pixmap(*segment, 64, 64,
                                 XRenderFindStandardFormat(c->dpy(), PictStandardARGB32)));
}

}  // namespace
}  // namespace orvane::platform
