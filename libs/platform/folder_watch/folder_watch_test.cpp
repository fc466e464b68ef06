#include "platform/folder_watch/folder_watch.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Counted {
  std::atomic<int> n{0};
  // Waits until the count passed `seen`; answers the count.
  int after(int seen, std::chrono::milliseconds within = 3s) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (n.load() <= seen && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    return n.load();
  }
};

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p) << text;
}

TEST(FolderWatch, TellsEachChangeBelowTheFolderOnceItSettles) {
  orvane::testkit::TempDir tmp;
  const fs::path root = tmp.path() / "plugins";
  fs::create_directories(root / "kit");
  Counted c;
  auto watch = watch_folder(root, [&] { ++c.n; }, {.depth = 4, .settle = 50ms});
  ASSERT_TRUE(watch.ok()) << watch.error().text();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(c.n.load(), 0) << "nothing changed yet";

  // A burst of writes is told once.
  int seen = 0;
  for (int i = 0; i < 5; ++i) write(root / "kit" / "manifest.json", std::to_string(i));
  seen = c.after(seen);
  EXPECT_EQ(seen, 1);
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(c.n.load(), 1);

  // A folder made, then a file in it; a rename; a removal.
  fs::create_directories(root / "new" / "deep");
  seen = c.after(seen);
  ASSERT_GE(seen, 2);
  std::this_thread::sleep_for(100ms);
  seen = c.n.load();
  write(root / "new" / "deep" / "a.js", "x");
  seen = c.after(seen);
  ASSERT_GE(seen, 3) << "a folder made after the start is watched too";
  fs::rename(root / "new", root / "renamed");
  seen = c.after(seen);
  fs::remove_all(root / "kit");
  const int removed = c.after(seen);
  EXPECT_GT(removed, seen);
}

TEST(FolderWatch, FollowsAFolderMadeLaterAndKeepsToItsDepth) {
  orvane::testkit::TempDir tmp;
  const fs::path root = tmp.path() / "data" / "plugins";
  Counted c;
  auto watch = watch_folder(root, [&] { ++c.n; }, {.depth = 2, .settle = 50ms});
  ASSERT_TRUE(watch.ok()) << watch.error().text();
  // Beside the folder: no change of it.
  fs::create_directories(tmp.path() / "data" / "other");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(c.n.load(), 0);
  fs::create_directories(root / "a" / "b");
  int seen = c.after(0);
  ASSERT_GE(seen, 1) << "the folder made is a change";
  std::this_thread::sleep_for(150ms);
  seen = c.n.load();
  write(root / "a" / "m.json", "{}");
  seen = c.after(seen);
  ASSERT_GE(seen, 2);
  write(root / "a" / "b" / "too-deep.js", "x");
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(c.n.load(), seen) << "below the depth asked for nothing is watched";
  watch->reset();  // the watch ends at once
  write(root / "a" / "m.json", "{\"again\":1}");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(c.n.load(), seen);
}

}  // namespace
}  // namespace orvane::platform
