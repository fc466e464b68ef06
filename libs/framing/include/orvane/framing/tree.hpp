// Framing records and the framing tree: how a picture is framed (grounds, window frames, shadows,
// plugin effects and the places of the picture and its drawing), read leniently from JSON into
// typed nodes, written back in fixed key orders, and the readers of the "values" that frames,
// grounds and effects carry.
//
// Reading never fails: a part of the wrong type, of an unknown kind or not finite takes its
// default, and unreadable list elements are dropped with their siblings kept in order. Nodes
// nested deeper than kMaxFramingDepth levels are dropped like unreadable ones, so every walk
// over a read tree is bounded, however deep the JSON was.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane/json/value.hpp"
#include "orvane/plugin_api/params.hpp"

namespace orvane::framing {

// The root is level 1; a node below level 64 is dropped.
inline constexpr int kMaxFramingDepth = 64;

// A reference to a frame, preset ground or effect: its id and the values given for it (a JSON
// object, keys in the order written).
struct LayerRef {
  std::string id;
  json::Value values = json::Value::object();
  bool operator==(const LayerRef&) const = default;
};

enum class ImageFit : uint8_t { cover = 0, contain = 1, tile = 2 };
enum class ShadowKind : uint8_t { outset = 0, inset = 1, edge = 2 };
enum class FillKind : uint8_t { none, solid, gradient, preset, image };

struct Fill {
  FillKind kind = FillKind::none;
  std::string color;                   // solid
  plugin_api::GradientValue gradient;  // gradient
  LayerRef preset;                     // preset
  std::optional<std::string> source;   // image: a file path; none shows the desktop picture
  ImageFit fit = ImageFit::cover;      // image
  double blur = 0, dim = 0;            // image
  std::string tint = "#000000";        // image
};
bool operator==(const Fill& a, const Fill& b);

struct Shadow {
  ShadowKind kind = ShadowKind::outset;
  std::string color;
  double blur = 0, spread = 0, offset_x = 0, offset_y = 0;
  bool operator==(const Shadow&) const = default;
};

enum class NodeKind : uint8_t { mat, frame, picture, drawing };

// One node of the tree. Mats and frames are containers; the picture and the drawing are the
// holes. Fields that a kind does not have stay at their defaults.
struct FramingNode {
  NodeKind kind = NodeKind::mat;
  // mat
  std::optional<double> aspect;
  Fill fill;
  double margin = 0;
  double radius = 0;            // mat and picture
  std::vector<Shadow> shadows;  // mat (outset, edge) and picture (inset)
  // frame
  LayerRef frame;
  // containers
  std::vector<FramingNode> children;
  std::vector<LayerRef> effects;  // every kind

  bool is_container() const { return kind == NodeKind::mat || kind == NodeKind::frame; }
  bool operator==(const FramingNode&) const;
  static FramingNode empty_mat() { return FramingNode{}; }
  static FramingNode picture_node() {
    FramingNode n;
    n.kind = NodeKind::picture;
    return n;
  }
  static FramingNode drawing_node() {
    FramingNode n;
    n.kind = NodeKind::drawing;
    return n;
  }
};

struct FramingTree {
  FramingNode root;  // always a mat once read
  bool off = false;

  // The containers that enclose the picture, innermost first, the root last; empty without a
  // picture.
  std::vector<const FramingNode*> picture_path() const;
  // The picture node; a read tree always has one (stops with "a read tree holds the picture").
  const FramingNode& picture() const;
  // Whether the framing leaves the picture as it is.
  bool is_bare() const;
  bool operator==(const FramingTree&) const = default;
};

FramingTree read_framing_tree(const json::Value& spec);
json::Value write_framing_tree(const FramingTree& tree);
// Reads the framing record, strips the frames that directly enclose the picture and writes
// it back.
json::Value normalize_framing_spec(const json::Value& spec);
// Every frame id, preset id and effect id in tree order, duplicates and built-in ids kept.
std::vector<std::string_view> framing_plugin_ids(const FramingTree& tree);
// The plugin a reference names: its text before the first "/", empty when it has none.
std::string_view reference_plugin(std::string_view reference);

// One element of a "shadows" list, read the same in both record shapes; none when it does not
// read.
std::optional<Shadow> read_one_shadow(const json::Value& element);

// Value readers: `values` is a LayerRef's values (or null), `declarations` what the named thing
// declares.
std::pair<bool, double> read_finite_number(const json::Value& value);
std::string read_string_value(const json::Value& values,
                              const std::vector<plugin_api::ParamSpec>& declarations,
                              std::string_view key);
double read_number_value(const json::Value& values,
                         const std::vector<plugin_api::ParamSpec>& declarations,
                         std::string_view key);
plugin_api::GradientValue read_gradient_param_value(
    const json::Value& values, const std::vector<plugin_api::ParamSpec>& declarations,
    std::string_view key);
// Elements at the given indices as finite numbers clamped to 0..4096, else 0.
std::array<double, 4> read_four_numbers(const json::Value& array, std::array<size_t, 4> indices);

}  // namespace orvane::framing
