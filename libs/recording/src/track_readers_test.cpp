#include "orvane/recording/track_readers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "orvane/base/encoding.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::recording {
namespace {

json::Value parse(std::string_view text) {
  return json::parse(text).value();
}

std::vector<double> times(const EventList& list) {
  std::vector<double> out;
  for (const auto* e : list) out.push_back((*e)["at_secs"].get<double>());
  return out;
}

std::string tiny_png() {
  const std::vector<std::uint8_t> rgba = {255, 0, 0,   255, 0,   255, 0,   255,
                                          0,   0, 255, 255, 255, 255, 255, 128};
  return pixels::encode_png(rgba, 2, 2).value();
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(TrackEvents, AreTheTimedObjectsInTimeOrder) {
  const json::Value tracks = parse(R"({
    "file": {"schema": "orvane/track.mouse@1", "storage": "file", "file": "tracks/x.mouse.json"},
    "mixed": {"events": [7, {"at_secs": "1"}, {"kind": "down"}, {"at_secs": 2, "id": "a"},
                         {"at_secs": 1.5}]},
    "ties": {"events": [{"at_secs": 3.0, "id": "A"}, {"at_secs": 3, "id": "B"}]},
    "zeros": {"events": [{"at_secs": 0, "id": "plus"}, {"at_secs": -0.0, "id": "minus"}]},
    "odd": {"events": {"at_secs": 1}}})");
  struct Case {
    const json::Value* tracks;
    std::string name;
    std::vector<std::string> ids;
    std::vector<double> at;
  };
  const std::vector<Case> cases = {
      {nullptr, "mixed", {}, {}},
      {&tracks, "absent", {}, {}},
      {&tracks, "file", {}, {}},
      {&tracks, "odd", {}, {}},
      {&tracks, "mixed", {"", "a"}, {1.5, 2}},
      {&tracks, "ties", {"A", "B"}, {3, 3}},
      {&tracks, "zeros", {"minus", "plus"}, {0, 0}},
  };
  for (const auto& c : cases) {
    const EventList list = sorted_track_events(c.tracks, c.name);
    EXPECT_EQ(times(list), c.at) << c.name;
    std::vector<std::string> ids;
    for (const auto* e : list) ids.push_back(e->value("id", ""));
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(TrackEvents, FieldsAndPressTimes) {
  const json::Value e = parse(R"({"mods": ["cmd", 1, null, "shift"], "n": 3, "f": 2.5,
                                  "s": "4", "neg": -2})");
  EXPECT_EQ(text_list_field(e, "mods"), (std::vector<std::string>{"cmd", "shift"}));
  EXPECT_TRUE(text_list_field(e, "n").empty());
  EXPECT_EQ(number_field(e, "n"), 3.0);
  EXPECT_EQ(number_field(e, "f"), 2.5);
  EXPECT_EQ(number_field(e, "neg"), -2.0);
  EXPECT_EQ(number_field(e, "s"), std::nullopt);
  const json::Value tracks = parse(R"({"m": {"events": [
      {"kind": "down", "at_secs": 1}, {"kind": "up", "at_secs": 2},
      {"kind": "scroll", "at_secs": 3}, {"kind": "Down", "at_secs": 4}]}})");
  EXPECT_EQ(press_and_scroll_times(sorted_track_events(&tracks, "m")), (std::vector<double>{1, 3}));
}

TEST(SceneOps, ReadByKeyOrPositionAndRefuseRepeatedKeys) {
  struct Case {
    std::string text;
    bool reads;
    std::optional<std::string> kind;
    double c;
  };
  const std::vector<Case> cases = {
      {R"({"kind": null, "id": "s1", "stamp": {"c": 2, "a": "me"}, "fields": {}})", true,
       std::nullopt, 2},
      {R"({"kind": "shape", "id": "s1", "stamp": {"c": 2, "a": "me"}})", false, {}, 0},
      {R"({"id": "s1", "stamp": {"c": 1.5, "a": "me"}, "fields": {}, "extra": [1]})", true,
       std::nullopt, 1.5},
      {R"(["shape", "s1", [4, "me"], {}])", true, "shape", 4},
      {R"(["shape", "s1", [4, "me"]])", false, {}, 0},
      {R"(["shape", "s1", [4, "me"], {}, 5])", false, {}, 0},
      {R"({"id": "s1", "stamp": {"c": 2}, "fields": {}})", false, {}, 0},
      {R"({"id": "s1", "stamp": [2, "me", 3], "fields": {}})", false, {}, 0},
      {R"({"id": "s1", "stamp": [2, "me"], "fields": []})", false, {}, 0},
      {R"({"id": 7, "stamp": [2, "me"], "fields": {}})", false, {}, 0},
      {R"({"id": "s1", "id": "s2", "stamp": [2, "me"], "fields": {}})", false, {}, 0},
      {R"({"id": "s1", "stamp": {"c": 1, "c": 2, "a": "me"}, "fields": {}})", false, {}, 0},
  };
  for (const auto& c : cases) {
    auto from_text = read_put_op_text(c.text);
    auto from_content = read_put_op(json::parse_content(c.text).value());
    EXPECT_EQ(from_text.ok(), c.reads) << c.text;
    EXPECT_EQ(from_content.ok(), c.reads) << c.text;
    if (!c.reads || !from_text.ok()) continue;
    EXPECT_EQ(from_text->kind, c.kind) << c.text;
    EXPECT_EQ(from_text->stamp.c, c.c) << c.text;
    EXPECT_TRUE(from_text->fields.is_object());
    // The parsed value reads the same, except where a repeat was already merged away.
    EXPECT_TRUE(read_put_op(parse(c.text)).ok()) << c.text;
  }
}

TEST(ReplayPictures, DataUrls) {
  const std::string png = tiny_png();
  const PictureRoots none;
  auto good = load_picture("data:image/png;base64," + base::base64_encode(png), none);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->width(), 2);
  EXPECT_FALSE(load_picture("data:image/png;base64,@@not-base64@@", none));
  EXPECT_FALSE(load_picture("data:image/png;base64," + base::base64_encode(png).substr(1), none));
  EXPECT_FALSE(load_picture("data:image/png;base64", none));
  EXPECT_TRUE(load_picture("data:image/png," + png, none));
  EXPECT_FALSE(load_picture("data:text/plain,hello", none));
  EXPECT_FALSE(load_picture("DATA:image/png," + png, none));  // a file path, none there
}

TEST(ReplayPictures, FilesOnlyFromTheAllowedFolders) {
  testkit::TempDir dir{"orvane-replay-pictures"};
  const fs::path capture = dir.path() / "capture";
  const fs::path assets = capture / "assets";
  const fs::path store = dir.path() / "store";
  fs::create_directories(assets);
  fs::create_directories(store);
  const std::string png = tiny_png();
  write(assets / "a.png", png);
  write(store / "blob", png);
  write(capture / "beside.png", png);
  write(dir.path() / "outside.png", png);
  fs::create_symlink(dir.path() / "outside.png", assets / "leads-out.png");
  fs::create_symlink(assets / "a.png", assets / "stays-in.png");
  fs::create_directory_symlink(dir.path(), assets / "up");
  const PictureRoots roots{capture, {assets, store}};
  struct Case {
    std::string source;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"assets/a.png", true},
      {(assets / "a.png").string(), true},
      {(store / "blob").string(), true},
      {"assets/stays-in.png", true},
      {"beside.png", false},
      {(dir.path() / "outside.png").string(), false},
      {"assets/../../outside.png", false},
      {"assets/leads-out.png", false},
      {"assets/up/outside.png", false},
      {"assets", false},
      {"assets/missing.png", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(load_picture(c.source, roots).has_value(), c.loads) << c.source;
  // Without a base a relative path is nothing.
  EXPECT_FALSE(load_picture("assets/a.png", PictureRoots{std::nullopt, {assets}}));
}

TEST(ReplayPictures, SourceAsksTheResolverThenTheShapeAndLoadsEachTextOnce) {
  const std::string url = "data:image/png;base64," + base::base64_encode(tiny_png());
  int asked = 0;
  ScenePictureSource source(
      [&](std::string_view id) -> std::optional<std::string> {
        ++asked;
        if (id == "known-bad") return std::string("data:image/png;base64,AAAA");
        if (id == "known") return url;
        return std::nullopt;
      },
      {});
  auto shape = [](std::optional<std::string> hash, std::optional<std::string> src) {
    draw::Shape s;
    s.type = draw::ShapeType::image;
    if (hash) s.geometry.blob = draw::ImageBlob{*hash, 1, 1, "image/png"};
    s.geometry.src = std::move(src);
    return s;
  };
  EXPECT_TRUE(source.picture_for(shape("known", std::nullopt)));
  EXPECT_TRUE(source.picture_for(shape("known-bad", url)));  // falls back to its own text
  EXPECT_FALSE(source.picture_for(shape("unknown", std::nullopt)));
  EXPECT_FALSE(source.picture_for(shape(std::nullopt, std::nullopt)));
  EXPECT_TRUE(source.picture_for(shape(std::nullopt, url)));
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(source.cached(), 2u);  // the good URL and the bad one, each loaded once
}

}  // namespace
}  // namespace orvane::recording
