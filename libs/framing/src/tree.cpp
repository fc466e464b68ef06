#include "orvane/framing/tree.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "orvane/base/log.hpp"

namespace orvane::framing {

using plugin_api::GradientValue;
using plugin_api::ParamKind;
using plugin_api::ParamSpec;

namespace {

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<double> number_of(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

std::optional<std::string> string_of(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

bool true_of(const json::Value* v) {
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

json::Value object_or_empty(const json::Value* v) {
  return v != nullptr && v->is_object() ? *v : json::Value::object();
}

std::optional<LayerRef> read_layer_ref(const json::Value& v) {
  auto id = string_of(member(v, "id"));
  if (!id) return std::nullopt;
  return LayerRef{std::move(*id), object_or_empty(member(v, "values"))};
}

std::vector<LayerRef> read_effects(const json::Value& node) {
  std::vector<LayerRef> out;
  const json::Value* list = member(node, "effects");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& e : *list)
    if (auto ref = read_layer_ref(e)) out.push_back(std::move(*ref));
  return out;
}

Fill read_fill(const json::Value* v) {
  Fill fill;
  if (v == nullptr || !v->is_object()) return fill;
  const auto kind = string_of(member(*v, "kind"));
  if (!kind) return fill;
  if (*kind == "solid") {
    if (auto color = string_of(member(*v, "color"))) {
      fill.kind = FillKind::solid;
      fill.color = std::move(*color);
    }
  } else if (*kind == "gradient") {
    if (auto g = plugin_api::read_gradient_value(*v)) {
      fill.kind = FillKind::gradient;
      fill.gradient = std::move(*g);
    }
  } else if (*kind == "preset") {
    if (auto ref = read_layer_ref(*v)) {
      fill.kind = FillKind::preset;
      fill.preset = std::move(*ref);
    }
  } else if (*kind == "image") {
    fill.kind = FillKind::image;
    if (const json::Value* source = member(*v, "source")) {
      if (string_of(member(*source, "kind")) == std::optional<std::string>("file"))
        fill.source = string_of(member(*source, "path")).value_or("");
    }
    const auto fit = string_of(member(*v, "fit"));
    fill.fit = fit == std::optional<std::string>("contain") ? ImageFit::contain
               : fit == std::optional<std::string>("tile")  ? ImageFit::tile
                                                            : ImageFit::cover;
    fill.blur = number_of(member(*v, "blur")).value_or(0);
    fill.dim = number_of(member(*v, "dim")).value_or(0);
    fill.tint = string_of(member(*v, "tint")).value_or("#000000");
  }
  return fill;
}

// The keys a mat shares with the flat shape's "background".
void read_mat_keys(const json::Value& v, FramingNode& node) {
  node.fill = read_fill(member(v, "fill"));
  node.margin = number_of(member(v, "margin")).value_or(0);
  node.radius = number_of(member(v, "radius")).value_or(0);
  node.aspect = number_of(member(v, "aspect"));
}

std::vector<Shadow> read_shadows(const json::Value& v, bool keep_inset, bool keep_outer) {
  std::vector<Shadow> out;
  const json::Value* list = member(v, "shadows");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& e : *list) {
    auto s = read_one_shadow(e);
    if (!s) continue;
    if (s->kind == ShadowKind::inset ? keep_inset : keep_outer) out.push_back(std::move(*s));
  }
  return out;
}

std::optional<FramingNode> read_node(const json::Value& v, int depth);

void read_children(const json::Value& v, FramingNode& node, int depth) {
  const json::Value* list = member(v, "children");
  if (list == nullptr || !list->is_array()) return;
  for (const auto& e : *list)
    if (auto child = read_node(e, depth + 1)) node.children.push_back(std::move(*child));
}

// Whether the object reads as a mat (a "mat", or a "frame" without an id).
bool reads_as_mat(const json::Value& v) {
  const auto kind = string_of(member(v, "kind"));
  if (!kind) return false;
  return *kind == "mat" || (*kind == "frame" && !string_of(member(v, "id")));
}

// `depth` is the node's level, the root being 1; nodes below kMaxFramingDepth are dropped, so
// the recursion never goes deeper than that, however deep the JSON is.
std::optional<FramingNode> read_node(const json::Value& v, int depth) {
  if (depth > kMaxFramingDepth) return std::nullopt;
  const auto kind = string_of(member(v, "kind"));
  if (!kind) return std::nullopt;
  FramingNode node;
  if (*kind == "mat") {
    node.kind = NodeKind::mat;
    read_mat_keys(v, node);
    node.shadows = read_shadows(v, false, true);
  } else if (*kind == "frame") {
    if (auto ref = read_layer_ref(v)) {
      node.kind = NodeKind::frame;
      node.frame = std::move(*ref);
    }
  } else if (*kind == "image") {
    node.kind = NodeKind::picture;
    node.radius = number_of(member(v, "radius")).value_or(0);
    node.shadows = read_shadows(v, true, false);
    node.effects = read_effects(v);
    return node;
  } else if (*kind == "drawing") {
    node.kind = NodeKind::drawing;
    node.effects = read_effects(v);
    return node;
  } else {
    return std::nullopt;
  }
  read_children(v, node, depth);
  node.effects = read_effects(v);
  return node;
}

// Keeps the first picture and the first drawing (depth first) and dissolves every container
// that does not enclose the kept picture. Answers whether `c` holds the picture.
bool hole_pass(FramingNode& c, bool& picture_seen, bool& drawing_seen) {
  std::vector<FramingNode> out;
  out.reserve(c.children.size());
  bool holds = false;
  for (auto& child : c.children) {
    switch (child.kind) {
      case NodeKind::picture:
        if (!picture_seen) {
          picture_seen = true;
          holds = true;
          out.push_back(std::move(child));
        }
        break;
      case NodeKind::drawing:
        if (!drawing_seen) {
          drawing_seen = true;
          out.push_back(std::move(child));
        }
        break;
      default:
        if (hole_pass(child, picture_seen, drawing_seen)) {
          holds = true;
          out.push_back(std::move(child));
        } else {
          for (auto& g : child.children) out.push_back(std::move(g));
        }
    }
  }
  c.children = std::move(out);
  return holds;
}

bool insert_drawing_after_picture(FramingNode& c) {
  for (size_t i = 0; i < c.children.size(); ++i) {
    if (c.children[i].kind == NodeKind::picture) {
      c.children.insert(c.children.begin() + std::ptrdiff_t(i + 1), FramingNode::drawing_node());
      return true;
    }
  }
  for (auto& child : c.children)
    if (child.is_container() && insert_drawing_after_picture(child)) return true;
  return false;
}

FramingTree read_flat(const json::Value& spec) {
  FramingTree tree;
  tree.off = true_of(member(spec, "off"));
  FramingNode& root = tree.root;
  if (const json::Value* bg = member(spec, "background"); bg != nullptr && bg->is_object())
    read_mat_keys(*bg, root);
  root.shadows = read_shadows(spec, false, true);
  FramingNode picture = FramingNode::picture_node();
  picture.radius = number_of(member(spec, "radius")).value_or(0);
  picture.shadows = read_shadows(spec, true, false);
  if (const json::Value* surface = member(spec, "surface"))
    if (auto ref = read_layer_ref(*surface)) picture.effects.push_back(std::move(*ref));
  std::vector<FramingNode> holes;
  holes.push_back(std::move(picture));
  holes.push_back(FramingNode::drawing_node());
  std::optional<LayerRef> frame;
  if (const json::Value* f = member(spec, "frame")) frame = read_layer_ref(*f);
  if (frame) {
    FramingNode node;
    node.kind = NodeKind::frame;
    node.frame = std::move(*frame);
    node.children = std::move(holes);
    root.children.push_back(std::move(node));
  } else {
    root.children = std::move(holes);
  }
  return tree;
}

bool find_path(const FramingNode& n, std::vector<const FramingNode*>& out) {
  for (const auto& c : n.children) {
    if (c.kind == NodeKind::picture || (c.is_container() && find_path(c, out))) {
      out.push_back(&n);
      return true;
    }
  }
  return false;
}

const FramingNode* first_hole(const FramingNode& n) {
  for (const auto& c : n.children) {
    if (c.kind == NodeKind::picture || c.kind == NodeKind::drawing) return &c;
    if (c.is_container())
      if (const FramingNode* h = first_hole(c)) return h;
  }
  return nullptr;
}

const FramingNode* first_drawing(const FramingNode& n) {
  for (const auto& c : n.children) {
    if (c.kind == NodeKind::drawing) return &c;
    if (c.is_container())
      if (const FramingNode* h = first_drawing(c)) return h;
  }
  return nullptr;
}

const char* shadow_kind_name(ShadowKind k) {
  switch (k) {
    case ShadowKind::inset:
      return "inset";
    case ShadowKind::edge:
      return "edge";
    default:
      return "outset";
  }
}

json::Value write_layer_ref(const LayerRef& ref) {
  json::Value out = json::Value::object();
  out["id"] = ref.id;
  out["values"] = ref.values.is_object() ? ref.values : json::Value::object();
  return out;
}

json::Value write_effects(const std::vector<LayerRef>& effects) {
  json::Value out = json::Value::array();
  for (const auto& e : effects) out.push_back(write_layer_ref(e));
  return out;
}

json::Value write_shadows(const std::vector<Shadow>& shadows) {
  json::Value out = json::Value::array();
  for (const auto& s : shadows) {
    json::Value o = json::Value::object();
    o["kind"] = shadow_kind_name(s.kind);
    o["color"] = s.color;
    o["blur"] = s.blur;
    o["spread"] = s.spread;
    o["offsetX"] = s.offset_x;
    o["offsetY"] = s.offset_y;
    out.push_back(std::move(o));
  }
  return out;
}

json::Value write_fill(const Fill& fill) {
  json::Value out = json::Value::object();
  switch (fill.kind) {
    case FillKind::solid:
      out["kind"] = "solid";
      out["color"] = fill.color;
      break;
    case FillKind::gradient:
      out = plugin_api::write_gradient_value(fill.gradient);
      out["kind"] = "gradient";
      break;
    case FillKind::preset:
      out["kind"] = "preset";
      out["id"] = fill.preset.id;
      out["values"] = fill.preset.values.is_object() ? fill.preset.values : json::Value::object();
      break;
    case FillKind::image: {
      out["kind"] = "image";
      json::Value source = json::Value::object();
      if (fill.source) {
        source["kind"] = "file";
        source["path"] = *fill.source;
      } else {
        source["kind"] = "desktop";
      }
      out["source"] = std::move(source);
      out["fit"] = fill.fit == ImageFit::contain ? "contain"
                   : fill.fit == ImageFit::tile  ? "tile"
                                                 : "cover";
      out["blur"] = fill.blur;
      out["dim"] = fill.dim;
      out["tint"] = fill.tint;
      break;
    }
    case FillKind::none:
      out["kind"] = "none";
      break;
  }
  return out;
}

json::Value write_node(const FramingNode& n) {
  json::Value out = json::Value::object();
  switch (n.kind) {
    case NodeKind::mat:
      out["kind"] = "mat";
      out["fill"] = write_fill(n.fill);
      out["margin"] = n.margin;
      out["aspect"] = n.aspect ? json::Value(*n.aspect) : json::Value(nullptr);
      out["radius"] = n.radius;
      out["shadows"] = write_shadows(n.shadows);
      out["effects"] = write_effects(n.effects);
      break;
    case NodeKind::frame:
      out["kind"] = "frame";
      out["id"] = n.frame.id;
      out["values"] = n.frame.values.is_object() ? n.frame.values : json::Value::object();
      out["effects"] = write_effects(n.effects);
      break;
    case NodeKind::picture:
      out["kind"] = "image";
      out["radius"] = n.radius;
      out["shadows"] = write_shadows(n.shadows);
      out["effects"] = write_effects(n.effects);
      return out;
    case NodeKind::drawing:
      out["kind"] = "drawing";
      out["effects"] = write_effects(n.effects);
      return out;
  }
  json::Value children = json::Value::array();
  for (const auto& c : n.children) children.push_back(write_node(c));
  out["children"] = std::move(children);
  return out;
}

void dissolve_pass(std::vector<FramingNode>& children, size_t depth, size_t limit) {
  std::vector<FramingNode> out;
  out.reserve(children.size());
  for (auto& c : children) {
    if (!c.is_container()) {
      out.push_back(std::move(c));
      continue;
    }
    dissolve_pass(c.children, depth + 1, limit);
    if (depth < limit) {
      out.push_back(std::move(c));
    } else if (c.effects.empty()) {
      for (auto& g : c.children) out.push_back(std::move(g));
    } else {
      FramingNode mat = FramingNode::empty_mat();
      mat.children = std::move(c.children);
      mat.effects = std::move(c.effects);
      out.push_back(std::move(mat));
    }
  }
  children = std::move(out);
}

void collect_ids(const FramingNode& n, std::vector<std::string_view>& out) {
  if (n.kind == NodeKind::frame) out.push_back(n.frame.id);
  if (n.kind == NodeKind::mat && n.fill.kind == FillKind::preset) out.push_back(n.fill.preset.id);
  for (const auto& e : n.effects) out.push_back(e.id);
  for (const auto& c : n.children) collect_ids(c, out);
}

const ParamSpec* declaration(const std::vector<ParamSpec>& declarations, std::string_view key) {
  for (const auto& d : declarations)
    if (d.key == key) return &d;
  return nullptr;
}

}  // namespace

bool operator==(const Fill& a, const Fill& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case FillKind::none:
      return true;
    case FillKind::solid:
      return a.color == b.color;
    case FillKind::gradient:
      return plugin_api::write_gradient_value(a.gradient) ==
             plugin_api::write_gradient_value(b.gradient);
    case FillKind::preset:
      return a.preset == b.preset;
    case FillKind::image:
      return a.source == b.source && a.fit == b.fit && a.blur == b.blur && a.dim == b.dim &&
             a.tint == b.tint;
  }
  return false;
}

bool FramingNode::operator==(const FramingNode& o) const {
  return kind == o.kind && aspect == o.aspect && fill == o.fill && margin == o.margin &&
         radius == o.radius && shadows == o.shadows && frame == o.frame && children == o.children &&
         effects == o.effects;
}

std::optional<Shadow> read_one_shadow(const json::Value& element) {
  const auto kind = string_of(member(element, "kind"));
  auto color = string_of(member(element, "color"));
  if (!kind || !color) return std::nullopt;
  Shadow s;
  if (*kind == "outset") {
    s.kind = ShadowKind::outset;
  } else if (*kind == "inset") {
    s.kind = ShadowKind::inset;
  } else if (*kind == "edge") {
    s.kind = ShadowKind::edge;
  } else {
    return std::nullopt;
  }
  s.color = std::move(*color);
  s.blur = number_of(member(element, "blur")).value_or(0);
  s.spread = number_of(member(element, "spread")).value_or(0);
  s.offset_x = number_of(member(element, "offsetX")).value_or(0);
  s.offset_y = number_of(member(element, "offsetY")).value_or(0);
  return s;
}

FramingTree read_framing_tree(const json::Value& spec) {
  const json::Value* root_value = member(spec, "root");
  if (root_value == nullptr) return read_flat(spec);
  FramingTree tree;
  tree.off = true_of(member(spec, "off"));
  // A root that is not a mat is wrapped in one, one level down.
  const int depth = reads_as_mat(*root_value) ? 1 : 2;
  std::optional<FramingNode> node = read_node(*root_value, depth);
  if (node && node->kind == NodeKind::mat) {
    tree.root = std::move(*node);
  } else if (node) {
    tree.root.children.push_back(std::move(*node));
  }
  bool picture_seen = false, drawing_seen = false;
  hole_pass(tree.root, picture_seen, drawing_seen);
  if (!picture_seen)
    tree.root.children.insert(tree.root.children.begin(), FramingNode::picture_node());
  if (!drawing_seen) insert_drawing_after_picture(tree.root);
  return tree;
}

std::vector<const FramingNode*> FramingTree::picture_path() const {
  std::vector<const FramingNode*> out;
  find_path(root, out);
  return out;
}

const FramingNode& FramingTree::picture() const {
  const auto path = picture_path();
  if (!path.empty())
    for (const auto& c : path.front()->children)
      if (c.kind == NodeKind::picture) return c;
  log::emit(log::Level::error, "orvane_framing", "a read tree holds the picture");
  std::abort();
}

bool FramingTree::is_bare() const {
  if (off) return true;
  const FramingNode& pic = picture();
  if (pic.radius > 0 || !pic.shadows.empty() || !pic.effects.empty()) return false;
  const FramingNode* drawing = first_drawing(root);
  if (drawing == nullptr) {
    log::emit(log::Level::error, "orvane_framing", "a read tree holds the drawing");
    std::abort();
  }
  if (!drawing->effects.empty()) return false;
  if (const FramingNode* first = first_hole(root); first && first->kind == NodeKind::drawing)
    return false;
  for (const FramingNode* c : picture_path()) {
    if (!c->effects.empty() || c->kind == NodeKind::frame || c->aspect || c->margin > 0 ||
        !c->shadows.empty())
      return false;
  }
  return true;
}

json::Value write_framing_tree(const FramingTree& tree) {
  json::Value out = json::Value::object();
  out["off"] = tree.off;
  out["root"] = write_node(tree.root);
  return out;
}

json::Value normalize_framing_spec(const json::Value& spec) {
  FramingTree tree = read_framing_tree(spec);
  const auto path = tree.picture_path();
  size_t frames = 0;
  while (frames < path.size() && path[frames]->kind == NodeKind::frame) ++frames;
  const size_t limit = path.size() - frames;
  dissolve_pass(tree.root.children, 1, limit);
  return write_framing_tree(tree);
}

std::vector<std::string_view> framing_plugin_ids(const FramingTree& tree) {
  std::vector<std::string_view> out;
  collect_ids(tree.root, out);
  return out;
}

std::string_view reference_plugin(std::string_view reference) {
  const size_t slash = reference.find('/');
  return slash == std::string_view::npos ? std::string_view() : reference.substr(0, slash);
}

std::pair<bool, double> read_finite_number(const json::Value& value) {
  if (auto d = number_of(&value)) return {true, *d};
  return {false, 0};
}

std::string read_string_value(const json::Value& values, const std::vector<ParamSpec>& declarations,
                              std::string_view key) {
  if (auto s = string_of(member(values, key))) return *s;
  if (const ParamSpec* d = declaration(declarations, key)) {
    if ((d->kind == ParamKind::color || d->kind == ParamKind::text ||
         d->kind == ParamKind::choice) &&
        d->value.is_string() && !d->value.get<std::string>().empty())
      return d->value.get<std::string>();
  }
  return "";
}

double read_number_value(const json::Value& values, const std::vector<ParamSpec>& declarations,
                         std::string_view key) {
  const ParamSpec* d = declaration(declarations, key);
  double fallback = 0;
  if (d && (d->kind == ParamKind::length || d->kind == ParamKind::fraction)) {
    if (auto n = number_of(&d->value)) fallback = *n;
  }
  const json::Value* v = member(values, key);
  if (v == nullptr || !v->is_number()) return fallback;
  const double n = v->get<double>();
  if (!std::isfinite(n)) return fallback;
  if (d == nullptr) return n;
  if (d->kind == ParamKind::fraction) return std::clamp(n, 0.0, 1.0);
  if (d->kind == ParamKind::length) return std::min(std::max(n, d->min), d->max);
  return n;
}

GradientValue read_gradient_param_value(const json::Value& values,
                                        const std::vector<ParamSpec>& declarations,
                                        std::string_view key) {
  if (const json::Value* v = member(values, key))
    if (auto g = plugin_api::read_gradient_value(*v)) return *g;
  if (const ParamSpec* d = declaration(declarations, key); d && d->kind == ParamKind::gradient)
    if (auto g = plugin_api::read_gradient_value(d->value)) return *g;
  GradientValue g;
  g.from = "#000000";
  g.to = "#ffffff";
  return g;
}

std::array<double, 4> read_four_numbers(const json::Value& array, std::array<size_t, 4> indices) {
  std::array<double, 4> out{0, 0, 0, 0};
  if (!array.is_array()) return out;
  for (size_t i = 0; i < 4; ++i) {
    if (indices[i] >= array.size()) continue;
    if (auto n = number_of(&array[indices[i]])) out[i] = std::clamp(*n, 0.0, 4096.0);
  }
  return out;
}

}  // namespace orvane::framing
