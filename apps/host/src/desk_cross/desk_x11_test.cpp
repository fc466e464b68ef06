// Two live programs on two private displays, B hung on the right of A: pushing A's pointer
// through its right edge moves B's pointer, hides A's cursor and holds A's input; moving
// back brings it home and frees it. B going away while the pointer is over there and the
// escape chord each bring it home too, and the pointer crosses again after them. A file on
// A's clipboard can be pasted on B; A's clipboard text goes over and B's comes back with
// the pointer; a concealed text on A never crosses. A file dragged on A through its right edge is
// dropped into a window on B, and one dragged on B and brought home with the button is dropped on
// A.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "desk_cross/test_desk_pair.hpp"
#include "platform/local_input/clipboard.hpp"

namespace orvane::desk_cross {
namespace {

// The local path of the first entry of a text/uri-list.
std::string uri_path(const std::string& list) {
  std::string uri = list.substr(0, list.find_first_of("\r\n"));
  if (uri.rfind("file://", 0) == 0) uri.erase(0, 7);
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] == '%' && i + 2 < uri.size()) {
      out += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += uri[i];
    }
  }
  return out;
}

// The drag test window (a drag source of the files it is given, and a drop target) on a
// display, with its area once it is up.
struct DragWindow {
  DragWindow(const std::string& display, std::vector<std::string> files)
      : child(argv(display, std::move(files))) {
    std::istringstream ready(expect("ready"));
    std::string word;
    ready >> word >> x >> y >> w >> h;
  }
  static std::vector<std::string> argv(const std::string& display, std::vector<std::string> files) {
    files.insert(files.begin(), {"/usr/bin/env", "DISPLAY=" + display, ORVANE_DRAG_TEST_WINDOW});
    return files;
  }
  std::string expect(const std::string& prefix,
                     std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      auto line = child.read_line(std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now()));
      if (line.empty()) return "";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
  int middle_x() const { return x + w / 2; }
  int middle_y() const { return y + h / 2; }
  testkit::LineChild child;
  int x = 0, y = 0, w = 0, h = 0;
};

std::string sha256_of(const std::string& path) {
  const std::string line = testkit::shell_output("sha256sum " + testkit::shell_quoted(path));
  return line.substr(0, line.find(' '));
}

TEST(DeskCrossingProgram, ThePointerCrossesToTheRightPeerAndAlwaysComesHome) {
  testing::DeskPair desk;
  ASSERT_EQ(desk.open(), "");
  auto& a = desk.a();
  auto& b = desk.b();
  const std::string own = desk.a_display, number = desk.b_number;
  const std::uint16_t b_port = desk.b_port;
  auto cross = [&] { return desk.cross(); };
  auto home_and_free = [&] { return desk.home_and_free(); };

  ASSERT_TRUE(cross()) << a.app().log() << b.app().log();
  // Held: A's pointer stays pinned while the moves go on to B.
  const auto pinned = a.pointer();
  const int b_before = b.pointer().first;
  a.on_display("xdotool mousemove_relative -- 100 0");
  EXPECT_TRUE(testkit::wait_for([&] { return b.pointer().first > b_before + 50; }))
      << b.pointer().first;
  EXPECT_EQ(a.pointer(), pinned);

  // Back across the left edge of B: home, shown and free.
  a.on_display("xdotool mousemove_relative -- -400 0");
  EXPECT_TRUE(home_and_free()) << a.app().log();

  // B going away while the pointer is over there brings it home.
  ASSERT_TRUE(cross()) << a.app().log();
  b.app().stop();
  EXPECT_TRUE(home_and_free()) << a.app().log();

  // B comes back on its port.
  ASSERT_EQ(b.start("", b_port), b_port) << b.app().log();

  // The clipboard goes with the pointer: a file on A's clipboard can be pasted on B; on a
  // later crossing B's clipboard text comes back with it.
  const auto carried = a.app().home() / "carried.bin";
  {
    std::ofstream out(carried, std::ios::binary);
    for (int i = 0; i < 300000; ++i) out.put(static_cast<char>((i * 7919) >> 3));
  }
  a.on_display("sh -c " + testkit::shell_quoted("printf 'file://%s\r\n' " +
                                                testkit::shell_quoted(carried.string()) +
                                                " | xclip -selection clipboard -t text/uri-list -i "
                                                ">/dev/null 2>&1"));
  ASSERT_TRUE(cross()) << a.app().log();
  std::string pasted;
  EXPECT_TRUE(testkit::wait_for(
      [&] {
        pasted =
            b.on_display("timeout 15 xclip -o -selection clipboard -t text/uri-list 2>/dev/null");
        return pasted.rfind("file://", 0) == 0;
      },
      std::chrono::seconds(30)))
      << pasted << a.app().log() << b.app().log();
  pasted = uri_path(pasted);
  EXPECT_EQ(sha256_of(pasted), sha256_of(carried.string())) << pasted << b.app().log();
  a.on_display("xdotool mousemove_relative -- -2000 0");
  EXPECT_TRUE(home_and_free()) << a.app().log();
  // What A's clipboard holds lands on B's a moment after the crossing; a text copied on B
  // after it has landed is the one that comes back.
  a.on_display("sh -c 'printf %s \"from here\" | xclip -selection clipboard -i >/dev/null 2>&1'");
  ASSERT_TRUE(cross()) << a.app().log();
  EXPECT_TRUE(testkit::wait_for([&] {
    return b.on_display("timeout 5 xclip -o -selection clipboard 2>/dev/null") == "from here";
  })) << b.app().log();
  b.on_display(
      "sh -c 'printf %s \"from over there\" | xclip -selection clipboard -i >/dev/null 2>&1'");
  a.on_display("xdotool mousemove_relative -- -2000 0");
  EXPECT_TRUE(home_and_free()) << a.app().log();
  EXPECT_TRUE(testkit::wait_for([&] {
    return a.on_display("timeout 5 xclip -o -selection clipboard 2>/dev/null") == "from over there";
  })) << a.app().log();

  // A concealed text stays here; the escape chord brings the pointer home.
  {
    auto clipboard = platform::x11_system_clipboard();
    ASSERT_TRUE(clipboard.ok());
    platform::ClipboardOffer concealed;
    concealed.targets = {"UTF8_STRING", "x-kde-passwordManagerHint"};
    concealed.render = [](const std::string& target) {
      return platform::content_of_bytes(target == "UTF8_STRING" ? "hunter2" : "secret");
    };
    ASSERT_TRUE(clipboard.value()->offer(concealed).ok());
    b.on_display("sh -c 'printf %s before | xclip -selection clipboard -i >/dev/null 2>&1'");
    ASSERT_TRUE(cross()) << a.app().log();
    // A move after the crossing has gone over the lane behind anything the crossing sent.
    const int x = b.pointer().first;
    a.on_display("xdotool mousemove_relative -- 30 0");
    ASSERT_TRUE(testkit::wait_for([&] { return b.pointer().first > x; }));
    EXPECT_EQ(b.on_display("timeout 5 xclip -o -selection clipboard 2>/dev/null"), "before");
    // The escape chord brings the pointer home.
    a.on_display("xdotool keydown shift keydown ctrl keydown alt keydown super");
    a.on_display("xdotool keyup super keyup alt keyup ctrl keyup shift");
    EXPECT_TRUE(home_and_free()) << a.app().log();
  }

  // After the chord the pointer crosses again, and comes home again.
  ASSERT_TRUE(cross()) << a.app().log() << b.app().log();
  a.on_display("xdotool mousemove_relative -- -2000 0");
  EXPECT_TRUE(home_and_free()) << a.app().log();

  // A file dragged out of a window on A through the right edge goes on with the pointer:
  // the drag here is called off, and the release over a window on B drops the file there.
  {
    const auto dragged = a.app().home() / "dragged file.bin";
    {
      std::ofstream out(dragged, std::ios::binary);
      for (int i = 0; i < 200000; ++i) out.put(static_cast<char>((i * 104729) >> 5));
    }
    DragWindow target(":" + number, {});
    ASSERT_GT(target.w, 0);
    DragWindow source(own, {dragged.string()});
    ASSERT_GT(source.w, 0);
    a.on_display("xdotool mousemove " + std::to_string(source.middle_x()) + " " +
                 std::to_string(source.middle_y()) + " mousedown 1");
    for (int i = 0; i < 4; ++i) a.on_display("xdotool mousemove_relative -- 12 0");
    ASSERT_EQ(source.expect("drag-"), "drag-begin");
    ASSERT_TRUE(cross()) << a.app().log() << b.app().log();
    EXPECT_EQ(source.expect("drag-"), "drag-end") << a.app().log();
    // Over the target on B, a few moves so that it follows the drag, then the release.
    const auto at = b.pointer();
    a.on_display("xdotool mousemove_relative -- " + std::to_string(target.middle_x() - at.first) +
                 " " + std::to_string(target.middle_y() - at.second));
    ASSERT_TRUE(testkit::wait_for([&] {
      const auto now = b.pointer();
      return std::abs(now.first - target.middle_x()) < 40 &&
             std::abs(now.second - target.middle_y()) < 40;
    })) << b.app().log();
    for (int i = 0; i < 3; ++i) a.on_display("xdotool mousemove_relative -- 3 3");
    a.on_display("xdotool mouseup 1");
    const std::string dropped = target.expect("dropped", std::chrono::seconds(60));
    ASSERT_EQ(dropped.rfind("dropped file://", 0), 0u) << dropped << a.app().log() << b.app().log();
    const std::string path = uri_path(dropped.substr(8));
    EXPECT_EQ(std::filesystem::path(path).filename(), "dragged file.bin");
    EXPECT_EQ(sha256_of(path), sha256_of(dragged.string())) << path << b.app().log();
    a.on_display("xdotool mousemove_relative -- -2000 0");
    EXPECT_TRUE(home_and_free()) << a.app().log();
  }

  // A file dragged out of a window on B comes home with the held button and is dropped
  // into a window on A.
  {
    const auto brought = b.app().home() / "brought.bin";
    {
      std::ofstream out(brought, std::ios::binary);
      for (int i = 0; i < 150000; ++i) out.put(static_cast<char>((i * 7727) >> 4));
    }
    DragWindow source(":" + number, {brought.string()});
    ASSERT_GT(source.w, 0);
    DragWindow target(own, {});
    ASSERT_GT(target.w, 0);
    ASSERT_TRUE(cross()) << a.app().log() << b.app().log();
    const auto at = b.pointer();
    a.on_display("xdotool mousemove_relative -- " + std::to_string(source.middle_x() - at.first) +
                 " " + std::to_string(source.middle_y() - at.second));
    ASSERT_TRUE(testkit::wait_for([&] {
      const auto now = b.pointer();
      return std::abs(now.first - source.middle_x()) < 40 &&
             std::abs(now.second - source.middle_y()) < 40;
    })) << b.app().log();
    a.on_display("xdotool mousedown 1");
    for (int i = 0; i < 4; ++i) a.on_display("xdotool mousemove_relative -- 12 0");
    ASSERT_EQ(source.expect("drag-"), "drag-begin") << b.app().log();
    a.on_display("xdotool mousemove_relative -- -2000 0");
    ASSERT_TRUE(testkit::wait_for([&] { return !a.cursor_parked(); })) << a.app().log();
    a.on_display("xdotool mousemove " + std::to_string(target.middle_x()) + " " +
                 std::to_string(target.middle_y()));
    for (int i = 0; i < 3; ++i) a.on_display("xdotool mousemove_relative -- 3 3");
    a.on_display("xdotool mouseup 1");
    const std::string dropped = target.expect("dropped", std::chrono::seconds(60));
    ASSERT_EQ(dropped.rfind("dropped file://", 0), 0u) << dropped << a.app().log() << b.app().log();
    const std::string path = uri_path(dropped.substr(8));
    EXPECT_EQ(sha256_of(path), sha256_of(brought.string())) << path << a.app().log();
  }

  EXPECT_EQ(a.app().stop(), 0);
}

}  // namespace
}  // namespace orvane::desk_cross
