// The render checks of frames, grounds and surfaces: each item framed by a fixed check
// framing for a 640 x 400 picture, painted headless by the framing engine and the plugin
// runtime, and what the plugin said or threw reported as lines; the loop and slider checks;
// and the proof that every declared asset is a real file inside the plugin that decodes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/framing/layout.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/framing/tree.hpp"
#include "orvane/framing/workspace.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/pixels/image.hpp"
#include "orvane/pixels/png.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/sample.hpp"
#include "orvane/plugin_api/surface.hpp"
#include "orvane/recording/framing_pointer.hpp"
#include "plugin/check.hpp"
#include "plugin/render.hpp"

namespace orvane::cli::plugin {

using plugin_api::PluginNote;

namespace {

std::string text_of(const json::Value& item, const char* key) {
  const json::Value* v = member(item, key);
  return v && v->is_string() ? v->get<std::string>() : std::string();
}

int32_t clamp_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= INT_MIN) return INT_MIN;
  if (v >= INT_MAX) return INT_MAX;
  return static_cast<int32_t>(v);
}

constexpr const char* kKindWords[] = {"frame", "ground", "surface"};
constexpr char kNoGpuSurfaceNote[] =
    "this is a shader layer and this surface has no GPU, so it drew nothing here";

json::Value note_detail(const PluginNote& n, bool with_message) {
  json::Value d = json::Value::object();
  d["count"] = n.count;
  d["phase"] = n.stage;
  if (with_message && n.detail) d["pluginMessage"] = *n.detail;
  return d;
}

}  // namespace

const FixtureEvent kFixtureHand[12] = {
    {"move", 0, 24, 152, {}, {}, {}},
    {"move", 0.3, 26, 150, {}, {}, {}},
    {"down", 0.55, 28, 148, "primary", {"cmd"}, {}},
    {"move", 0.6, 32, 146, {}, {}, {}},
    {"move", 0.7, 56, 138, {}, {}, {}},
    {"move", 0.8, 88, 126, {}, {}, {}},
    {"move", 0.9, 124, 112, {}, {}, {}},
    {"move", 1.0, 160, 98, {}, {}, {}},
    {"scroll", 1.05, 178, 91, {}, {}, -3},
    {"move", 1.1, 196, 84, {}, {}, {}},
    {"scroll", 1.15, 214, 74, {}, {}, -3},
    {"move", 1.2, 232, 64, {}, {}, {}},
};

pointer::PointerHistory fixture_hand_history() {
  pointer::PointerHistory h;
  for (const auto& e : kFixtureHand) {
    pointer::PointerEvent ev;
    ev.kind = e.kind;
    ev.at_secs = e.t;
    ev.x = e.x;
    ev.y = e.y;
    if (e.button) ev.button = std::string(e.button);
    for (const char* m : e.mods) {
      if (m) ev.mods.emplace_back(m);
    }
    if (e.scroll) {
      ev.dx = 0;
      ev.dy = *e.scroll;
    }
    h.push(std::move(ev));
  }
  return h;
}

std::string encode_canvas_png(canvas::Canvas2d&& canvas) {
  const canvas::Image picture = canvas.snapshot();
  const int32_t w = picture.width(), h = picture.height();
  const std::vector<uint8_t> rgba = canvas.read_rgba();
  auto png = pixels::encode_png(rgba, static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  return png.ok() ? png.value() : std::string();
}

std::vector<PluginNote> collect_layer_notes(const CheckLayer& layer) {
  plugin_api::PluginNotes all;
  for (const auto& n : layer.load_notes.entries()) all.add(n);
  std::vector<PluginNote> instance = layer.workspace->notes().entries();
  std::stable_sort(instance.begin(), instance.end(), [](const PluginNote& a, const PluginNote& b) {
    if (a.note != b.note) return !a.note;
    return a.count > b.count;
  });
  for (const auto& n : instance) {
    for (std::uint64_t i = 0; i < n.count; ++i) {
      PluginNote one = n;
      one.count = 1;
      all.add(one);
    }
  }
  if (layer.surface) {
    for (const auto& n : layer.render_notes.entries()) all.add(n);
  }
  return all.entries();
}

CheckFrame render_check_frame(CheckLayer& layer, const json::Value& values) {
  json::Value obj = json::Value::object();
  obj["id"] = layer.id;
  obj["values"] = with_fixture_pictures(layer.options, values);
  json::Value record = json::Value::object();
  json::Value background = json::Value::object();
  if (layer.kind == 1) {
    background["fill"] =
        json::Value{{"kind", "preset"}, {"id", layer.reference}, {"values", obj["values"]}};
  } else {
    background["fill"] = json::Value{{"kind", "none"}};
  }
  background["margin"] = 0.22;
  background["aspect"] = nullptr;
  background["radius"] = 0;
  record["background"] = std::move(background);
  json::Value frame_obj = obj;
  frame_obj["id"] = layer.reference;
  record["frame"] = layer.kind == 0 ? frame_obj : json::Value();
  record["surface"] = layer.kind == 2 ? obj : json::Value();
  record["radius"] = layer.kind == 2 ? 40 : 0;
  record["shadows"] = json::Value::array();
  CheckFrame f;
  f.tree = framing::read_framing_tree(record);
  f.layout = framing::lay_out_framing(f.tree, 640, 400, 1, 1, *layer.workspace);
  return f;
}

canvas::Canvas2d render_surface_check(CheckLayer& layer, const json::Value& values, bool time_given,
                                      double t) {
  CheckFrame f = render_check_frame(layer, values);
  const framing::FramingLayout& layout = f.layout;
  const double span = framing::pointer_history_span(f.tree, *layer.workspace);
  std::optional<framing::FrameMoment> moment;
  if (time_given || span >= 0) {
    framing::FrameMoment m;
    if (time_given) m.t = t;
    if (span >= 0) {
      const pointer::PointerHistory history = fixture_hand_history();
      const double sx = layout.picture_width / 320.0, sy = layout.picture_height / 180.0;
      const double px = layout.picture_x, py = layout.picture_y;
      recording::FramingPointerInput input{
          std::make_pair(232.0, 64.0),
          history,
          [=](double x, double y) { return std::make_pair(px + x * sx, py + y * sy); },
          1.2,
          span,
          recording::FramingRect{px, py, layout.picture_width, layout.picture_height}};
      m.pointer = recording::framing_pointer_value(input);
    }
    moment = std::move(m);
  }

  std::optional<canvas::Image> surface_image;
  if (layer.surface && !layout.levels.empty()) {
    const framing::FramingLevel& inner = layout.levels[0];
    const uint32_t w = framing::saturate_u32(inner.content_width);
    const uint32_t h = framing::saturate_u32(inner.content_height);
    const json::Value params = with_fixture_pictures(layer.options, values);
    double st = 0;
    if (layer.animated) {
      st = time_given ? t : layer.at;
      if (layer.loop > 0) {
        st = std::fmod(st, layer.loop);
        if (st < 0) st += layer.loop;
      }
    }
    auto note = [&](const std::string& text) {
      layer.render_notes.add(PluginNote::make(layer.note_key, layer.note_label, "render", text));
    };
    plugin_api::SurfaceRequest req;
    req.params = params;
    req.t = st;
    req.dt = 1.0 / 60;
    req.w = w;
    req.h = h;
    req.unit = 1;
    plugin_api::SurfaceAnswer answer = layer.surface->ask(req);
    if (answer.kind == plugin_api::SurfaceAnswer::Kind::error) {
      layer.render_notes.add(PluginNote::fault(layer.note_key, layer.note_label,
                                               "render: the shader", "ask",
                                               plugin_api::PluginError::other(answer.error)));
    } else if (w > 0 && h > 0) {
      const std::size_t bytes = std::size_t(w) * h * 4;
      auto pic = canvas::Canvas2d::new_raster_canvas_bgra(int32_t(w), int32_t(h));
      if (layer.surface->reads(plugin_api::SurfaceSource::picture)) {
        plugin_api::paint_sample_picture(pic, 0, 0, w, h);
      }
      std::vector<uint8_t> buf(bytes);
      pic.read_rgba_premul_into(buf);
      (void)layer.surface->feed_picture(w, h, buf, std::size_t(w) * 4, false);
      if (layer.surface->reads(plugin_api::SurfaceSource::annotations)) {
        auto marks = canvas::Canvas2d::new_raster_canvas_bgra(int32_t(w), int32_t(h));
        plugin_api::paint_sample_pointer(marks, 0, 0, w, h);
        std::vector<uint8_t> mbuf(bytes);
        marks.read_rgba_premul_into(mbuf);
        (void)layer.surface->feed_annotations(w, h, mbuf, std::size_t(w) * 4);
      } else {
        layer.surface->clear_annotations();
      }
      if (layer.surface->reads(plugin_api::SurfaceSource::backdrop)) {
        auto back = canvas::Canvas2d::new_raster_canvas_bgra(int32_t(w), int32_t(h));
        back.translate(-inner.content_x, -inner.content_y);
        framing::FramingPaint paint{&f.tree, &layer.pictures, layer.workspace.get(), moment};
        framing::paint_framing_back(back, inner, paint);
        std::vector<uint8_t> bbuf(bytes);
        back.read_rgba_premul_into(bbuf);
        layer.surface->feed_backdrop(w, h, bbuf);
      }
      std::vector<uint8_t> out(bytes);
      auto rendered = layer.surface->render_frame(
          out.data(), out.size(), std::size_t(w) * 4,
          answer.kind == plugin_api::SurfaceAnswer::Kind::uniforms ? answer.uniforms
                                                                   : json::Value(),
          plugin_api::SurfaceFrame{st, 1.0 / 60, w, h, 1});
      if (!rendered.ok()) {
        layer.render_notes.add(
            PluginNote::fault(layer.note_key, layer.note_label, "render: the shader", "render",
                              plugin_api::PluginError::other(rendered.error_text())));
      } else {
        for (const auto& m : rendered.value()) note(m);
        surface_image = canvas::image_from_rgba(int32_t(w), int32_t(h), out, true);
      }
    }
  }

  framing::FramingPaint paint{&f.tree, &layer.pictures, layer.workspace.get(), moment};
  auto result = canvas::Canvas2d::new_raster_canvas_bgra(1, 1);
  std::optional<canvas::Image> previous;
  for (std::size_t li = 0; li < layout.levels.size(); ++li) {
    const framing::FramingLevel& level = layout.levels[li];
    auto outer =
        canvas::Canvas2d::new_raster_canvas_bgra(clamp_i32(level.width), clamp_i32(level.height));
    framing::paint_framing_back(outer, level, paint);
    const int32_t cw = clamp_i32(level.content_width), ch = clamp_i32(level.content_height);
    auto pic = canvas::Canvas2d::new_raster_canvas_bgra(cw, ch);
    if (li == 0) {
      if (surface_image) {
        pic.draw_image(*surface_image, 0, 0, surface_image->width(), surface_image->height(), 0, 0,
                       cw, ch);
      } else {
        plugin_api::paint_sample_picture(pic, 0, 0, cw, ch);
      }
    } else if (previous) {
      pic.draw_image(*previous, 0, 0, previous->width(), previous->height(), 0, 0, cw, ch);
    }
    if (framing::level_needs_corner_mask(level)) {
      auto mask = canvas::Canvas2d::new_raster_canvas_bgra(cw, ch);
      framing::mask_round_corners(mask, level);
      const canvas::Image m = mask.snapshot();
      pic.save();
      pic.set_global_composite_operation("destination-in");
      pic.draw_image(m, 0, 0, m.width(), m.height(), 0, 0, cw, ch);
      pic.restore();
    }
    const canvas::Image p = pic.snapshot();
    const int32_t cx = clamp_i32(level.content_x), cy = clamp_i32(level.content_y);
    outer.draw_image(p, 0, 0, p.width(), p.height(), cx, cy, cw, ch);
    if (li == 0 && layer.kind == 2 && (!layer.surface || !layer.surface->reads_annotations())) {
      plugin_api::paint_sample_pointer(outer, cx, cy, cw, ch);
    }
    framing::paint_framing_front(outer, level, paint);
    previous = outer.snapshot();
    result = std::move(outer);
  }
  return result;
}

namespace {

void report_render_notes(const std::vector<PluginNote>& notes, const std::string& subject,
                         CheckReport& report) {
  for (const auto& n : notes) {
    if (n.note) {
      report.line("warn", subject, n.text, note_detail(n, false));
    } else {
      report.line("error", subject, "threw while painting (" + n.stage + ", " + n.text + ")",
                  note_detail(n, true));
    }
  }
}

double mean_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 255;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    sum += static_cast<std::uint64_t>(std::abs(int(a[i]) - int(b[i])));
  return double(sum) / double(a.size());
}

double r3(double x) {
  return std::round(x * 1000) / 1000;
}

void loop_check(CheckLayer& layer, const json::Value& item, const json::Value& defaults,
                const std::string& subject, CheckReport& report) {
  const json::Value* lv = member(item, "loop");
  const double L = lv && lv->is_number() ? lv->get<double>() : 0;
  const json::Value* animated = member(item, "animated");
  if (!(L > 0) || !animated || !animated->is_boolean() || !animated->get<bool>()) return;
  const std::size_t before = collect_layer_notes(layer).size();
  auto frame = [&](double t) {
    return render_surface_check(layer, defaults, true, t).surface_pixels();
  };
  const auto f0 = frame(0), f1 = frame(L * 0.00048828125), f2 = frame(L / 3),
             f3 = frame(L - L / 2048);
  if (collect_layer_notes(layer).size() > before) return;
  const double travel = mean_difference(f0, f1), far = mean_difference(f0, f2),
               seam = mean_difference(f3, f0);
  json::Value d = json::Value::object();
  d["loop"] = L;
  d["seam"] = r3(seam);
  d["travel"] = r3(travel);
  d["far"] = r3(far);
  if (far - travel < 0.05) {
    report.line("warn", subject, far >= 0.05 ? loop_message_too_little(L) : loop_message_still(L),
                d);
    return;
  }
  const double score = (seam - travel) / (far - travel);
  d["score"] = r3(score);
  if (score <= 0.5) {
    report.line("ok", subject, loop_message_closes(L), d);
  } else {
    report.line("error", subject, loop_message_jumps(L), d);
  }
}

void extremes_check(CheckLayer& layer, const json::Value& item, const std::string& subject,
                    CheckReport& report) {
  const json::Value* params = member(item, "params");
  if (!params || !params->is_array() || params->empty()) return;
  std::set<std::string> seen;
  for (int side = 0; side < 2; ++side) {
    const char* name = side == 0 ? "min" : "max";
    for (const auto& n : collect_layer_notes(layer)) seen.insert(note_key(n));
    json::Value values = json::Value::object();
    for (const auto& e : *params) {
      const json::Value* key = member(e, "key");
      if (!key || !key->is_string()) continue;
      const std::string kind = text_of(e, "kind");
      auto get = [&](const char* k) {
        const json::Value* v = member(e, k);
        return v ? *v : json::Value();
      };
      json::Value v;
      if (kind == "fraction") {
        v = side;
      } else if (kind == "length") {
        v = get(side == 0 ? "min" : "max");
      } else if (kind == "toggle") {
        v = side == 1;
      } else if (kind == "choice") {
        const json::Value* opts = member(e, "options");
        if (opts && opts->is_array() && !opts->empty()) {
          const json::Value& o = side == 0 ? opts->front() : opts->back();
          const json::Value* ov = member(o, "value");
          v = ov ? *ov : json::Value();
        } else {
          v = get("value");
        }
      } else {
        v = get("value");
      }
      values[key->get<std::string>()] = std::move(v);
    }
    (void)render_surface_check(layer, values, false, 0);
    const auto fresh = drop_seen_notes(collect_layer_notes(layer), seen);
    for (const auto& n : fresh) {
      json::Value d = json::Value::object();
      d["end"] = name;
      d["phase"] = n.stage;
      d["count"] = n.count;
      if (n.detail) d["pluginMessage"] = *n.detail;
      report.line(n.note ? "warn" : "error", subject,
                  std::string("with every slider at its ") + name + ": " + n.text, d);
    }
    if (fresh.empty()) {
      report.line("ok", subject, std::string("painted with every slider at its ") + name,
                  json::Value{{"end", name}});
    }
  }
}

}  // namespace

void check_layers(const fs::path& plugin_folder, const CheckedManifest& manifest,
                  const json::Value& item, int kind, const std::optional<fs::path>& frames_dir,
                  bool loop, bool extremes, CheckReport& report) {
  const std::string item_id = text_of(item, "id");
  const std::string subject = manifest.id + "/" + item_id;
  const std::string label = text_of(item, "label");
  if (!check_item_file(plugin_folder, item, subject, report)) return;

  CheckLayer layer;
  layer.kind = kind;
  layer.id = item_id;
  layer.reference = subject;
  layer.options = item;
  layer.note_key = manifest.id;
  layer.note_label = "surfaces/" + item_id;
  const fs::path folder = plugin_folder;
  layer.workspace = framing::FramingWorkspace::with_source(
      [folder](framing::LayerKind k,
               std::string_view reference) -> std::optional<plugin_api::ProvidedItem> {
        const std::size_t slash = reference.find('/');
        if (slash == std::string_view::npos) return std::nullopt;
        return plugin_api::read_provided_items(
            folder, k == framing::LayerKind::frames ? "frames" : "grounds",
            reference.substr(slash + 1));
      });
  {
    auto fixture = canvas::Canvas2d::new_raster_canvas_bgra(320, 200);
    fixture.create_gradient(1, canvas::GradientKind::linear, std::vector<double>{0, 0, 320, 200});
    fixture.add_color_stop(1, 0, "#f4a261");
    fixture.add_color_stop(1, 1, "#264653");
    fixture.set_fill_style_gradient(1);
    fixture.fill_rect(0, 0, 320, 200);
    fixture.set_fill_style("#e9c46a");
    fixture.begin_path();
    fixture.arc(230, 70, 44, 0, 2 * M_PI);
    fixture.fill();
    fixture.set_fill_style("#2a9d8f");
    fixture.fill_rect(40, 120, 160, 50);
    layer.pictures.plugin[{"fixture", "1"}] = fixture.snapshot();
  }
  const json::Value defaults = param_defaults(item);
  if (const json::Value* v = member(item, "animated"); v && v->is_boolean())
    layer.animated = v->get<bool>();
  if (const json::Value* v = member(item, "loop"); v && v->is_number())
    layer.loop = v->get<double>();
  if (const json::Value* v = member(item, "at"); v && v->is_number()) layer.at = v->get<double>();

  bool loaded = false;
  if (kind == 0) {
    loaded = layer.workspace->frame_layer(subject) != nullptr;
  } else if (kind == 1) {
    loaded = layer.workspace->ground_layer(subject) != nullptr;
  } else if (auto provided = plugin_api::read_plugin_surfaces(plugin_folder, item_id)) {
    if (gpu::plugin_gpu() == nullptr) {
      layer.load_notes.add(
          PluginNote::make(layer.note_key, layer.note_label, "render", kNoGpuSurfaceNote));
      loaded = true;
    } else {
      plugin_api::SurfaceDescription description{*provided};
      auto surface = plugin_api::spawn_plugin_surface(std::move(description),
                                                      with_fixture_pictures(item, defaults));
      if (surface.ok()) {
        layer.surface = std::move(surface.value());
        loaded = true;
      } else {
        layer.load_notes.add(
            PluginNote::fault(layer.note_key, layer.note_label, "load", "load",
                              plugin_api::PluginError::other(surface.error_text())));
      }
    }
  }
  if (!loaded) {
    bool any = false;
    for (const auto& n : collect_layer_notes(layer)) {
      if (n.note) continue;
      any = true;
      json::Value d = json::Value::object();
      d["phase"] = n.stage;
      if (n.detail) d["pluginMessage"] = *n.detail;
      report.line("error", subject, "didn't load: " + n.text, d);
    }
    if (!any) report.line("error", subject, "didn't load and raised no error");
    return;
  }

  const CheckFrame laid = render_check_frame(layer, defaults);
  const double W = laid.layout.width, H = laid.layout.height;
  if (kind == 0) {
    std::array<double, 4> insets{0, 0, 0, 0}, corners{0, 0, 0, 0}, outer{0, 0, 0, 0};
    const auto path = laid.tree.picture_path();
    bool found = false;
    for (const auto& level : laid.layout.levels) {
      for (const auto& box : level.boxes) {
        if (found || box.path_index >= path.size()) continue;
        const framing::FramingNode* node = path[box.path_index];
        if (node->kind != framing::NodeKind::frame) continue;
        found = true;
        insets = box.insets;
        corners = box.inner_radii;
        outer = box.outer_radii;
      }
    }
    json::Value g = json::Value::object();
    g["artifact"] = json::Value{{"width", W}, {"height", H}};
    g["picture"] = json::Value{{"x", laid.layout.picture_x},
                               {"y", laid.layout.picture_y},
                               {"width", laid.layout.picture_width},
                               {"height", laid.layout.picture_height}};
    g["insets"] = json::Value{
        {"top", insets[0]}, {"right", insets[1]}, {"bottom", insets[2]}, {"left", insets[3]}};
    g["corners"] = json::Value(corners);
    g["outer"] = json::Value(outer);
    g["params"] = defaults;
    report.line("ok", subject, label + " declared its geometry", g);
    if (W < 640 || H < 400)
      report.line("error", subject, "the artifact came out smaller than the picture");
  }
  if (layer.surface) {
    json::Value reads = json::Value::array();
    const std::pair<plugin_api::SurfaceSource, const char*> names[] = {
        {plugin_api::SurfaceSource::picture, "picture"},
        {plugin_api::SurfaceSource::annotations, "annotations"},
        {plugin_api::SurfaceSource::backdrop, "backdrop"}};
    for (const auto& [src, name] : names) {
      if (layer.surface->reads(src)) reads.push_back(name);
    }
    report.line(
        "ok", subject, label + " declared what it samples",
        json::Value{{"reads", reads}, {"ownsTheMarks", layer.surface->reads_annotations()}});
  }

  canvas::Canvas2d fixture_frame = render_surface_check(layer, defaults, false, 0);
  const auto notes = collect_layer_notes(layer);
  report_render_notes(notes, subject, report);
  if (notes.empty()) {
    json::Value d = json::Value::object();
    if (kind == 1) d["artifact"] = json::Value{{"width", W}, {"height", H}};
    const plugin_api::ShaderModule* module = nullptr;
    if (layer.surface) {
      module = &layer.surface->module();
    } else if (kind == 0) {
      if (auto* l = layer.workspace->frame_layer(subject)) module = l->shader_module();
    } else if (kind == 1) {
      if (auto* l = layer.workspace->ground_layer(subject)) module = l->shader_module();
    }
    if (module) {
      d["backend"] = "webgpu";
      std::vector<Uniform> us;
      for (const auto& u : module->uniforms) us.push_back({u.name, u.type, u.slot});
      json::Value list = json::Value::array();
      uniforms_to_json(us, list);
      d["uniforms"] = std::move(list);
      if (module->geometry) {
        d["geometry"] = json::Value{{"mesh", module->geometry->mesh},
                                    {"instances", module->geometry->instances},
                                    {"cull", module->geometry->cull}};
      }
    }
    report.line("ok", subject, label + " painted the fixture", d);
  }
  if (frames_dir) {
    write_frame_file(frames_dir, manifest.id + "-" + kKindWords[kind] + "-" + item_id + ".png",
                     encode_canvas_png(std::move(fixture_frame)), subject, report);
  }
  if (loop) loop_check(layer, item, defaults, subject, report);
  if (extremes) extremes_check(layer, item, subject, report);
}

// ---- Assets --------------------------------------------------------------------------------

namespace {

// Opens `relative` (no "." or "..", no links on the way) below the folder `dir_fd` without
// following any link; -1 with errno set when that fails.
int open_beneath(int dir_fd, const fs::path& relative) {
  int fd = ::dup(dir_fd);
  if (fd < 0) return -1;
  std::vector<std::string> parts;
  for (const auto& p : relative) parts.push_back(p.string());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (last ? O_NONBLOCK : O_DIRECTORY);
    const int next = ::openat(fd, parts[i].c_str(), flags);
    const int e = errno;
    ::close(fd);
    if (next < 0) {
      errno = e;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

void check_framing_kinds(const fs::path& plugin_folder, const CheckedManifest& manifest,
                         const std::optional<fs::path>& frames_dir, bool loop, bool extremes,
                         CheckReport& report) {
  const char* kinds[] = {"frames", "grounds", "surfaces"};
  bool any = false;
  for (const char* k : kinds) {
    const auto* items = manifest.items(k);
    any = any || (items && !items->empty());
  }
  if (!any) return;

  if (!manifest.assets.empty()) {
    char* real = ::realpath(plugin_folder.c_str(), nullptr);
    if (!real) {
      report.line("error", "manifest",
                  manifest.id + ": its folder could not be read, so it has no assets");
    } else {
      const fs::path root(real);
      std::free(real);
      const int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      std::vector<std::pair<std::string, json::Value>> kept;
      for (const auto& asset : manifest.assets) {
        const std::string P = manifest.id + ": asset " + asset.name;
        const std::string& F = asset.file;
        auto fail = [&](const std::string& what) {
          report.line("error", "manifest", P + ": " + F + " " + what);
        };
        char* r = ::realpath((plugin_folder / F).c_str(), nullptr);
        if (!r) {
          fail("is not there");
          continue;
        }
        const fs::path resolved(r);
        std::free(r);
        const fs::path rel = resolved.lexically_relative(root);
        if (rel.empty() || rel == "." || *rel.begin() == "..") {
          fail("is outside the plugin");
          continue;
        }
        struct stat lst {};
        if (::lstat((plugin_folder / F).c_str(), &lst) != 0 || S_ISLNK(lst.st_mode) ||
            root_fd < 0) {
          fail("is not a file");
          continue;
        }
        const int fd = open_beneath(root_fd, rel);
        struct stat st {};
        if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
          if (fd >= 0) ::close(fd);
          fail("is not a file");
          continue;
        }
        if (static_cast<std::uint64_t>(st.st_size) > plugin_api::kMaxAssetBytes) {
          ::close(fd);
          fail("is larger than 16777216 bytes");
          continue;
        }
        const std::string bytes =
            base::read_fd_up_to(fd, plugin_api::kMaxAssetBytes).value_or(std::string());
        ::close(fd);
        const std::span<const std::uint8_t> span(
            reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (asset.kind == "mesh") {
          auto mesh = plugin_api::read_glb_mesh(span);
          if (auto* e = std::get_if<std::string>(&mesh)) {
            fail("did not decode: Error: " + *e);
            continue;
          }
          const auto& m = std::get<plugin_api::Mesh>(mesh);
          json::Value d = json::Value::object();
          d["vertices"] = m.vertex_count;
          d["triangles"] = m.triangle_count;
          d["bounds"] = json::Value{
              {"min", json::Value{double(m.min[0]), double(m.min[1]), double(m.min[2])}},
              {"max", json::Value{double(m.max[0]), double(m.max[1]), double(m.max[2])}}};
          kept.emplace_back(asset.name, std::move(d));
        } else {
          auto image = pixels::decode_image(span);
          if (!image.ok()) {
            fail("did not decode: Error: " + image.error_text());
            continue;
          }
          kept.emplace_back(asset.name, json::Value{{"width", image.value().width},
                                                    {"height", image.value().height}});
        }
      }
      if (root_fd >= 0) ::close(root_fd);
      for (auto& [name, d] : kept) report.line("ok", "manifest", "asset " + name + " decoded", d);
    }
  }

  for (int k = 0; k < 3; ++k) {
    const auto* items = manifest.items(kinds[k]);
    if (!items) continue;
    for (const auto& item : *items)
      check_layers(plugin_folder, manifest, item, k, frames_dir, loop, extremes, report);
  }
}

}  // namespace orvane::cli::plugin
