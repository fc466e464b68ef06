#include "window_track/attach.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "orvane/testkit/wait.hpp"
#include "window_track/attach_track.hpp"
#include "window_track/test_support.hpp"

namespace orvane::window_track {
namespace {

using namespace std::chrono_literals;
using platform::ax::ElementHandle;
using platform::ax::ElementLookup;
using platform::ax::ElementReadState;
using testing::shown_window;

TEST(AttachIds, WindowKeysAndElementTargets) {
  struct Case {
    const char* id;
    const char* source;
    const char* key;
    bool element;
    const char* path;
  };
  const Case cases[] = {
      {"window:42", "display:1", "window:42", false, "window:42"},
      {"window:42#3/1", "display:1", "window:42", true, "3/1"},
      {"window:42#3/1#x", "display:1", "window:42", true, "3/1#x"},
      {"3/1^", "window:7", "window:7", true, "3/1^"},
      {"0", "window:7", "window:7", true, "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(attach_window_key(c.id, c.source), c.key) << c.id;
    EXPECT_EQ(is_element_target(c.id), c.element) << c.id;
    EXPECT_EQ(element_path_of(c.id), c.path) << c.id;
  }
}

TEST(AttachLabels, FirstLineTrimmedAndCut) {
  EXPECT_EQ(clean_attach_label("Save\nchanges"), "Save");
  EXPECT_EQ(clean_attach_label("  Open  "), "Open");
  EXPECT_EQ(clean_attach_label("   "), std::nullopt);
  EXPECT_EQ(clean_attach_label(std::string(41, 'a')), std::string(40, 'a') + "\xE2\x80\xA6");
  EXPECT_EQ(clean_attach_label(std::string(40, 'a')), std::string(40, 'a'));
  std::string wide;
  for (int i = 0; i < 41; ++i) wide += "\xC3\xA9";  // 41 two-byte characters
  std::string cut;
  for (int i = 0; i < 40; ++i) cut += "\xC3\xA9";
  EXPECT_EQ(clean_attach_label(wide), cut + "\xE2\x80\xA6");
}

TEST(UiNodes, KeysInOrderDefaultsLeftOutPasswordsWithoutValue) {
  UiNode n;
  n.id = "window:1#0";
  n.role = "Edit";
  n.label = "Password";
  n.value = "hunter2";
  n.value_len = 7;
  n.bbox = {1, 2, 3, 4};
  n.secret = true;
  n.focused = true;
  EXPECT_EQ(serialize_ui_node(n).dump(),
            R"({"id":"window:1#0","role":"Edit","label":"Password","bbox":[1,2,3,4],"focused":true})");
  n.secret = false;
  n.enabled = false;
  UiNode child;
  child.id = "c";
  child.role = "Text";
  n.children.push_back(child);
  EXPECT_EQ(serialize_ui_node(n).dump(),
            R"({"id":"window:1#0","role":"Edit","label":"Password","value":"hunter2","valueLen":7,)"
            R"("bbox":[1,2,3,4],"enabled":false,"focused":true,"children":[{"id":"c","role":"Text","bbox":[0,0,0,0]}]})");
}

// A desk of windows and a reader whose elements the test sets.
struct Fixture : testing::DeskWindows {
  std::map<std::string, std::optional<Rect>> elements;  // path -> frame (none: gone)
  std::map<std::string, std::string> signatures;
  int lookups = 0;
  bool hang = false;
  bool cached_alive = true;  // false: a remembered element is gone and looked up by its path

  std::shared_ptr<const TrackServices> services() {
    TrackServices s;
    serve_windows(s);
    s.display_bounds = [](std::string_view source) -> std::optional<Rect> {
      if (source == "display:1") return Rect{0, 0, 1000, 800};
      return std::nullopt;
    };
    return std::make_shared<const TrackServices>(std::move(s));
  }

  struct Reader : platform::ax::AttachElementReader {
    Fixture* f;
    explicit Reader(Fixture* fx) : f(fx) {}
    std::optional<std::vector<platform::ax::AttachElement>> read_window(
        const platform::ax::AxWindow&, const std::function<bool(const base::RealRect&)>&,
        const platform::ax::AttachWalkLimits&) override {
      return std::nullopt;
    }
    ElementLookup look_up(const platform::ax::AxWindow&, std::string_view path, const std::optional<ElementHandle>& cached,
                          const std::optional<std::string>& signature) override {
      std::lock_guard lock(f->mu);
      ++f->lookups;
      ElementLookup out;
      if (f->hang) {
        out.state = ElementReadState::unavailable;
        return out;
      }
      const bool by_path = !cached || !f->cached_alive;
      auto it = f->elements.find(std::string(path));
      if (it == f->elements.end() || !it->second) return out;  // failed
      const std::string now = f->signatures[std::string(path)];
      if (by_path && signature && *signature != now) {
        out.resolved = true;
        out.signature = now;
        return out;
      }
      out.state = ElementReadState::ok;
      out.frame = *it->second;
      out.resolved = by_path;
      if (by_path) out.signature = now;
      out.element = ElementHandle{"bus", std::string(path)};
      return out;
    }
  };
  ReaderFactory readers() {
    return [this] { return std::make_unique<Reader>(this); };
  }
};

TEST(AttachWindows, AttachableWindowsAndThePointOnThem) {
  Fixture f;
  f.windows = {
      shown_window(1, {100, 100, 300, 200}, "top"), shown_window(2, {0, 700, 300, 95}, "app"),
      shown_window(3, {800, 0, 400, 300}, "half"), shown_window(4, {110, 110, 280, 180}, "under")};
  auto s = f.services();
  auto info = window_info_for_source(*s, "display:1");
  ASSERT_EQ(info.windows.size(), 2u);
  EXPECT_EQ(info.windows[0].id, "window:1");
  EXPECT_EQ(info.windows[1].id, "window:3");  // exactly half of it on the display
  EXPECT_EQ(info.intersections.size(), 4u);
  EXPECT_EQ(write_window_record(info.windows[0]).dump(),
            R"({"id":"window:1","rect":[100.0,100.0,300.0,200.0],"name":null,"app":"top"})");
  EXPECT_EQ(window_at_point(*s, "display:1", 150, 150)->id, "window:1");
  EXPECT_EQ(window_at_point(*s, "display:1", 400, 150), std::nullopt);  // the right edge
  EXPECT_EQ(window_at_point(*s, "display:1", 150, 300), std::nullopt);  // the bottom edge
  EXPECT_EQ(window_at_point(*s, "window:1", 150, 150), std::nullopt);
  auto root = attach_root_for_source(*s, "display:1");
  ASSERT_TRUE(root);
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(root->children[0].id, "window:3");  // bottom-most first
  auto targets = attach_targets_for_source(*s, "display:1", f.readers());
  ASSERT_TRUE(targets);
  EXPECT_FALSE(targets->ready);  // no window's elements could be read
  EXPECT_EQ(attach_targets_for_source(*s, "display:9", f.readers()), std::nullopt);
}

TEST(AttachPoses, WindowsElementsCachesAndGone) {
  Fixture f;
  f.windows = {shown_window(2, {0, 0, 200, 200}, "app"),
               shown_window(1, {100, 100, 400, 300}, "app")};
  f.elements["0/1"] = Rect{120, 120, 50, 20};
  f.signatures["0/1"] = "Button#";
  auto services = f.services();
  AttachPoseReader reader([&] { return services; }, f.readers());
  const std::vector<std::string> ids = {"window:1", "window:1#0/1", "window:9"};
  auto read = reader.read("display:1", ids, {});
  ASSERT_EQ(read.poses.size(), 2u);
  EXPECT_EQ(read.poses[0].frame, (Rect{100, 100, 400, 300}));
  ASSERT_TRUE(read.poses[0].clip);  // window 2 lies over it
  EXPECT_EQ(read.poses[1].frame, (Rect{120, 120, 50, 20}));
  EXPECT_EQ(read.gone, std::vector<std::string>{"window:9"});
  EXPECT_EQ(f.lookups, 1);

  // Whole windows alone: no lookup.
  (void)reader.read("display:1", {"window:1"}, {});
  EXPECT_EQ(f.lookups, 1);

  // A window dragged without resizing: its element is posed from the cache, shifted.
  {
    std::lock_guard lock(f.mu);
    f.windows[1].x += 30;
  }
  read = reader.read("display:1", ids, {});
  EXPECT_EQ(f.lookups, 1);
  EXPECT_EQ(read.poses[1].frame, (Rect{150, 120, 50, 20}));

  // Shrunk below 15 % of its largest: gone.
  {
    std::lock_guard lock(f.mu);
    f.elements["0/1"] = Rect{150, 120, 10, 10};
  }
  read = reader.read("display:1", {"window:1#0/1"}, {});
  EXPECT_EQ(read.gone, std::vector<std::string>{"window:1#0/1"});

  // An application that does not answer: the last pose stands, moved with its window.
  {
    std::lock_guard lock(f.mu);
    f.elements["0/1"] = Rect{150, 120, 50, 20};
  }
  read = reader.read("display:1", {"window:1#0/1"}, {});
  ASSERT_EQ(read.poses.size(), 1u);
  {
    std::lock_guard lock(f.mu);
    f.hang = true;
    f.windows[1].h += 10;
  }
  read = reader.read("display:1", {"window:1#0/1"}, {});
  ASSERT_EQ(read.poses.size(), 1u);
  EXPECT_TRUE(read.gone.empty());

  // Gone from the bus, and a different element at the same path now: orphaned.
  {
    std::lock_guard lock(f.mu);
    f.hang = false;
    f.cached_alive = false;
    f.signatures["0/1"] = "CheckBox#";
  }
  read = reader.read("display:1", {"window:1#0/1"}, {});
  EXPECT_EQ(read.gone, std::vector<std::string>{"window:1#0/1"});

  // No ids: nothing, and the window cache of the source is emptied.
  read = reader.read("display:1", {}, {});
  EXPECT_TRUE(read.poses.empty());
  EXPECT_TRUE(read.gone.empty());
}

TEST(AttachTracker, SendsChangesOnceAndGoneOnce) {
  std::mutex mu;
  std::map<std::string, AttachPoseRead> answers;
  std::vector<std::string> emitted;
  std::vector<AttachGroups> hinted;
  TrackServices ts;
  ts.emit_to = [&](const std::string& label, std::string_view event, const json::Value& payload) {
    std::lock_guard lock(mu);
    emitted.push_back(label + " " + std::string(event) + " " + payload.dump());
  };
  auto services = std::make_shared<const TrackServices>(std::move(ts));
  AttachTrackHooks hooks;
  hooks.read = [&](const std::string& source, const std::vector<std::string>&, PoseReadTiming) {
    std::lock_guard lock(mu);
    return answers[source];
  };
  hooks.hint_targets = [&](const AttachGroups& g) {
    std::lock_guard lock(mu);
    hinted.push_back(g);
  };
  AttachTracker tracker([&] { return services; }, hooks);
  auto updates = tracker.subscribe();
  {
    std::lock_guard lock(mu);
    answers["window:5"].poses = {{"0", {1, 2, 3, 4}, std::nullopt}};
  }
  tracker.bind(AttachBinder{std::string("window:5")}, "window:5", {"0", "1"});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return emitted.size() == 1;
  }, 10s));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(emitted[0], R"(overlay:window:5 overlay:attach-poses {"poses":[{"id":"0","frame":[1.0,2.0,3.0,4.0]}],"gone":[]})");
    answers["window:5"].gone = {"1"};
  }
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return emitted.size() == 2;
  }, 10s));
  std::this_thread::sleep_for(600ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(emitted.size(), 2u);  // unchanged poses and known gone ids are not sent again
    EXPECT_EQ(emitted[1], R"(overlay:window:5 overlay:attach-poses {"poses":[],"gone":["1"]})");
  }
  auto got = updates.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got.value->source, "window:5");

  // The same binding again changes nothing; another binder on the source shares its reads.
  const std::size_t hints_before = [&] {
    std::lock_guard lock(mu);
    return hinted.size();
  }();
  tracker.bind(AttachBinder{std::string("window:5")}, "window:5", {"0", "1"});
  std::this_thread::sleep_for(300ms);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(hinted.size(), hints_before);
  }
  tracker.bind(AttachBinder{std::uint64_t{7}}, "window:5", {"1", "2"});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return hinted.size() == hints_before + 1 && emitted.size() == 3;  // everything sent again
  }, 10s));
  {
    std::lock_guard lock(mu);
    ASSERT_EQ(hinted.back().size(), 1u);
    EXPECT_EQ(hinted.back()[0].second, (std::vector<std::string>{"0", "1", "2"}));
  }
  tracker.unbind(AttachBinder{std::uint64_t{7}});
  tracker.bind(AttachBinder{std::string("window:5")}, "window:5", {});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return !hinted.empty() && hinted.back().empty();
  }, 10s));
}

TEST(AttachTracker, AWheelScrollOverABoundWindowReadsFreshAndFast) {
  std::mutex mu;
  std::vector<PoseReadTiming> timings;
  std::function<void(double, double)> scroll;
  TrackServices ts;
  ts.list_windows = [](std::size_t) {
    TopLevelWindow cover, bound;
    cover.window = 9;
    cover.x = 0, cover.y = 0, cover.w = 50, cover.h = 50;
    cover.visible = true;
    bound.window = 5;
    bound.x = 0, bound.y = 0, bound.w = 400, bound.h = 400;
    bound.visible = true;
    return std::vector<TopLevelWindow>{cover, bound};
  };
  auto services = std::make_shared<const TrackServices>(std::move(ts));
  AttachTrackHooks hooks;
  hooks.read = [&](const std::string&, const std::vector<std::string>&, PoseReadTiming t) {
    std::lock_guard lock(mu);
    timings.push_back(t);
    return AttachPoseRead{};
  };
  hooks.watch_scrolls = [&](std::function<void(double, double)> on_scroll) -> std::shared_ptr<void> {
    std::lock_guard lock(mu);
    scroll = std::move(on_scroll);
    return std::make_shared<int>(0);
  };
  AttachTracker tracker([&] { return services; }, hooks);
  tracker.bind(AttachBinder{std::string("display:1")}, "display:1", {"window:5#0", "window:+5"});
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return scroll != nullptr && !timings.empty();
  }, 10s));
  // Over the window that covers the bound one at that point: nothing changes.
  auto count = [&] {
    std::lock_guard lock(mu);
    return timings.size();
  };
  std::function<void(double, double)> send;
  {
    std::lock_guard lock(mu);
    send = scroll;
  }
  send(10, 10);
  const std::size_t before = count();
  ASSERT_TRUE(testkit::wait_for([&] { return count() > before; }, 10s));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(timings.back().period, std::chrono::milliseconds(250));
  }
  // Over the bound window: the next reads take no cached pose, and ticks turn fast. The
  // count is taken first: the tracker may read before this thread runs again.
  const std::size_t after = count();
  send(200, 200);
  auto fast_at = [&]() -> std::optional<std::size_t> {
    std::lock_guard lock(mu);
    for (std::size_t k = after; k < timings.size(); ++k) {
      if (timings[k].period == std::chrono::milliseconds(16)) return k;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return fast_at().has_value(); }, 10s));
  const std::size_t fast = *fast_at();
  std::lock_guard lock(mu);
  // The tick that took the scroll read afresh; the ticks after it run every 16 ms.
  ASSERT_GT(fast, after);
  for (std::size_t k = after; k < fast; ++k) EXPECT_EQ(timings[k].reuse, std::chrono::milliseconds(0));
}

}  // namespace
}  // namespace orvane::window_track
