// The host-pointer feed over scripted sensors, and sources' 0..1 arithmetic.
#include <gtest/gtest.h>

#include <map>

#include "server/session/feeds.hpp"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

class ScriptedSensors final : public FeedSensors {
 public:
  std::map<std::string, FeedRect, std::less<>> rects;
  std::optional<std::pair<double, double>> cursor;
  std::optional<FeedShape> shape;  // handed out once
  std::string style = "os";
  int rect_reads = 0;
  std::optional<FeedRect> source_rect(std::string_view source) override {
    ++rect_reads;
    auto it = rects.find(source);
    if (it == rects.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor; }
  std::optional<std::uint32_t> window_process(std::string_view source) override {
    if (source == "window:5") return 7;
    return std::nullopt;
  }
  std::optional<FeedShape> poll_shape() override { return std::exchange(shape, std::nullopt); }
  std::string pointer_style() override { return style; }
  std::optional<net::host::CursorImage> cursor_image(std::string_view key) override {
    if (key == "missing") return std::nullopt;
    net::host::CursorImage image;
    image.id = std::string(key);
    image.png = "data:image/png;base64,";
    return image;
  }
};

// Each step's messages as short texts: "pointer x,y cursor kind", "pointer out ...",
// "image key".
std::vector<std::string> texts(const std::vector<net::HostMessage>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (const auto* p = std::get_if<net::host::HostPointer>(&m)) {
      std::string t = "pointer ";
      t += p->at ? std::to_string((*p->at)[0]).substr(0, 4) + "," +
                       std::to_string((*p->at)[1]).substr(0, 4)
                 : std::string("out");
      t += " " + p->cursor.value_or("-") + " " + p->kind.value_or("-");
      if (p->scale) t += " x" + std::to_string(*p->scale).substr(0, 3);
      out.push_back(t);
    } else if (const auto* i = std::get_if<net::host::CursorImage>(&m)) {
      out.push_back("image " + i->id);
    } else {
      out.push_back("other");
    }
  }
  return out;
}

TEST(HostPointerFeed, SendsChangesOnlyAndEachPictureOnce) {
  ScriptedSensors sensors;
  sensors.rects["window:5"] = {100, 100, 200, 100};
  HostPointerFeed feed;
  const std::vector<std::string> shown = {"window:5"};
  auto t = FeedClock::now();
  using V = std::vector<std::string>;
  struct Step {
    std::function<void()> change;
    V expected;
  };
  const Step steps[] = {
      {[&] {
         sensors.cursor = {150, 125};
       },
       V{"pointer 0.25,0.25 - os"}},
      {[] {}, V{}},  // resting inside
      {[&] {
         sensors.cursor = {400, 125};
       },
       V{"pointer out - os"}},
      {[&] {
         sensors.cursor = {500, 10};
       },
       V{}},  // still outside
      {[&] {
         sensors.shape = FeedShape{"arrow", 1.0};
       },
       V{"image arrow", "pointer out arrow os"}},
      {[&] {
         sensors.shape = FeedShape{"caret", 2.0};
       },
       V{"image caret", "pointer out caret os x2.0"}},
      {[&] {
         sensors.shape = FeedShape{"arrow", 1.0000001};
       },
       V{"pointer out arrow os"}},
      {[&] {
         sensors.shape = FeedShape{"missing", 1.0};
       },
       V{"pointer out missing os"}},
      {[&] { sensors.style = "laser"; }, V{"pointer out missing laser"}},
      {[&] {
         sensors.cursor = {299.9, 100};
       },
       V{"pointer 0.99,0.00 missing laser"}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    steps[i].change();
    t += 16ms;
    EXPECT_EQ(texts(feed.step(sensors, shown, true, t)), steps[i].expected) << "step " << i;
  }
  // Not admitted, or nothing shown: nothing, and the mapping is forgotten.
  EXPECT_TRUE(feed.step(sensors, shown, false, t += 16ms).empty());
  EXPECT_EQ(feed.tracker(), nullptr);
  EXPECT_TRUE(feed.step(sensors, {}, true, t += 16ms).empty());
}

TEST(HostPointerFeed, RectangleIsReusedFor250Milliseconds) {
  ScriptedSensors sensors;
  sensors.rects["window:5"] = {0, 0, 100, 100};
  sensors.cursor = {50, 50};
  HostPointerFeed feed;
  const std::vector<std::string> shown = {"window:5"};
  auto t = FeedClock::now();
  EXPECT_EQ(texts(feed.step(sensors, shown, true, t)),
            std::vector<std::string>{"pointer 0.50,0.50 - os"});
  sensors.rects["window:5"] = {50, 0, 100, 100};  // the window moved
  EXPECT_TRUE(feed.step(sensors, shown, true, t + 100ms).empty());
  EXPECT_EQ(texts(feed.step(sensors, shown, true, t + 250ms)),
            std::vector<std::string>{"pointer 0.00,0.50 - os"});
  EXPECT_EQ(sensors.rect_reads, 2);
  // A source without a rectangle counts as outside.
  sensors.rects.erase("window:5");
  EXPECT_EQ(texts(feed.step(sensors, shown, true, t + 500ms)),
            std::vector<std::string>{"pointer out - os"});
}

TEST(SourceCoordinates, MappingAndClamping) {
  ScriptedSensors sensors;
  sensors.rects["display:1"] = {0, 0, 1000, 500};
  PointerTracker tracker("display:1");
  EXPECT_FALSE(map_point_to_source(&tracker, 10, 10, true));  // nothing read yet
  (void)tracker.poll(sensors, FeedClock::now());
  struct Case {
    double x, y;
    bool clamp;
    std::optional<std::pair<double, double>> expected;
  };
  const Case cases[] = {
      {500, 250, false, std::pair{0.5, 0.5}},
      {1010, 250, true, std::pair{1.0, 0.5}},  // a release just right of the source
      {1010, 250, false, std::nullopt},
      {-5, -5, true, std::pair{0.0, 0.0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map_point_to_source(&tracker, c.x, c.y, c.clamp), c.expected) << c.x;
  }
  EXPECT_FALSE(map_point_to_source(nullptr, 1, 1, true));

  const FeedRect source{100, 100, 200, 100};
  const auto inside = rect_in_source(source, {150, 150, 50, 10});
  ASSERT_TRUE(inside);
  EXPECT_DOUBLE_EQ(inside->x, 0.25);
  EXPECT_DOUBLE_EQ(inside->height, 0.1);
  EXPECT_FALSE(rect_in_source(source, {50, 150, 50, 10}));  // ends at the left edge
  EXPECT_FALSE(rect_in_source(std::nullopt, {150, 150, 50, 10}));
  EXPECT_FALSE(rect_in_source(FeedRect{0, 0, 0, 10}, {0, 0, 1, 1}));

  std::set<std::string> sent;
  EXPECT_EQ(first_time_key(std::string("arrow"), sent), std::optional<std::string>("arrow"));
  EXPECT_FALSE(first_time_key(std::string("arrow"), sent));
  EXPECT_FALSE(first_time_key(std::nullopt, sent));
}

TEST(SourceCoordinates, HostMouseMarks) {
  ScriptedSensors sensors;
  sensors.rects["display:1"] = {0, 0, 1000, 500};
  PointerTracker tracker("display:1");
  (void)tracker.poll(sensors, FeedClock::now());
  using K = MouseMark::Kind;
  struct Case {
    const char* name;
    MouseMark mark;
    std::optional<double> x;  // none: not sent
  };
  const Case cases[] = {
      {"press inside", {K::down, 0, 2, 0, 0, 500, 250}, 0.5},
      {"press outside", {K::down, 0, 1, 0, 0, 1010, 250}, std::nullopt},
      {"release outside, at the edge", {K::up, 0, 0, 0, 0, 1010, 250}, 1.0},
      {"scroll", {K::scroll, 0, 0, 0, -3, 100, 100}, 0.1},
      {"scroll of nothing", {K::scroll, 0, 0, 0, 0, 100, 100}, std::nullopt},
      {"scroll outside", {K::scroll, 0, 0, 1, 0, -1, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto m = host_mouse_message(&tracker, c.mark);
    ASSERT_EQ(m.has_value(), c.x.has_value()) << c.name;
    if (m) {
      EXPECT_DOUBLE_EQ(m->at[0], *c.x) << c.name;
    }
  }
  const auto press = host_mouse_message(&tracker, {K::down, 1, 2, 0, 0, 500, 250});
  ASSERT_TRUE(press);
  EXPECT_EQ(press->kind, "down");
  EXPECT_EQ(press->button, net::host::MouseButton::secondary);
  EXPECT_EQ(press->clicks, std::optional<std::int64_t>(2));
  EXPECT_FALSE(host_mouse_message(nullptr, {K::down, 0, 1, 0, 0, 500, 250}));
}

TEST(SourceCoordinates, InputFocusBelongsToTheShownSource) {
  ScriptedSensors sensors;
  sensors.rects["window:5"] = {100, 100, 200, 100};
  const std::optional<std::string> shown = std::string("window:5");
  struct Case {
    const char* name;
    std::optional<std::string> source;
    std::optional<FeedRect> focus;
    bool editable;
    bool focused;
    bool with_rect;
  };
  const Case cases[] = {
      {"text field inside", shown, FeedRect{150, 150, 50, 10}, true, true, true},
      {"no text input", shown, FeedRect{150, 150, 50, 10}, false, false, true},
      {"ends at the left edge", shown, FeedRect{50, 150, 50, 10}, true, false, false},
      {"no rectangle", shown, std::nullopt, true, true, false},
      {"no source", std::nullopt, FeedRect{150, 150, 50, 10}, true, false, false},
      {"source gone", std::string("window:9"), FeedRect{150, 150, 50, 10}, true, false, false},
  };
  for (const auto& c : cases) {
    const auto m = input_focus_message(sensors, c.source, c.focus, c.editable);
    EXPECT_EQ(m.focused, c.focused) << c.name;
    EXPECT_EQ(m.rect.has_value(), c.with_rect) << c.name;
  }
  // A text field of another program's window over the shown window does not belong to it.
  EXPECT_FALSE(input_focus_message(sensors, shown, FeedRect{150, 150, 50, 10}, true, 42).focused);
  EXPECT_TRUE(input_focus_message(sensors, shown, FeedRect{150, 150, 50, 10}, true, 7).focused);
  const auto m = input_focus_message(sensors, shown, FeedRect{150, 150, 50, 10}, true);
  ASSERT_TRUE(m.rect);
  EXPECT_DOUBLE_EQ(m.rect->x, 0.25);
  EXPECT_DOUBLE_EQ(m.rect->w, 0.25);
}

}  // namespace
}  // namespace orvane::session
