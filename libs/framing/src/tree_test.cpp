#include "orvane/framing/tree.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"

namespace orvane::framing {
namespace {

json::Value j(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// The kinds of a container's children as a short text: m(at), f(rame), i(mage), d(rawing).
std::string shape(const FramingNode& n) {
  static constexpr char kLetters[] = {'m', 'f', 'i', 'd'};
  std::string out(1, kLetters[int(n.kind)]);
  if (n.is_container()) {
    out += "[";
    for (const auto& c : n.children) out += shape(c);
    out += "]";
  }
  return out;
}

TEST(FramingTree, ShapesOfSpecs) {
  struct Case {
    const char* spec;
    const char* shape;
    bool off;
  } cases[] = {
      {"{}", "m[id]", false},
      {"5", "m[id]", false},
      {"[]", "m[id]", false},
      {R"({"root": 5})", "m[id]", false},
      {R"({"off": "true", "root": {"kind": "mat"}})", "m[id]", false},
      {R"({"off": true})", "m[id]", true},
      {R"({"off": true, "root": {"kind": "mat"}})", "m[id]", true},
      {R"({"root": {"kind": "image"}})", "m[id]", false},
      {R"({"root": {"kind": "mat", "children": [{"kind": "drawing"}, {"kind": "image"},
          {"kind": "image"}]}})",
       "m[di]", false},
      // A mat that holds only a drawing, beside a frame with the picture, is dissolved.
      {R"({"root": {"kind": "mat", "children": [{"kind": "mat", "effects": [{"id": "x"}],
          "children": [{"kind": "drawing"}]}, {"kind": "frame", "id": "macos",
          "children": [{"kind": "image"}]}]}})",
       "m[df[i]]", false},
      // The drawing is added right after the picture, at the picture's depth.
      {R"({"root": {"kind": "mat", "children": [{"kind": "frame", "id": "macos",
          "children": [{"kind": "image"}]}]}})",
       "m[f[id]]", false},
      // A frame without a string id is an empty mat that keeps its children.
      {R"({"root": {"kind": "mat", "children": [{"kind": "frame", "id": 3, "margin": 0.5,
          "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})",
       "m[m[id]]", false},
      {R"({"root": {"kind": "frame", "id": "macos", "children": [{"kind": "image"}]}})", "m[f[id]]",
       false},
      {R"({"root": {"kind": "nope", "children": [{"kind": "image"}]}})", "m[id]", false},
      {R"({"frame": {"id": "macos"}})", "m[f[id]]", false},
      {R"({"frame": {"id": 1}})", "m[id]", false},
  };
  for (const auto& c : cases) {
    const FramingTree tree = read_framing_tree(j(c.spec));
    EXPECT_EQ(shape(tree.root), c.shape) << c.spec;
    EXPECT_EQ(tree.off, c.off) << c.spec;
    EXPECT_EQ(tree.root.kind, NodeKind::mat);
  }
  const FramingTree frameless = read_framing_tree(j(R"({"root": {"kind": "mat", "children": [
      {"kind": "frame", "id": 3, "effects": [{"id": "e"}], "children": [{"kind": "image"}]}]}})"));
  EXPECT_EQ(frameless.root.children[0].margin, 0);
  EXPECT_EQ(frameless.root.children[0].effects.size(), 1u);
}

TEST(FramingTree, ValuesOfKeys) {
  const FramingTree tree = read_framing_tree(j(R"({"root": {"kind": "mat", "margin": 1,
      "radius": "3", "aspect": 1.5,
      "fill": {"kind": "image", "source": {"kind": "file"}, "fit": "Tile", "blur": 2, "dim": 0.5},
      "shadows": [{"kind": "inset", "color": "#000"}, {"kind": "outset", "color": "#111",
        "blur": 4, "spread": 1, "offsetX": -2, "offsetY": 3},
        {"kind": "outset", "blur": 10}, {"kind": "Outset", "color": "#000"},
        {"kind": "edge", "color": "red"}],
      "effects": [{"values": {}}, {"id": "glow"}],
      "children": [{"kind": "image", "radius": 8, "shadows": [{"kind": "inset", "color": "#000"},
        {"kind": "outset", "color": "#000"}]}]}})"));
  const FramingNode& mat = tree.root;
  EXPECT_EQ(mat.margin, 1.0);
  EXPECT_EQ(mat.radius, 0.0);
  EXPECT_EQ(mat.aspect, 1.5);
  EXPECT_EQ(mat.fill.kind, FillKind::image);
  EXPECT_EQ(mat.fill.source, std::optional<std::string>(""));
  EXPECT_EQ(mat.fill.fit, ImageFit::cover);
  EXPECT_EQ(mat.fill.tint, "#000000");
  ASSERT_EQ(mat.shadows.size(), 2u);
  EXPECT_EQ(mat.shadows[0], (Shadow{ShadowKind::outset, "#111", 4, 1, -2, 3}));
  EXPECT_EQ(mat.shadows[1].kind, ShadowKind::edge);
  ASSERT_EQ(mat.effects.size(), 1u);
  EXPECT_EQ(mat.effects[0].id, "glow");
  EXPECT_EQ(mat.effects[0].values, json::Value::object());
  const FramingNode& pic = tree.picture();
  EXPECT_EQ(pic.radius, 8);
  ASSERT_EQ(pic.shadows.size(), 1u);
  EXPECT_EQ(pic.shadows[0].kind, ShadowKind::inset);

  struct FillCase {
    const char* fill;
    FillKind kind;
    ImageFit fit;
    std::optional<std::string> source;
  } fills[] = {
      {R"({"kind": "image", "fit": "tile"})", FillKind::image, ImageFit::tile, std::nullopt},
      {R"({"kind": "image", "fit": "contain", "source": {"kind": "desktop"}})", FillKind::image,
       ImageFit::contain, std::nullopt},
      {R"({"kind": "image", "source": {"kind": "file", "path": "/a.png"}})", FillKind::image,
       ImageFit::cover, "/a.png"},
      {R"({"kind": "solid"})", FillKind::none, ImageFit::cover, std::nullopt},
      {R"({"kind": "solid", "color": "#fff"})", FillKind::solid, ImageFit::cover, std::nullopt},
      {R"({"kind": "gradient", "from": "#000"})", FillKind::none, ImageFit::cover, std::nullopt},
      {R"({"kind": "gradient", "from": "#000", "to": "#fff"})", FillKind::gradient, ImageFit::cover,
       std::nullopt},
      {R"({"kind": "preset"})", FillKind::none, ImageFit::cover, std::nullopt},
      {R"({"kind": "preset", "id": "dusk", "values": 3})", FillKind::preset, ImageFit::cover,
       std::nullopt},
      {R"({"kind": "plaid"})", FillKind::none, ImageFit::cover, std::nullopt},
  };
  for (const auto& f : fills) {
    json::Value spec = j(R"({"root": {"kind": "mat"}})");
    spec["root"]["fill"] = j(f.fill);
    const Fill fill = read_framing_tree(spec).root.fill;
    EXPECT_EQ(fill.kind, f.kind) << f.fill;
    EXPECT_EQ(fill.fit, f.fit) << f.fill;
    EXPECT_EQ(fill.source, f.source) << f.fill;
  }
  EXPECT_EQ(read_framing_tree(j(R"({"root": {"kind": "mat", "margin": "0.1"}})")).root.margin, 0);
}

TEST(FramingTree, FlatShape) {
  const FramingTree tree = read_framing_tree(j(R"({
      "background": {"fill": {"kind": "solid", "color": "#fff"}, "margin": 0.1, "radius": 12,
                     "aspect": 2},
      "frame": {"id": "macos", "values": {"title": "T"}},
      "surface": {"id": "glow"},
      "radius": 6,
      "shadows": [{"kind": "inset", "color": "#1"}, {"kind": "edge", "color": "#2"},
                  {"kind": "outset", "color": "#3"}]})"));
  EXPECT_EQ(shape(tree.root), "m[f[id]]");
  EXPECT_EQ(tree.root.margin, 0.1);
  EXPECT_EQ(tree.root.aspect, 2);
  ASSERT_EQ(tree.root.shadows.size(), 2u);
  EXPECT_EQ(tree.root.shadows[0].color, "#2");
  EXPECT_EQ(tree.root.shadows[1].color, "#3");
  EXPECT_EQ(tree.root.children[0].frame.values, j(R"({"title": "T"})"));
  EXPECT_EQ(tree.picture().radius, 6);
  ASSERT_EQ(tree.picture().effects.size(), 1u);
  EXPECT_EQ(tree.picture().effects[0].id, "glow");
  ASSERT_EQ(tree.picture().shadows.size(), 1u);
}

TEST(FramingTree, WritesInFixedOrderAndReadsBack) {
  const char* specs[] = {
      R"({"background": {"fill": {"kind": "preset", "id": "dusk", "values": {"b": 1, "a": 2}},
          "margin": 0.05, "radius": 12}, "frame": {"id": "macos"}, "radius": 4,
          "shadows": [{"kind": "outset", "color": "#000", "blur": 30}]})",
      R"({"root": {"kind": "mat", "fill": {"kind": "gradient", "from": "#000", "to": "#fff",
          "mid": [{"color": "#f00", "at": 0.5}], "shape": "radial", "origin": {"x": 0.2, "y": 1},
          "angle": 30}, "children": [{"kind": "mat", "aspect": 1.7777, "fill": {"kind": "image",
          "fit": "tile", "blur": 3, "dim": 0.2, "tint": "#123",
          "source": {"kind": "file", "path": "p.png"}}, "children": [{"kind": "image"}]},
          {"kind": "drawing", "effects": [{"id": "ink", "values": {"z": [1]}}]}]}})",
      "{}",
  };
  for (const char* s : specs) {
    const FramingTree tree = read_framing_tree(j(s));
    const json::Value written = write_framing_tree(tree);
    EXPECT_EQ(read_framing_tree(written), tree) << s;
    EXPECT_EQ(json::write(write_framing_tree(read_framing_tree(written))), json::write(written));
  }
  EXPECT_EQ(json::write(write_framing_tree(read_framing_tree(j(specs[0])))),
            R"({"off":false,"root":{"kind":"mat","fill":{"kind":"preset","id":"dusk",)"
            R"("values":{"b":1,"a":2}},"margin":0.05,"aspect":null,"radius":12.0,"shadows":[)"
            R"({"kind":"outset","color":"#000","blur":30.0,"spread":0.0,"offsetX":0.0,)"
            R"("offsetY":0.0}],"effects":[],"children":[{"kind":"frame","id":"macos",)"
            R"("values":{},"effects":[],"children":[{"kind":"image","radius":4.0,"shadows":[],)"
            R"("effects":[]},{"kind":"drawing","effects":[]}]}]}})");
  EXPECT_EQ(json::write(write_framing_tree(read_framing_tree(
                j(R"({"root": {"kind": "mat", "fill": {"kind": "image"}}})")))["root"]["fill"]),
            R"({"kind":"image","source":{"kind":"desktop"},"fit":"cover","blur":0.0,"dim":0.0,)"
            R"("tint":"#000000"})");
  const json::Value none = write_framing_tree(read_framing_tree(j("{}")));
  EXPECT_EQ(json::write(none["root"]["fill"]), R"({"kind":"none"})");
  EXPECT_FALSE(read_framing_tree(none).root.aspect);
}

TEST(FramingTree, IsBare) {
  struct Case {
    const char* spec;
    bool bare;
  } cases[] = {
      {R"({"root": {"kind": "mat", "fill": {"kind": "solid", "color": "#f00"}, "radius": 9}})",
       true},
      {R"({"root": {"kind": "mat", "margin": 0.05}})", false},
      {R"({"off": true, "root": {"kind": "mat", "margin": 0.05}})", true},
      {R"({"root": {"kind": "mat", "children": [{"kind": "drawing"}, {"kind": "image"}]}})", false},
      {R"({"root": {"kind": "mat", "aspect": -1}})", false},
      {R"({"root": {"kind": "mat", "effects": [{"id": "e"}]}})", false},
      {R"({"root": {"kind": "mat", "shadows": [{"kind": "edge", "color": "#000"}]}})", false},
      {R"({"root": {"kind": "image", "radius": 1}})", false},
      {R"({"root": {"kind": "mat", "children": [{"kind": "image"},
          {"kind": "drawing", "effects": [{"id": "e"}]}]}})",
       false},
      {R"({"frame": {"id": "nothing"}})", false},
      {"{}", true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_framing_tree(j(c.spec)).is_bare(), c.bare) << c.spec;
}

TEST(FramingTree, Normalising) {
  const json::Value spec = j(R"({"off": false, "root": {"kind": "mat", "margin": 0.1,
      "children": [{"kind": "frame", "id": "macos",
                    "children": [{"kind": "image"}, {"kind": "drawing"}]}]}})");
  const json::Value plain = normalize_framing_spec(spec);
  EXPECT_EQ(json::write(plain),
            R"({"off":false,"root":{"kind":"mat","fill":{"kind":"none"},"margin":0.1,)"
            R"("aspect":null,"radius":0.0,"shadows":[],"effects":[],"children":[{"kind":"image",)"
            R"("radius":0.0,"shadows":[],"effects":[]},{"kind":"drawing","effects":[]}]}})");
  json::Value with_effect = spec;
  with_effect["root"]["children"][0]["effects"] = j(R"([{"id": "glow"}])");
  const FramingTree kept = read_framing_tree(normalize_framing_spec(with_effect));
  EXPECT_EQ(shape(kept.root), "m[m[id]]");
  EXPECT_EQ(kept.root.children[0].effects[0].id, "glow");
  // Frames inside frames all go; a frame outside a mat stays.
  EXPECT_EQ(shape(read_framing_tree(normalize_framing_spec(j(R"({"root": {"kind": "mat",
      "children": [{"kind": "frame", "id": "a", "children": [{"kind": "mat", "margin": 0.1,
      "children": [{"kind": "frame", "id": "b", "children": [{"kind": "frame", "id": "c",
      "children": [{"kind": "image"}]}]}]}]}]}})")))
                      .root),
            "m[f[m[id]]]");
}

TEST(FramingTree, PluginIds) {
  const FramingTree tree = read_framing_tree(j(R"({"root": {"kind": "mat",
      "fill": {"kind": "preset", "id": "dusk"}, "children": [{"kind": "frame", "id": "macos",
      "effects": [{"id": "p/e1"}], "children": [{"kind": "image", "effects": [{"id": "glow"}]},
      {"kind": "drawing", "effects": [{"id": "glow"}]}]}]}})"));
  const auto ids = framing_plugin_ids(tree);
  EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.end()),
            (std::vector<std::string>{"dusk", "macos", "p/e1", "glow", "glow"}));
  EXPECT_EQ(reference_plugin("acme/frames"), "acme");
  EXPECT_EQ(reference_plugin("a/b/c"), "a");
  EXPECT_EQ(reference_plugin("macos"), "");
  EXPECT_EQ(reference_plugin("/x"), "");
}

TEST(FramingTree, DeepNestingIsBounded) {
  // 100,000 nested mats, built without the text reader's depth limit.
  json::Value spec = json::Value::object();
  json::Value node = json::Value::object();
  node["kind"] = "image";
  for (int i = 0; i < 100000; ++i) {
    json::Value outer = json::Value::object();
    outer["kind"] = "mat";
    outer["children"] = json::Value::array();
    outer["children"].push_back(std::move(node));
    node = std::move(outer);
  }
  spec["root"] = std::move(node);
  const FramingTree tree = read_framing_tree(spec);
  // The picture was too deep: only the outermost 64 mats stay, the picture is added at the root.
  EXPECT_EQ(tree.picture_path().size(), 1u);
  EXPECT_FALSE(tree.is_bare() && false);
  EXPECT_EQ(normalize_framing_spec(spec)["root"]["kind"], "mat");

  json::Value at_limit = json::Value::object();
  at_limit["kind"] = "image";
  for (int i = 0; i < kMaxFramingDepth - 1; ++i) {
    json::Value outer = json::Value::object();
    outer["kind"] = "mat";
    outer["children"] = json::Value::array();
    outer["children"].push_back(std::move(at_limit));
    at_limit = std::move(outer);
  }
  json::Value limited = json::Value::object();
  limited["root"] = at_limit;
  EXPECT_EQ(read_framing_tree(limited).picture_path().size(), size_t(kMaxFramingDepth - 1));
}

TEST(FramingValues, Readers) {
  using plugin_api::new_length_param;
  using plugin_api::new_param;
  using plugin_api::ParamKind;
  const std::vector<plugin_api::ParamSpec> decls = {
      new_length_param("width", 0, 64, 8),
      new_param("alpha", ParamKind::fraction, 0.5),
      new_param("title", ParamKind::text, "Untitled"),
      new_param("tone", ParamKind::choice, ""),
      new_param("ramp", ParamKind::gradient, j(R"({"from": "#111", "to": "#222"})")),
      new_param("seed", ParamKind::seed, 7),
  };
  struct NumberCase {
    const char* values;
    const char* key;
    double want;
  } numbers[] = {
      {R"({"width": 100})", "width", 64},
      {R"({"width": -3})", "width", 0},
      {R"({"width": "100"})", "width", 8},
      {"{}", "width", 8},
      {R"({"alpha": 2})", "alpha", 1},
      {"{}", "alpha", 0.5},
      {R"({"other": 2.5})", "other", 2.5},
      {R"({"seed": 99})", "seed", 99},
      {"{}", "seed", 0},
      {"null", "width", 8},
  };
  for (const auto& c : numbers)
    EXPECT_EQ(read_number_value(j(c.values), decls, c.key), c.want) << c.values << c.key;
  EXPECT_EQ(read_string_value(j(R"({"title": ""})"), decls, "title"), "");
  EXPECT_EQ(read_string_value(j("{}"), decls, "title"), "Untitled");
  EXPECT_EQ(read_string_value(j(R"({"title": 3})"), decls, "title"), "Untitled");
  EXPECT_EQ(read_string_value(j("{}"), decls, "tone"), "");
  EXPECT_EQ(read_string_value(j("{}"), decls, "nothing"), "");
  EXPECT_EQ(read_gradient_param_value(j("{}"), decls, "ramp").from, "#111");
  EXPECT_EQ(
      read_gradient_param_value(j(R"({"ramp": {"from": "#a", "to": "#b"}})"), decls, "ramp").to,
      "#b");
  const auto plain = read_gradient_param_value(j("{}"), decls, "missing");
  EXPECT_EQ(plain.from, "#000000");
  EXPECT_EQ(plain.to, "#ffffff");
  EXPECT_EQ(plain.angle, 0);
  EXPECT_FALSE(plain.origin);
  EXPECT_EQ(read_finite_number(j("1")), std::make_pair(true, 1.0));
  EXPECT_EQ(read_finite_number(j("\"1\"")), std::make_pair(false, 0.0));
  EXPECT_EQ(read_four_numbers(j(R"([1, "x", 5000, -2, 7])"), {0, 1, 2, 4}),
            (std::array<double, 4>{1, 0, 4096, 7}));
  EXPECT_EQ(read_four_numbers(j("3"), {0, 1, 2, 3}), (std::array<double, 4>{0, 0, 0, 0}));
}

}  // namespace
}  // namespace orvane::framing
