// Frames and grounds that plugins provide: loading an item into a plugin instance with the
// framing budgets, the geometry ask, the pointer input and the 2D drawing of a layer.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "orvane/base/log.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/shader_render.hpp"

namespace orvane::framing {

using plugin_api::ParamKind;
using plugin_api::PluginError;
using plugin_api::PluginNote;

// The GPU objects of a shader layer: its pipeline, the asset textures of its bindings and the
// uploaded pictures of its picture params.
struct FramingPluginLayer::Gpu {
  std::unique_ptr<plugin_api::ShaderPipeline> pipeline;
  std::vector<plugin_api::OwnedTexture> slots;
  std::map<std::string, plugin_api::OwnedTexture, std::less<>> picture_textures;
};

namespace {

constexpr std::string_view kLog = "orvane_framing::plugin";
constexpr double kFrameStep = 1.0 / 60;

json::Value num(double v) {
  return std::isfinite(v) ? json::Value(v) : json::Value(nullptr);
}

double number_or_zero(const json::Value& object, std::string_view key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  return it->get<double>();
}

double clamp_finite(double v, double lo, double hi) {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : 0;
}

// The corner rule of geometry answers: a number for all four corners, an array of four, or
// the default.
std::array<double, 4> read_corners(const json::Value& answer, std::string_view key,
                                   double fallback) {
  auto it = answer.find(key);
  if (it != answer.end()) {
    if (it->is_number()) {
      const double v = clamp_finite(it->get<double>(), 0, 4096);
      return {v, v, v, v};
    }
    if (it->is_array() && it->size() == 4) return read_four_numbers(*it, {0, 1, 2, 3});
  }
  return {fallback, fallback, fallback, fallback};
}

json::Value array_of(const std::array<double, 4>& v) {
  json::Value out = json::Value::array();
  for (double x : v) out.push_back(num(x));
  return out;
}

json::Value shifted(const json::Value& entry, std::initializer_list<std::string_view> keys,
                    double bx, double by) {
  json::Value out = entry.is_object() ? entry : json::Value::object();
  for (std::string_view key : keys) {
    const bool horizontal = key == "x" || key == "upX";
    out[std::string(key)] = num(number_or_zero(entry, key) - (horizontal ? bx : by));
  }
  return out;
}

}  // namespace

json::Value resolve_layer_params(const json::Value& values,
                                 const std::vector<plugin_api::ParamSpec>& declarations) {
  json::Value out = json::Value::object();
  for (const auto& d : declarations) {
    const json::Value* v = nullptr;
    if (values.is_object())
      if (auto it = values.find(d.key); it != values.end()) v = &*it;
    switch (d.kind) {
      case ParamKind::length:
      case ParamKind::fraction:
        out[d.key] = num(read_number_value(values, declarations, d.key));
        break;
      case ParamKind::color:
      case ParamKind::text:
      case ParamKind::choice:
        out[d.key] = read_string_value(values, declarations, d.key);
        break;
      case ParamKind::gradient:
        out[d.key] = plugin_api::write_gradient_value(
            read_gradient_param_value(values, declarations, d.key));
        break;
      case ParamKind::toggle:
        out[d.key] = v && v->is_boolean()   ? v->get<bool>()
                     : d.value.is_boolean() ? d.value.get<bool>()
                                            : false;
        break;
      case ParamKind::picture: {
        json::Value picture = json::Value::object();
        auto read = v ? plugin_api::read_picture_value(*v) : std::nullopt;
        picture["path"] = read ? read->path : "";
        picture["version"] = read ? read->version : "";
        out[d.key] = std::move(picture);
        break;
      }
      case ParamKind::seed: {
        double seed = 0;
        if (v && v->is_number()) {
          const double n = v->get<double>();
          if (std::isfinite(n) && n >= 0) seed = std::fmod(std::floor(n), 4294967296.0);
        }
        out[d.key] = seed;
        break;
      }
    }
  }
  return out;
}

std::optional<json::Value> pointer_input(const std::optional<FrameMoment>& moment, double span,
                                         double box_x, double box_y) {
  if (!(span >= 0)) return std::nullopt;
  json::Value out = json::Value::object();
  const json::Value* source = moment && moment->pointer.is_object() ? &moment->pointer : nullptr;
  if (source == nullptr) {
    out["x"] = 0;
    out["y"] = 0;
    out["inside"] = false;
    out["path"] = json::Value::array();
    out["presses"] = json::Value::array();
    out["scroll"] = json::Value::array();
    return out;
  }
  out["x"] = num(number_or_zero(*source, "x") - box_x);
  out["y"] = num(number_or_zero(*source, "y") - box_y);
  auto inside = source->find("inside");
  out["inside"] = inside != source->end() ? *inside : json::Value(false);
  auto kept = [&](std::string_view key, auto&& map) {
    json::Value list = json::Value::array();
    auto it = source->find(key);
    if (it != source->end() && it->is_array())
      for (const auto& e : *it)
        if (number_or_zero(e, "age") <= span) list.push_back(map(e));
    return list;
  };
  out["path"] = kept("path", [&](const json::Value& e) {
    json::Value p = json::Value::object();
    p["x"] = num(number_or_zero(e, "x") - box_x);
    p["y"] = num(number_or_zero(e, "y") - box_y);
    p["age"] = num(number_or_zero(e, "age"));
    auto in = e.is_object() ? e.find("inside") : e.end();
    p["inside"] = e.is_object() && in != e.end() ? *in : json::Value(false);
    return p;
  });
  out["presses"] = kept("presses", [&](const json::Value& e) {
    return shifted(e, {"x", "y", "upX", "upY"}, box_x, box_y);
  });
  out["scroll"] = kept("scroll", [&](const json::Value& e) {
    json::Value s = json::Value::object();
    s["x"] = num(number_or_zero(e, "x") - box_x);
    s["y"] = num(number_or_zero(e, "y") - box_y);
    s["dx"] = num(number_or_zero(e, "dx"));
    s["dy"] = num(number_or_zero(e, "dy"));
    s["age"] = num(number_or_zero(e, "age"));
    return s;
  });
  return out;
}

std::unique_ptr<FramingPluginLayer> FramingPluginLayer::load(
    const plugin_api::ProvidedItem& item, LayerKind kind, std::string_view reference,
    std::shared_ptr<plugin_api::PluginNotes> notes) {
  const size_t slash = reference.find('/');
  const std::string plugin(slash == std::string_view::npos ? std::string_view()
                                                           : reference.substr(0, slash));
  const std::string name(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
  const std::string provider =
      std::string(kind == LayerKind::frames ? "frames" : "grounds") + "/" + name;
  auto failed = [&](const std::string& place, const PluginError& error) {
    log::warn(kLog, "framing: the layer {} did not load: {}", reference, error.display());
    notes->add(PluginNote::fault(plugin, provider, place, "load", error));
    return nullptr;
  };

  const plugin_api::PluginManifest& manifest = item.manifest;
  plugin_api::PluginSpec spec;
  spec.source = manifest.source;
  spec.file = manifest.file;
  spec.sources = manifest.sources;
  spec.limits = plugin_api::PluginLimits{24000, 250, 67108864, 1048576, 24};
  auto layer = std::unique_ptr<FramingPluginLayer>(new FramingPluginLayer());
  for (size_t i = 0; i < manifest.assets.size(); ++i) {
    const auto& asset = manifest.assets[i];
    const uint32_t handle = uint32_t(i + 1);
    if (asset.image) {
      if (auto img = canvas::image_from_rgba(
              int32_t(asset.image->width), int32_t(asset.image->height), asset.image->rgba, false))
        spec.images[handle] = *img;
      json::Value ref = json::Value::object();
      ref["width"] = asset.image->width;
      ref["height"] = asset.image->height;
      ref["__h"] = handle;
      layer->asset_refs_[asset.name] = std::move(ref);
    } else if (asset.mesh) {
      layer->mesh_refs_[asset.name] = plugin_api::mesh_summary(&*asset.mesh);
    }
  }
  auto instance = plugin_api::PluginInstance::instantiate(std::move(spec));
  if (!instance.ok()) return failed("load", instance.error());
  const auto& exports = (*instance)->exports();
  if (kind == LayerKind::frames && !exports.count("geometry"))
    return failed("load", PluginError::other("the plugin exports no geometry"));
  if (manifest.webgpu) {
    if (!exports.count("shader"))
      return failed("load", PluginError::other(
                                "the plugin declares backend \"webgpu\" and exports no shader"));
    auto answer = (*instance)->ask("shader", json::Value());
    if (!answer.ok()) return failed("load: shader", answer.error());
    plugin_api::ShaderContext context;
    context.image_assets = plugin_api::image_asset_names(manifest.assets);
    for (const auto& d : manifest.declarations)
      if (d.kind == ParamKind::picture) context.picture_params.push_back(d.key);
    context.mesh_assets = plugin_api::mesh_asset_names(manifest.assets);
    auto built = plugin_api::build_shader_module(*answer, context);
    if (auto* problems = std::get_if<std::vector<std::string>>(&built)) {
      std::string joined;
      for (const auto& p : *problems) joined += (joined.empty() ? "" : "; ") + p;
      return failed("load", PluginError::other(joined));
    }
    layer->program_ = std::get<plugin_api::ShaderModule>(std::move(built));
    layer->uniform_values_.assign(std::max<size_t>(1, layer->program_->uniform_size / 4), 0.0f);
    layer->assets_ = manifest.assets;
    layer->gpu_ = std::make_unique<Gpu>();
  } else if (!exports.count("draw")) {
    return failed("load", PluginError::other("the plugin exports no draw"));
  }
  layer->id_ = std::string(reference);
  layer->plugin_ = plugin;
  layer->provider_ = provider;
  layer->animated_ = item.animated;
  layer->loop_secs_ = item.loop.value_or(0);
  layer->still_at_ = item.at.value_or(0);
  layer->pointer_secs_ = item.pointer.value_or(-1);
  layer->instance_ = std::move(*instance);
  layer->params_ = manifest.declarations;
  for (const auto& d : layer->params_)
    if (d.kind == ParamKind::picture) layer->picture_keys_.push_back(d.key);
  layer->notes_ = std::move(notes);
  return layer;
}

FramingPluginLayer::~FramingPluginLayer() = default;

void FramingPluginLayer::note(std::string_view text) {
  log::warn(kLog, "framing: the layer {} noted: {}", id_, text);
  notes_->add(PluginNote::make(plugin_, provider_, "render", std::string(text)));
}

void FramingPluginLayer::fault(std::string_view place, std::string_view stage,
                               const PluginError& error) {
  broken_ = true;
  log::warn(kLog, "framing: the layer {} faulted at {}: {}", id_, place, error.display());
  notes_->add(PluginNote::fault(plugin_, provider_, std::string(place), std::string(stage), error));
}

FrameGeometry FramingPluginLayer::geometry(const json::Value& values, double radius) {
  FrameGeometry fallback;
  fallback.corners = {radius, radius, radius, radius};
  fallback.outer = fallback.corners;
  if (broken_) return fallback;
  json::Value input = json::Value::object();
  input["params"] = resolve_layer_params(values, params_);
  input["radius"] = num(radius);
  const std::string text = json::write(input);
  std::optional<json::Value> answer;
  if (auto it = answered_.find("geometry"); it != answered_.end() && it->second.first == text) {
    answer = it->second.second;
  } else {
    auto asked = instance_->ask("geometry", input);
    if (asked.ok()) {
      answered_["geometry"] = {text, *asked};
      answer = *asked;
    } else {
      fault("geometry", "ask", asked.error());
    }
  }
  if (!answer || !answer->is_object()) return fallback;
  FrameGeometry g;
  if (auto it = answer->find("insets"); it != answer->end()) {
    if (it->is_number()) {
      const double v = clamp_finite(it->get<double>(), 0, 512);
      g.insets = {v, v, v, v};
    } else if (it->is_object()) {
      static constexpr std::string_view kSides[] = {"top", "right", "bottom", "left"};
      for (size_t i = 0; i < 4; ++i) {
        auto side = it->find(kSides[i]);
        if (side != it->end() && side->is_number())
          g.insets[i] = clamp_finite(side->get<double>(), 0, 512);
      }
    }
  }
  const double r = std::isfinite(radius) ? std::clamp(radius, 0.0, 4096.0) : 0;
  g.corners = read_corners(*answer, "corners", r);
  const double m = std::max({g.insets[0], g.insets[1], g.insets[2], g.insets[3]});
  const double outer = std::isfinite(radius) ? std::clamp(radius + m, 0.0, 4096.0) : 0;
  g.outer = read_corners(*answer, "outer", outer);
  return g;
}

double FramingPluginLayer::layer_time(const std::optional<FrameMoment>& moment) const {
  if (!animated_) return 0;
  const double base = moment && moment->t ? *moment->t : still_at_;
  if (loop_secs_ > 0) {
    double t = std::fmod(base, loop_secs_);
    if (t < 0) t += loop_secs_;
    return t;
  }
  return base;
}

void FramingPluginLayer::paint_frame(canvas::Canvas2d& canvas, const FrameContext& c,
                                     FramePass pass) {
  json::Value scene = json::Value::object();
  scene["params"] = resolve_layer_params(c.values, params_);
  json::Value picture = json::Value::object();
  picture["x"] = num(c.content_x - c.x);
  picture["y"] = num(c.content_y - c.y);
  picture["width"] = num(c.content_width);
  picture["height"] = num(c.content_height);
  scene["picture"] = std::move(picture);
  json::Value geometry = json::Value::object();
  json::Value insets = json::Value::object();
  insets["top"] = num(c.insets[0]);
  insets["right"] = num(c.insets[1]);
  insets["bottom"] = num(c.insets[2]);
  insets["left"] = num(c.insets[3]);
  geometry["insets"] = std::move(insets);
  geometry["corners"] = array_of(c.inner_radii);
  geometry["outer"] = array_of(c.outer_radii);
  scene["geometry"] = std::move(geometry);
  const auto [background, foreground] = chrome_tone_colours(c);
  scene["background"] = background;
  scene["foreground"] = foreground;
  if (auto pointer = pointer_input(c.moment, pointer_secs_, c.x, c.y))
    scene["pointer"] = std::move(*pointer);
  const FrameInput values{json::Value(), layer_time(c.moment), kFrameStep, c.width, c.height,
                          c.scale};
  draw(canvas, std::move(scene), values, c.pictures, pass, c.x, c.y);
}

void FramingPluginLayer::paint_ground(canvas::Canvas2d& canvas, const GroundContext& c) {
  json::Value scene = json::Value::object();
  scene["params"] = resolve_layer_params(c.values, params_);
  json::Value picture = json::Value::object();
  picture["x"] = 0;
  picture["y"] = 0;
  picture["width"] = num(c.width);
  picture["height"] = num(c.height);
  scene["picture"] = std::move(picture);
  if (auto pointer = pointer_input(c.moment, pointer_secs_, c.x, c.y))
    scene["pointer"] = std::move(*pointer);
  const FrameInput values{json::Value(), layer_time(c.moment), kFrameStep, c.width, c.height,
                          c.scale};
  draw(canvas, std::move(scene), values, c.pictures, FramePass::draw, c.x, c.y);
}

void FramingPluginLayer::draw(
    canvas::Canvas2d& canvas, json::Value scene, const FrameInput& values,
    const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures, FramePass pass,
    double box_x, double box_y) {
  if (broken_) return;
  const std::string_view entry = pass == FramePass::draw ? "draw" : "drawFront";
  if (program_) {
    if (pass == FramePass::draw) draw_program(canvas, scene, values, pictures, box_x, box_y);
    return;
  }
  if (!instance_->exports().count(std::string(entry))) return;
  Completed completed = complete_scene(scene, pictures);
  std::vector<canvas::Image> frame_pictures = std::move(completed.pictures);
  instance_->set_frame_pictures(std::move(frame_pictures));
  FrameInput input = values;
  input.scene = std::move(scene);
  canvas.save();
  canvas.translate(box_x, box_y);
  auto ran = instance_->render_onto_canvas(canvas, input, entry);
  canvas.restore();
  for (const auto& text : instance_->notes()) note(text);
  if (!ran.ok()) fault(entry, "render", ran.error());
}

FramingPluginLayer::Completed FramingPluginLayer::complete_scene(
    json::Value& scene,
    const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures) const {
  Completed out;
  if (!picture_keys_.empty()) {
    json::Value params = scene.contains("params") && scene["params"].is_object()
                             ? scene["params"]
                             : json::Value::object();
    for (const auto& key : picture_keys_) {
      json::Value entry_value = json::Value::object();
      entry_value["width"] = 0;
      entry_value["height"] = 0;
      entry_value["__h"] = 0;
      char found_mark = '0';
      auto it = params.find(key);
      auto picture = it != params.end() ? plugin_api::read_picture_value(*it) : std::nullopt;
      if (picture && pictures) {
        auto found = pictures->find({picture->path, picture->version});
        if (found != pictures->end()) {
          out.pictures.push_back(found->second);
          entry_value["width"] = found->second.width();
          entry_value["height"] = found->second.height();
          entry_value["__h"] = plugin_api::kFrameImageBase + (out.pictures.size() - 1);
          out.by_key[key] = {picture->path + "@" + picture->version, found->second};
          found_mark = '1';
        }
      }
      out.mask += found_mark;
      params[key] = std::move(entry_value);
    }
    scene["params"] = std::move(params);
  }
  scene["assets"] = asset_refs_;
  scene["meshes"] = mesh_refs_;
  return out;
}

namespace {

std::string shortest_number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The picture's 8-bit RGBA pixels, not premultiplied, rows packed.
std::vector<uint8_t> rgba_of(const canvas::Image& picture) {
  auto c = canvas::Canvas2d::new_raster_canvas_rgba(picture.width(), picture.height());
  c.set_global_composite_operation("copy");
  c.draw_image(picture, 0, 0, picture.width(), picture.height(), 0, 0, picture.width(),
               picture.height());
  return c.read_rgba();
}

void draw_baked(canvas::Canvas2d& canvas, const canvas::Image& picture, double x, double y,
                double w, double h) {
  canvas.save();
  canvas.translate(x, y);
  canvas.draw_image(picture, 0, 0, w, h, 0, 0, w, h);
  canvas.restore();
}

}  // namespace

void FramingPluginLayer::draw_program(
    canvas::Canvas2d& canvas, const json::Value& scene, const FrameInput& values,
    const std::map<std::pair<std::string, std::string>, canvas::Image>* pictures, double box_x,
    double box_y) {
  json::Value completed_scene = scene;
  Completed completed = complete_scene(completed_scene, pictures);
  const std::string key = shortest_number(values.t) + "|" + shortest_number(values.w) + "|" +
                          shortest_number(values.h) + "|" + shortest_number(values.unit) + "|" +
                          json::write(scene) + "|" + completed.mask;
  for (const auto& [baked_key, picture] : baked_) {
    if (baked_key == key) {
      draw_baked(canvas, picture, box_x, box_y, values.w, values.h);
      return;
    }
  }
  const std::shared_ptr<gpu::GpuContext> gpu = gpu::plugin_gpu();
  if (gpu == nullptr) {
    if (!said_no_gpu_) {
      said_no_gpu_ = true;
      note("this is a shader layer and this surface has no GPU, so it drew nothing here");
    }
    return;
  }
  auto pixel_side = [](double v) {
    return uint32_t(std::min(std::max(std::floor(v + 0.5), 1.0), 4294967295.0));
  };
  const uint32_t W = pixel_side(values.w), H = pixel_side(values.h);
  json::Value answer;
  if (!program_->uniforms.empty()) {
    json::Value input = completed_scene;
    input["t"] = num(values.t);
    input["dt"] = num(kFrameStep);
    input["w"] = num(values.w);
    input["h"] = num(values.h);
    input["unit"] = num(values.unit);
    auto asked = instance_->ask("uniforms", input);
    if (!asked.ok()) {
      fault("render: the shader", "ask", asked.error());
      return;
    }
    answer = std::move(*asked);
  }
  if (!compiled_) {
    compiled_ = true;
    const plugin_api::Mesh* mesh = nullptr;
    if (program_->geometry)
      for (const auto& a : assets_)
        if (a.mesh && a.name == program_->geometry->mesh) mesh = &*a.mesh;
    auto built = plugin_api::ShaderPipeline::build(gpu, *program_, mesh);
    if (!built.ok()) {
      fault("render: the shader", "render", PluginError::other(built.error().text()));
      return;
    }
    gpu_->pipeline = std::move(*built);
    gpu_->slots.resize(program_->textures.size());
  }
  if (!gpu_->pipeline) return;
  for (const auto& text :
       plugin_api::pack_shader_uniforms(program_->uniforms, answer, uniform_values_))
    note(text);
  std::vector<WGPUTexture> textures(program_->textures.size(), nullptr);
  for (size_t i = 0; i < program_->textures.size(); ++i) {
    const auto& binding = program_->textures[i];
    if (binding.kind == plugin_api::ShaderTextureKind::asset) {
      if (!gpu_->slots[i]) {
        for (const auto& a : assets_) {
          if (a.name != binding.from || !a.image) continue;
          auto uploaded =
              plugin_api::upload_asset_texture(gpu, a.image->width, a.image->height, a.image->rgba);
          if (uploaded.ok()) gpu_->slots[i] = std::move(*uploaded);
        }
      }
      textures[i] = gpu_->slots[i].get();
    } else if (binding.kind == plugin_api::ShaderTextureKind::param) {
      auto found = completed.by_key.find(binding.from);
      if (found == completed.by_key.end()) continue;
      auto& texture = gpu_->picture_textures[found->second.first];
      if (!texture) {
        const canvas::Image& picture = found->second.second;
        auto uploaded = plugin_api::upload_asset_texture(
            gpu, uint32_t(picture.width()), uint32_t(picture.height()), rgba_of(picture));
        if (uploaded.ok()) texture = std::move(*uploaded);
      }
      textures[i] = texture.get();
    }
  }
  auto rendered = gpu_->pipeline->render_to_pixels(
      W, H, plugin_api::FrameBlock::of(values.t, kFrameStep, values.w, values.h, values.unit),
      uniform_values_, textures);
  if (!rendered.ok()) {
    fault("render: the shader", "render", PluginError::other(rendered.error().text()));
    return;
  }
  auto picture = canvas::image_from_rgba(int32_t(W), int32_t(H), *rendered, true);
  if (!picture) return;
  baked_.emplace_back(key, *picture);
  if (baked_.size() > 4) baked_.erase(baked_.begin());
  draw_baked(canvas, *picture, box_x, box_y, values.w, values.h);
}

}  // namespace orvane::framing
