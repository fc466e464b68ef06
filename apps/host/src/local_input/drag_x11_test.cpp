// Drags on a real X server: the peek reads the files of a GTK drag under way (and finds
// none in a drag of text), a peek with no drag gives up, and Escape calls a held drag off;
// an arriving drag drops its files on a GTK target, also when the button comes up before
// the target has answered.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <fstream>
#include <thread>
#include <sstream>

#include "local_input/drag.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::local_input {
namespace {

void drag_xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

struct DragWindow {
  explicit DragWindow(std::vector<std::string> args) : child(with_program(std::move(args))) {
    std::istringstream ready(expect("ready"));
    std::string word;
    ready >> word >> x >> y >> w >> h;
  }
  static std::vector<std::string> with_program(std::vector<std::string> args) {
    args.insert(args.begin(), ORVANE_DRAG_TEST_WINDOW);
    return args;
  }
  std::string expect(const std::string& prefix) {
    for (int i = 0; i < 400; ++i) {
      auto line = child.read_line();
      if (line.empty()) return "";
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }
  // Presses in the middle of the window and drags until the drag has begun.
  void start_drag() {
    drag_xdotool("mousemove " + std::to_string(x + w / 2) + " " + std::to_string(y + h / 2));
    drag_xdotool("mousedown 1");
    for (int i = 0; i < 4; ++i) drag_xdotool("mousemove_relative -- 12 0");
    ASSERT_EQ(expect("drag-"), "drag-begin");
  }
  testkit::LineChild child;
  int x = 0, y = 0, w = 0, h = 0;
};

TEST(DragX11Test, ThePeekReadsTheFilesOfAGtkDragAndEscapeCallsItOff) {
  testkit::TempDir dir;
  const auto file = dir.path() / "report one.txt";
  std::ofstream(file) << "twelve bytes";
  DragWindow source({file.string()});
  source.start_drag();
  auto items = run_drag_peek();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "report one.txt");
  EXPECT_EQ(items[0].size, 12u);
  cancel_held_drag();
  EXPECT_EQ(source.expect("drag-"), "drag-end");
  drag_xdotool("mouseup 1");
}

TEST(DragX11Test, ADragOfTextCarriesNoFileAndNoDragIsNoHit) {
  {
    DragWindow source({"--text"});
    source.start_drag();
    auto peek = platform::x11_drag_peek();
    ASSERT_TRUE(peek.ok());
    EXPECT_TRUE(peek.value().hit);
    EXPECT_FALSE(peek.value().uri_list);
    EXPECT_TRUE(run_drag_peek([&] { return peek; }).empty());
    cancel_held_drag();
    EXPECT_EQ(source.expect("drag-"), "drag-end");
    drag_xdotool("mouseup 1");
  }
  drag_xdotool("mousemove 0 500");
  auto none = platform::x11_drag_peek(std::chrono::milliseconds(100));
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none.value().hit);
  EXPECT_GE(none.value().took.count(), 100);
  EXPECT_GE(none.value().nudges, 2);
  auto held = platform::x11_cancel_held_drag();
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(held.value());  // nothing holds the pointer
}

TEST(DragX11Test, ADragArrivingOverAGtkDropTargetDeliversItsFiles) {
  testkit::TempDir dir;
  const auto blob_file = dir.path() / "blob";
  std::ofstream(blob_file) << "hello";
  DragWindow target({});
  OfferedBlob blob{std::string(64, 'a'), 5, "docs/notes.txt", "text/plain"};
  std::atomic<int> fetches{0};
  FetchFile fetch = [&](const OfferedBlob&) -> std::optional<std::filesystem::path> {
    fetches++;
    return blob_file;
  };
  EXPECT_EQ(press_into_drag_proxy(10, 10), std::optional<std::string>("there is no drag proxy to resume"));
  EXPECT_EQ(open_drag_proxy({}, fetch, nullptr, dir.path() / "staging"),
            std::optional<std::string>("nothing to drag"));
  ASSERT_EQ(open_drag_proxy({blob}, fetch, nullptr, dir.path() / "staging"), std::nullopt);
  EXPECT_TRUE(drag_proxy_is_open());
  // The pointer comes in far from the target, with the button held, and moves over it.
  ASSERT_EQ(press_into_drag_proxy(1500, 900), std::nullopt);
  drag_xdotool("mousemove 1400 800");
  drag_xdotool("mousemove " + std::to_string(target.x + target.w / 2) + " " +
          std::to_string(target.y + target.h / 2));
  drag_xdotool("mousemove_relative -- 5 5");
  drag_xdotool("mouseup 1");
  const std::string dropped = target.expect("dropped");
  // Each blob is staged in a folder of its own, under its offered path.
  const auto staged = dir.path() / "staging" / blob.hash / "docs" / "notes.txt";
  EXPECT_EQ(dropped, "dropped file://" + staged.string());
  std::ifstream in(staged);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(fetches.load(), 1);
  close_drag_proxy();
  EXPECT_FALSE(drag_proxy_is_open());
}

TEST(DragX11Test, AButtonLetGoBeforeABusyTargetAnswersDropsOnceItAnswers) {
  // The target's process is held while the pointer comes over it and the button comes up,
  // as a quick hand over a busy program: its answer to the drag's position comes after the
  // release, and the drop waits for it.
  testkit::TempDir dir;
  const auto blob_file = dir.path() / "blob";
  std::ofstream(blob_file) << "late";
  DragWindow target({});
  FetchFile fetch = [&](const OfferedBlob&) -> std::optional<std::filesystem::path> {
    return blob_file;
  };
  OfferedBlob blob{std::string(64, 'c'), 4, "late.txt", "text/plain"};
  ASSERT_EQ(open_drag_proxy({blob}, fetch, nullptr, dir.path() / "staging"), std::nullopt);
  ASSERT_EQ(press_into_drag_proxy(1500, 900), std::nullopt);
  ASSERT_EQ(::kill(target.child.pid(), SIGSTOP), 0);
  drag_xdotool("mousemove " + std::to_string(target.x + target.w / 2) + " " +
               std::to_string(target.y + target.h / 2));
  drag_xdotool("mousemove_relative -- 5 5");
  drag_xdotool("mouseup 1");
  // The release reaches the proxy before anything the target says once it runs again (the
  // display server sends each client its events in order; this lets it send the release).
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(::kill(target.child.pid(), SIGCONT), 0);
  const std::string dropped = target.expect("dropped");
  EXPECT_NE(dropped.find("late.txt"), std::string::npos) << dropped;
  close_drag_proxy();
}

TEST(DragX11Test, EscapeCancelsTheArrivingDrag) {
  testkit::TempDir dir;
  const auto blob_file = dir.path() / "blob";
  std::ofstream(blob_file) << "x";
  DragWindow target({});
  FetchFile fetch = [&](const OfferedBlob&) -> std::optional<std::filesystem::path> {
    return blob_file;
  };
  const std::string middle = std::to_string(target.x + target.w / 2) + " " +
                             std::to_string(target.y + target.h / 2);
  auto drag = [&](const std::string& name, bool escape) {
    OfferedBlob blob{std::string(64, 'b'), 1, name, "text/plain"};
    ASSERT_EQ(open_drag_proxy({blob}, fetch, nullptr, dir.path() / "staging"), std::nullopt);
    ASSERT_EQ(press_into_drag_proxy(1500, 900), std::nullopt);
    drag_xdotool("mousemove " + middle);
    drag_xdotool("mousemove_relative -- 5 5");
    if (escape) drag_xdotool("key Escape");
    drag_xdotool("mouseup 1");
  };
  drag("cancelled.txt", true);
  drag("taken.txt", false);
  // The first drop the target saw is the second drag's.
  const std::string dropped = target.expect("dropped");
  EXPECT_NE(dropped.find("taken.txt"), std::string::npos) << dropped;
  close_drag_proxy();
}

}  // namespace
}  // namespace orvane::local_input
