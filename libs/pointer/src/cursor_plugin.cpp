#include "orvane/pointer/cursor_plugin.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <numbers>

#include "orvane/base/log.hpp"
#include "orvane/gpu/context.hpp"
#include "orvane/plugin_api/mesh.hpp"
#include "orvane/plugin_api/shader_render.hpp"

namespace orvane::pointer {
namespace {

namespace api = orvane::plugin_api;
constexpr double kDt = 1.0 / 60.0;
constexpr std::string_view kRenderShader = "render: the shader";

// Every cursor's notes in this process, with what its files were when it last loaded.
struct NoteBoard {
  struct Entry {
    std::size_t files = 0;
    api::PluginNotes notes;
  };
  std::mutex mu;
  std::map<std::string, Entry, std::less<>> by_key;
};

NoteBoard& note_board() {
  static NoteBoard* board = new NoteBoard();  // lives to the end
  return *board;
}

void board_add(std::string_view key, api::PluginNote note) {
  NoteBoard& board = note_board();
  std::lock_guard lock(board.mu);
  auto it = board.by_key.find(key);
  if (it == board.by_key.end()) it = board.by_key.emplace(std::string(key), NoteBoard::Entry{}).first;
  it->second.notes.add(std::move(note));
}

// A cursor loads from `files` (a hash of its script texts): notes of other files are
// forgotten.
void board_loading(std::string_view key, std::size_t files) {
  NoteBoard& board = note_board();
  std::lock_guard lock(board.mu);
  auto it = board.by_key.find(key);
  if (it == board.by_key.end()) {
    board.by_key.emplace(std::string(key), NoteBoard::Entry{files, {}});
  } else if (it->second.files != files) {
    it->second = NoteBoard::Entry{files, {}};
  }
}

std::size_t files_hash(const api::PluginManifest& m) {
  std::string all = m.file + '\0' + m.source;
  for (const auto& [name, text] : m.sources) all += '\0' + name + '\0' + text;
  return std::hash<std::string>{}(all);
}

bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::optional<double> number_member(const json::Value& v, const char* key) {
  if (!v.is_object()) return std::nullopt;
  auto it = v.find(key);
  if (it == v.end() || !it->is_number()) return std::nullopt;
  const double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

CursorBox declared_box(const CursorEntry& e, double unit) {
  return {e.x * unit, e.y * unit, e.w * unit, e.h * unit};
}

// An event position in target pixels from the hotspot, in the cursor's own frame.
std::pair<double, double> offset_of(const PointerFrame& f, double ex, double ey, double angle) {
  const double dx = (ex - f.origin.x) * f.scale.x, dy = (ey - f.origin.y) * f.scale.y;
  if (angle == 0) return {dx, dy};
  const double c = std::cos(angle), s = std::sin(angle);
  return {c * dx + s * dy, c * dy - s * dx};
}

json::Value scene_params(const CursorPlugin& cursor) {
  const auto& m = cursor.entry.manifest;
  json::Value params = json::Value::object();
  for (const auto& d : m.declarations) {
    auto it = m.defaults.find(d.key);
    params[d.key] = it != m.defaults.end() ? it->second : d.value;
  }
  for (const auto& [k, v] : m.defaults) {
    if (!params.contains(k)) params[k] = v;
  }
  if (cursor.values.is_object()) {
    for (auto it = cursor.values.begin(); it != cursor.values.end(); ++it) {
      if (params.contains(it.key())) params[it.key()] = it.value();
    }
  }
  for (const auto& p : m.picture_params) params[p] = {{"width", 0}, {"height", 0}, {"__h", 0}};
  return params;
}

json::Value build_scene(const CursorPlugin& cursor, const PointerFrame& f,
                        const std::string& colour, double angle) {
  const auto& e = cursor.entry;
  const double from = f.at_secs - std::max(e.history, 0.0);
  json::Value scene = json::Value::object();
  scene["params"] = scene_params(cursor);
  json::Value assets = json::Value::object();
  json::Value meshes = json::Value::object();
  for (std::size_t i = 0; i < e.manifest.assets.size(); ++i) {
    const auto& a = e.manifest.assets[i];
    if (a.image) {
      assets[a.name] = {{"width", a.image->width}, {"height", a.image->height}, {"__h", i + 1}};
    }
    if (a.mesh) meshes[a.name] = api::mesh_summary(&*a.mesh);
  }
  scene["assets"] = std::move(assets);
  scene["meshes"] = std::move(meshes);
  scene["color"] = colour;
  const auto window = f.history.between(from, f.at_secs);
  json::Value path = json::Value::array();
  const std::size_t skip = window.size() > 256 ? window.size() - 256 : 0;
  for (std::size_t i = skip; i < window.size(); ++i) {
    const auto& ev = window[i];
    auto [x, y] = offset_of(f, ev.x, ev.y, angle);
    path.push_back({{"x", x}, {"y", y}, {"age", f.at_secs - ev.at_secs}});
  }
  scene["path"] = std::move(path);
  json::Value presses = json::Value::array();
  for (const Press& p : f.history.presses(from, f.at_secs)) {
    auto [x, y] = offset_of(f, p.x, p.y, angle);
    auto [ux, uy] = offset_of(f, p.up_x, p.up_y, angle);
    json::Value mods = json::Value::array();
    for (const auto& m : p.mods) mods.push_back(m);
    json::Value o = json::Value::object();
    o["button"] = p.button;
    o["clicks"] = p.clicks;
    o["mods"] = std::move(mods);
    o["x"] = x;
    o["y"] = y;
    o["age"] = f.at_secs - p.at;
    o["held"] = p.until ? json::Value(*p.until - p.at) : json::Value(nullptr);
    o["upX"] = ux;
    o["upY"] = uy;
    presses.push_back(std::move(o));
  }
  scene["presses"] = std::move(presses);
  json::Value scroll = json::Value::array();
  const double c = std::cos(angle), s = std::sin(angle);
  for (const auto& ev : window) {
    if (ev.kind != "scroll") continue;
    double dx = ev.dx.value_or(0), dy = ev.dy.value_or(0);
    if (angle != 0) {
      const double rx = c * dx + s * dy, ry = c * dy - s * dx;
      dx = rx;
      dy = ry;
    }
    scroll.push_back({{"dx", dx}, {"dy", dy}, {"age", f.at_secs - ev.at_secs}});
  }
  scene["scroll"] = std::move(scroll);
  return scene;
}

struct FrameFailure {
  std::string what;
  std::string stage;
  api::PluginError error;
};

std::optional<FrameFailure> shader_failure(std::string stage, std::string text) {
  return FrameFailure{std::string(kRenderShader), std::move(stage),
                      api::PluginError::other(std::move(text))};
}

std::optional<FrameFailure> draw_shader_frame(CursorPlugin& cursor, canvas::Canvas2d& canvas,
                                              const PointerFrame& f, const json::Value& scene,
                                              const CursorBox& box, double angle) {
  auto gpu = gpu::plugin_gpu();
  if (!gpu) return shader_failure("render", kNoGpuForCursor);
  auto& st = *cursor.shader;
  const auto& assets = cursor.entry.manifest.assets;
  if (cursor.shader_tried && !st.pipeline) return shader_failure("render", kShaderNotCompiledAgain);
  if (!cursor.shader_tried) {
    cursor.shader_tried = true;
    const api::Mesh* mesh = nullptr;
    if (st.module.geometry) {
      for (const auto& a : assets) {
        if (a.name != st.module.geometry->mesh) continue;
        if (a.mesh) mesh = &*a.mesh;
        break;
      }
    }
    auto built = api::ShaderPipeline::build(gpu, st.module, mesh);
    if (!built.ok()) return shader_failure("render", built.error().text());
    st.pipeline = std::move(built.value());
    for (std::size_t i = 0; i < st.module.textures.size(); ++i) {
      const auto& t = st.module.textures[i];
      if (t.kind != api::ShaderTextureKind::asset) continue;
      auto a = std::find_if(assets.begin(), assets.end(),
                            [&](const api::PluginAsset& x) { return x.name == t.from; });
      if (a == assets.end() || !a->image) continue;
      auto up = api::upload_asset_texture(gpu, a->image->width, a->image->height, a->image->rgba);
      if (up.ok()) st.textures[i] = std::make_unique<api::OwnedTexture>(std::move(up.value()));
    }
  }
  if (!st.module.uniforms.empty()) {
    json::Value input = scene.is_object() ? scene : json::Value::object();
    input["t"] = f.at_secs;
    input["dt"] = kDt;
    input["w"] = box.w;
    input["h"] = box.h;
    input["unit"] = f.unit;
    auto answer = cursor.instance->ask("uniforms", input);
    if (!answer.ok()) return FrameFailure{std::string(kRenderShader), "ask", answer.error()};
    for (const auto& m : api::pack_shader_uniforms(st.module.uniforms, *answer, st.uniforms))
      cursor.note(m);
  }
  auto side = [](double v) {
    const double r = std::round(v);
    return std::uint32_t(std::clamp(r, 1.0, 4294967295.0));
  };
  const std::uint32_t pw = side(box.w), ph = side(box.h);
  if (pw > kMaxShaderPictureSide || ph > kMaxShaderPictureSide) {
    return shader_failure("render", "the cursor's picture of " + std::to_string(pw) + " x " +
                                        std::to_string(ph) +
                                        " pixels is larger than a shader picture may be (" +
                                        std::to_string(kMaxShaderPictureSide) + " a side)");
  }
  std::vector<WGPUTexture> views;
  views.reserve(st.textures.size());
  for (const auto& t : st.textures) views.push_back(t ? t->get() : nullptr);
  if (st.module.behind) {
    std::array<float, 8> block{};
    if (f.backdrop && f.backdrop->pixels) {
      const auto& b = *f.backdrop;
      if (b.id != st.backdrop_id || !st.backdrop->texture()) {
        (void)st.backdrop->write(gpu, b.width, b.height, *b.pixels, std::size_t(b.width) * 4,
                                 b.bgra, &st.pipeline->memory());
        st.backdrop_id = b.id;
      }
      const double tw = b.width == 0 ? 1 : b.width, th = b.height == 0 ? 1 : b.height;
      const double k = b.scale, c = std::cos(angle), s = std::sin(angle);
      const double ax = f.at.x, ay = f.at.y;
      block = {float(box.w * c * k / tw),
               float(box.w * s * k / th),
               float(-box.h * s * k / tw),
               float(box.h * c * k / th),
               float(((ax + c * box.left - s * box.top) * k + b.origin.x) / tw),
               float(((ay + s * box.left + c * box.top) * k + b.origin.y) / th),
               0,
               0};
      for (std::size_t i = 0; i < st.module.textures.size(); ++i) {
        const auto& t = st.module.textures[i];
        if (t.kind == api::ShaderTextureKind::source && t.from == "backdrop")
          views[i] = st.backdrop->texture();
      }
    }
    const std::size_t at = st.module.behind_offset;
    for (std::size_t i = 0; i < block.size() && at + i < st.uniforms.size(); ++i)
      st.uniforms[at + i] = block[i];
  }
  const auto frame_block = api::FrameBlock::of(f.at_secs, kDt, box.w, box.h, f.unit);
  auto pixels = st.pipeline->render_to_pixels(pw, ph, frame_block, st.uniforms, views);
  if (!pixels.ok()) return shader_failure("render", pixels.error().text());
  auto image = canvas::image_from_rgba(std::int32_t(pw), std::int32_t(ph), pixels.value(), true);
  if (!image) return shader_failure("render", kShaderPixelsNoImage);
  canvas.draw_image(*image, 0, 0, pw, ph, box.left, box.top, box.w, box.h);
  return std::nullopt;
}

}  // namespace

// ---- the cursor ----

CursorPlugin::ShaderState::ShaderState() : backdrop(std::make_unique<api::FeedTexture>()) {}
CursorPlugin::ShaderState::~ShaderState() = default;
CursorPlugin::ShaderState::ShaderState(ShaderState&&) noexcept = default;
CursorPlugin::ShaderState& CursorPlugin::ShaderState::operator=(ShaderState&&) noexcept = default;

CursorPlugin::CursorPlugin(Kind k, CursorEntry e, std::unique_ptr<api::PluginInstance> i)
    : kind(k), entry(std::move(e)), instance(std::move(i)) {}
CursorPlugin::~CursorPlugin() = default;
CursorPlugin::CursorPlugin(CursorPlugin&&) noexcept = default;
CursorPlugin& CursorPlugin::operator=(CursorPlugin&&) noexcept = default;

void CursorPlugin::note(const std::string& text) {
  log::warn(kCursorLog, "{}: {}", key(), text);
  auto [id, label] = cursor_note_names(key());
  auto made = api::PluginNote::make(std::move(id), std::move(label), "render", text);
  board_add(key(), made);
  notes.add(std::move(made));
}

void CursorPlugin::stop(const std::string& what, const std::string& stage, api::PluginError error) {
  log::warn(kCursorLog, "{} stopped drawing: {}", key(), error.display());
  auto [id, label] = cursor_note_names(key());
  auto made = api::PluginNote::fault(std::move(id), std::move(label), what, stage, error);
  board_add(key(), made);
  notes.add(std::move(made));
  fault = std::move(error);
}

std::vector<api::PluginNote> cursor_notes(std::string_view key) {
  NoteBoard& board = note_board();
  std::lock_guard lock(board.mu);
  auto it = board.by_key.find(key);
  if (it == board.by_key.end()) return {};
  return it->second.notes.entries();
}

std::pair<std::string, std::string> cursor_note_names(std::string_view key) {
  const auto slash = key.find('/');
  if (slash == std::string_view::npos) return {"", "cursors/" + std::string(key)};
  return {std::string(key.substr(0, slash)), "cursors/" + std::string(key.substr(slash + 1))};
}

std::variant<CursorPlugin, std::string> load_pointer_plugin(CursorEntry entry) {
  const auto& m = entry.manifest;
  api::PluginSpec spec;
  spec.source = m.source;
  spec.file = m.file;
  spec.sources = m.sources;
  spec.images = api::asset_images(m.assets);
  auto made = api::PluginInstance::instantiate(std::move(spec));
  if (!made.ok()) return made.error().display();
  auto instance = std::move(made.value());
  if (m.webgpu) {
    if (instance->exports().count("shader") == 0) return std::string(kWebgpuWithoutShader);
    auto answer = instance->ask("shader", json::Value(nullptr));
    if (!answer.ok()) return answer.error().display();
    api::ShaderContext context;
    context.image_assets = api::image_asset_names(m.assets);
    context.picture_params = m.picture_params;
    context.mesh_assets = api::mesh_asset_names(m.assets);
    if (entry.backdrop) context.sources = {"backdrop"};
    context.backdrop = entry.backdrop;
    auto built = api::build_shader_module(*answer, context);
    if (auto* messages = std::get_if<std::vector<std::string>>(&built)) {
      std::string joined;
      for (const auto& msg : *messages) joined += (joined.empty() ? "" : "; ") + msg;
      return joined;
    }
    CursorPlugin::ShaderState st;
    st.module = std::move(std::get<api::ShaderModule>(built));
    st.uniforms.assign(std::max<std::size_t>(st.module.uniform_size / 4, 1), 0.0f);
    st.textures.resize(st.module.textures.size());
    CursorPlugin c(CursorPlugin::Kind::shader, std::move(entry), std::move(instance));
    c.shader = std::move(st);
    return c;
  }
  if (instance->exports().count("draw") == 0) return std::string(kShaderWithoutWebgpu);
  return CursorPlugin(CursorPlugin::Kind::draw2d, std::move(entry), std::move(instance));
}

std::vector<CursorPlugin> load_pointer_plugins(std::vector<CursorEntry> entries) {
  std::vector<CursorPlugin> out;
  for (auto& e : entries) {
    const std::string key = e.manifest.key;
    if (std::any_of(out.begin(), out.end(), [&](const CursorPlugin& c) { return c.key() == key; }))
      continue;
    board_loading(key, files_hash(e.manifest));
    auto loaded = load_pointer_plugin(std::move(e));
    if (auto* text = std::get_if<std::string>(&loaded)) {
      log::warn(kCursorSetLog, "{} did not load: {}", key, *text);
      auto [id, label] = cursor_note_names(key);
      board_add(key, api::PluginNote::fault(std::move(id), std::move(label), "load", "load",
                                            api::PluginError::other(*text)));
      continue;
    }
    out.push_back(std::move(std::get<CursorPlugin>(loaded)));
  }
  return out;
}

std::vector<CursorKey> cursor_keys(const std::vector<CursorPlugin>& cursors) {
  std::vector<CursorKey> out;
  out.reserve(cursors.size());
  for (const auto& c : cursors) out.push_back({c.key(), c.stopped()});
  return out;
}

Articulation plugin_articulation(const CursorPlugin& plugin) {
  static const Articulation known = {"press.primary", "press.secondary", "press.middle", "scroll",
                                     "modifier"};
  Articulation out;
  for (const auto& a : plugin.entry.articulated)
    if (known.count(a) != 0) out.insert(a);
  return out;
}

double plugin_mark_clearance(const CursorPlugin& plugin) {
  const auto& e = plugin.entry;
  double far = 0;
  for (double x : {e.x, e.x + e.w})
    for (double y : {e.y, e.y + e.h}) far = std::max(far, std::hypot(x, y));
  const double reach = 2 * far;
  if (!(reach > 0)) return kDefaultMarkClearance;
  return kDefaultMarkClearance * std::max(1.0, reach / 20);
}

// ---- scene and box ----

double heading_angle(const PointerHistory& history, double at_secs, double unit, Point2 scale) {
  if (!(unit > 0)) return 0;
  std::optional<double> angle;
  for (int k = 0; k <= 20; ++k) {
    const double s = at_secs - 0.4 + 0.02 * k;
    const PointerEvent* a = history.last_at(s - 0.16);
    const PointerEvent* b = history.last_at(s);
    if (a == nullptr || b == nullptr) continue;
    const double vx = (b->x - a->x) * scale.x / 0.16, vy = (b->y - a->y) * scale.y / 0.16;
    const double speed = std::hypot(vx, vy) / unit;
    if (std::isnan(speed) || speed <= 260) continue;
    const double dir = std::atan2(vy, vx);
    if (!angle) {
      angle = dir;
      continue;
    }
    constexpr double kTwoPi = 2 * std::numbers::pi;
    double d = std::fmod(dir - *angle, kTwoPi);
    if (d > std::numbers::pi) d -= kTwoPi;
    if (d < -std::numbers::pi) d += kTwoPi;
    *angle += 0.14 * d;
  }
  return angle.value_or(0);
}

std::pair<CursorBox, std::optional<std::string>> check_bounds_answer(const CursorEntry& entry,
                                                                     double unit,
                                                                     const json::Value& answer) {
  const auto x = number_member(answer, "x"), y = number_member(answer, "y"),
             w = number_member(answer, "w"), h = number_member(answer, "h");
  if (!x || !y || !w || !h || !(*w > 0) || !(*h > 0))
    return {declared_box(entry, unit), std::string(kBoundsNotABox)};
  const double left = std::max(*x, -kMaxCursorReach), top = std::max(*y, -kMaxCursorReach);
  const double right = std::min(*x + *w, kMaxCursorReach),
               bottom = std::min(*y + *h, kMaxCursorReach);
  if (right <= left || bottom <= top)
    return {declared_box(entry, unit), std::string(kBoundsTooFar)};
  return {CursorBox{left, top, right - left, bottom - top}, std::nullopt};
}

std::variant<std::pair<json::Value, CursorBox>, api::PluginError> prepare_cursor_scene(
    CursorPlugin& cursor, const PointerFrame& f, const std::string& colour, double angle) {
  if (const auto& c = cursor.scene_cache) {
    if (same_bits(c->at_secs, f.at_secs) && same_bits(c->origin.x, f.origin.x) &&
        same_bits(c->origin.y, f.origin.y) && same_bits(c->unit, f.unit) &&
        same_bits(c->scale.x, f.scale.x) && same_bits(c->scale.y, f.scale.y) &&
        c->colour == colour) {
      return std::pair{c->scene, c->box};
    }
  }
  json::Value scene = build_scene(cursor, f, colour, angle);
  CursorBox box = declared_box(cursor.entry, f.unit);
  if (cursor.instance->exports().count("bounds") != 0) {
    json::Value input = scene;
    input["t"] = f.at_secs;
    input["dt"] = kDt;
    input["w"] = box.w;
    input["h"] = box.h;
    input["unit"] = f.unit;
    input["left"] = box.left;
    input["top"] = box.top;
    auto answer = cursor.instance->ask("bounds", input);
    if (!answer.ok()) return answer.error();
    auto [checked, message] = check_bounds_answer(cursor.entry, f.unit, *answer);
    box = checked;
    if (message && !cursor.bounds_noted) {
      cursor.bounds_noted = true;
      cursor.note(*message);
    }
  }
  scene["left"] = box.left;
  scene["top"] = box.top;
  cursor.scene_cache =
      CursorPlugin::SceneCache{f.at_secs, f.origin, f.unit, f.scale, colour, scene, box};
  return std::pair{std::move(scene), box};
}

std::optional<std::pair<CursorBox, double>> cursor_box(CursorPlugin& cursor,
                                                       const PointerHistory& history, Point2 origin,
                                                       double at_secs, double unit,
                                                       const std::string& colour) {
  if (cursor.stopped()) return std::nullopt;
  const double angle =
      cursor.entry.heading ? heading_angle(history, at_secs, unit, {unit, unit}) : 0.0;
  PointerFrame f(history);
  f.at_secs = at_secs;
  f.at = {0, 0};
  f.origin = origin;
  f.unit = unit;
  f.scale = {unit, unit};
  f.colour = colour;
  auto prepared = prepare_cursor_scene(cursor, f, colour, angle);
  if (auto* e = std::get_if<api::PluginError>(&prepared)) {
    cursor.stop("bounds", "ask", *e);
    return std::nullopt;
  }
  return std::pair{std::get<0>(prepared).second, angle};
}

// ---- one frame ----

void draw_pointer_with_plugin(CursorPlugin& cursor, canvas::Canvas2d& canvas,
                              const PointerFrame& f) {
  if (cursor.stopped()) return;
  const std::string colour(f.colour_or_default());
  const double angle =
      cursor.entry.heading ? heading_angle(f.history, f.at_secs, f.unit, f.scale) : 0.0;
  auto prepared = prepare_cursor_scene(cursor, f, colour, angle);
  if (auto* e = std::get_if<api::PluginError>(&prepared)) {
    cursor.stop("bounds", "ask", *e);
    return;
  }
  auto [scene, box] = std::move(std::get<0>(prepared));
  const bool shader = cursor.kind == CursorPlugin::Kind::shader && cursor.shader;
  if (shader && angle == 0) {
    const double ax = f.at.x, ay = f.at.y;
    const double left = std::max(box.left, -ax), top = std::max(box.top, -ay);
    const double right = std::min(box.left + box.w, canvas.width() - ax);
    const double bottom = std::min(box.top + box.h, canvas.height() - ay);
    if (right <= left || bottom <= top) return;
    box = {left, top, right - left, bottom - top};
  }
  const auto number_is = [&](const char* k, double v) {
    auto it = scene.find(k);
    return it != scene.end() && it->is_number() && it->get<double>() == v;
  };
  if (!number_is("left", box.left) || !number_is("top", box.top)) {
    scene["left"] = box.left;
    scene["top"] = box.top;
  }
  canvas.save();
  canvas.translate(f.at.x, f.at.y);
  if (cursor.entry.heading) canvas.rotate(angle);
  if (f.alpha < 1) canvas.set_global_alpha(f.alpha);
  std::optional<FrameFailure> failure;
  if (shader) {
    failure = draw_shader_frame(cursor, canvas, f, scene, box, angle);
  } else {
    api::FrameInput input;
    input.scene = scene;
    input.t = f.at_secs;
    input.dt = kDt;
    input.w = box.w;
    input.h = box.h;
    input.unit = f.unit;
    auto ran = cursor.instance->render_onto_canvas(canvas, input, "draw");
    if (!ran.ok()) failure = FrameFailure{"draw", "render", ran.error()};
  }
  canvas.restore();
  for (const auto& n : cursor.instance->notes()) cursor.note(n);
  if (failure) cursor.stop(failure->what, failure->stage, std::move(failure->error));
}

}  // namespace orvane::pointer
