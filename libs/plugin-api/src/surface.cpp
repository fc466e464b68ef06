#include "orvane/plugin_api/surface.hpp"

#include <orvane/gpu/lay.hpp>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <thread>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/plugin_api/runtime.hpp"
#include "orvane/plugin_api/shader_render.hpp"

namespace orvane::plugin_api {

// The GPU half of an open surface: made on the surface thread, then the caller's.
struct SurfaceGpu {
  std::shared_ptr<GpuContext> gpu;
  ShaderModule module;
  // First, so that it outlives the textures counted against its memory.
  std::unique_ptr<ShaderPipeline> pipeline;
  std::vector<OwnedTexture> assets;
  // Per texture slot: the asset texture bound there, or null for the placeholder.
  std::vector<WGPUTexture> slots;
  std::vector<SurfaceBinding> bindings;
  FeedTexture feeds[3];  // picture, annotations, backdrop
  std::optional<std::vector<std::uint8_t>> backdrop_copy;
  std::uint32_t backdrop_w = 0, backdrop_h = 0;
  std::optional<gpu::Sheet> backdrop_sheet;
  std::vector<std::uint8_t> scratch;
  std::vector<float> uniforms;
};

struct SurfaceChannels {
  base::Queue<std::variant<std::unique_ptr<SurfaceGpu>, std::string>> opened;
  base::Queue<SurfaceRequest> requests;
  base::Queue<SurfaceAnswer> answers;
};

namespace {

std::atomic<std::size_t> g_running_threads{0};

std::string shortest(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The script half: the plugin instance and what its uniforms asks are made of.
struct SurfaceScript {
  std::unique_ptr<PluginInstance> instance;
  std::vector<ParamSpec> declarations;
  std::map<std::string, json::Value> defaults;
  std::vector<std::string> picture_params;
  json::Value object;  // {"params", "assets", "meshes", "corners"}
  bool asks = false;   // the module declares uniforms and the plugin answers them
};

json::Value surface_params(const SurfaceScript& s, const json::Value& values) {
  json::Value params = json::Value::object();
  for (const auto& d : s.declarations) {
    auto it = s.defaults.find(d.key);
    params[d.key] = it != s.defaults.end() ? it->second : d.value;
  }
  if (values.is_object()) {
    for (const auto& [k, v] : values.items()) {
      if (params.contains(k)) params[k] = v;
    }
  }
  for (const auto& p : s.picture_params) params[p] = {{"width", 0}, {"height", 0}, {"__h", 0}};
  return params;
}

using Opened = std::pair<std::unique_ptr<SurfaceGpu>, SurfaceScript>;

std::variant<Opened, PluginError> open_shader_surface(const SurfaceDescription& d,
                                                      const json::Value& values) {
  auto other = [](std::string m) { return PluginError::other(std::move(m)); };
  auto gpu = gpu::plugin_gpu();
  if (!gpu) return other(kNoGpuSurface);
  const auto& m = d.item.manifest;
  if (!m.webgpu)
    return other("a surface reads the picture through a shader, so its backend is \"webgpu\"");
  if (d.item.pointer)
    return other("this surface reads " + shortest(*d.item.pointer) +
                 "s of pointer, which only the editor can answer");
  PluginSpec spec;
  spec.source = m.source;
  spec.file = m.file;
  spec.sources = m.sources;
  spec.limits = PluginLimits{24000, 250, 67108864, 1048576, 24};
  auto instance = PluginInstance::instantiate(std::move(spec));
  if (!instance.ok()) return instance.error();
  SurfaceScript script;
  script.instance = std::move(*instance);
  if (!script.instance->exports().count("shader"))
    return other("a surface exports a shader, and this one does not");
  auto answer = script.instance->ask("shader", json::Value());
  if (!answer.ok()) return answer.error();

  ShaderContext context;
  context.image_assets = image_asset_names(m.assets);
  context.picture_params = m.picture_params;
  context.mesh_assets = mesh_asset_names(m.assets);
  context.sources = d.sources;
  auto built = build_shader_module(*answer, context);
  if (auto* messages = std::get_if<std::vector<std::string>>(&built)) {
    std::string joined;
    for (const auto& t : *messages) joined += (joined.empty() ? "" : "; ") + t;
    return other(joined);
  }
  auto half = std::make_unique<SurfaceGpu>();
  half->gpu = gpu;
  half->module = std::move(std::get<ShaderModule>(built));
  const auto& module = half->module;
  const Mesh* mesh = nullptr;
  if (module.geometry) {
    for (const auto& a : m.assets) {
      if (a.name == module.geometry->mesh) {
        if (a.mesh) mesh = &*a.mesh;
        break;
      }
    }
  }
  auto pipeline = ShaderPipeline::build(gpu, module, mesh);
  if (!pipeline.ok()) return other("the shader did not compile: " + pipeline.error_text());
  half->pipeline = std::move(*pipeline);

  half->slots.assign(module.textures.size(), nullptr);
  for (std::size_t j = 0; j < module.textures.size(); ++j) {
    const auto& t = module.textures[j];
    switch (t.kind) {
      case ShaderTextureKind::asset: {
        auto a = std::find_if(m.assets.begin(), m.assets.end(),
                              [&](const PluginAsset& x) { return x.name == t.from; });
        if (a == m.assets.end() || !a->image) break;
        const auto& img = *a->image;
        auto& memory = half->pipeline->memory();
        const std::uint64_t bytes =
            std::uint64_t(std::max(img.width, 1u)) * std::max(img.height, 1u) * 4;
        if (auto r = memory.reserve(bytes, "the " + std::to_string(img.width) + "x" +
                                               std::to_string(img.height) + " asset " + t.from);
            !r.ok())
          return other(r.error_text());
        auto tex = upload_asset_texture(gpu, img.width, img.height, img.rgba);
        if (!tex.ok()) return other(tex.error_text());
        half->slots[j] = tex->get();
        half->assets.push_back(std::move(*tex));
        break;
      }
      case ShaderTextureKind::param:
        break;  // a surface's picture params carry no image: the placeholder
      case ShaderTextureKind::source: {
        SurfaceSource s;
        if (t.from == "picture")
          s = SurfaceSource::picture;
        else if (t.from == "annotations")
          s = SurfaceSource::annotations;
        else if (t.from == "backdrop")
          s = SurfaceSource::backdrop;
        else
          return other("this surface samples the " + t.from + ", which nothing here holds");
        half->bindings.push_back(SurfaceBinding{std::uint32_t(j), s});
        break;
      }
    }
  }
  half->uniforms.assign(std::max<std::size_t>(module.uniform_size / 4, 1), 0.0f);

  script.declarations = m.declarations;
  script.defaults = m.defaults;
  script.picture_params = m.picture_params;
  script.asks = !module.uniforms.empty() && script.instance->exports().count("uniforms") > 0;
  json::Value assets = json::Value::object();
  json::Value meshes = json::Value::object();
  for (std::size_t i = 0; i < m.assets.size(); ++i) {
    const auto& a = m.assets[i];
    if (a.image)
      assets[a.name] = {{"width", a.image->width}, {"height", a.image->height}, {"__h", i + 1}};
    if (a.mesh) meshes[a.name] = mesh_summary(&*a.mesh);
  }
  script.object = json::Value::object();
  script.object["params"] = surface_params(script, values);
  script.object["assets"] = std::move(assets);
  script.object["meshes"] = std::move(meshes);
  script.object["corners"] = json::Value::array({0, 0, 0, 0});
  return Opened{std::move(half), std::move(script)};
}

// The surface thread's body: opens, answers "opened", then one answer per request until
// the request channel closes or nobody takes the answers.
void run_surface_thread(const SurfaceDescription& description, const json::Value& values,
                        SurfaceChannels& ch) {
  auto opened = open_shader_surface(description, values);
  if (auto* e = std::get_if<PluginError>(&opened)) {
    ch.opened.push(e->display());
    return;
  }
  auto [half, script] = std::move(std::get<Opened>(opened));
  if (!ch.opened.push(std::move(half))) return;
  while (auto request = ch.requests.pop()) {
    if (request->params) script.object["params"] = surface_params(script, *request->params);
    SurfaceAnswer answer;
    if (script.asks) {
      json::Value input = script.object;
      input["t"] = request->t;
      input["dt"] = request->dt;
      input["w"] = request->w;
      input["h"] = request->h;
      input["unit"] = request->unit;
      auto r = script.instance->ask("uniforms", input);
      if (r.ok()) {
        answer.kind = SurfaceAnswer::Kind::uniforms;
        answer.uniforms = std::move(*r);
      } else {
        answer.kind = SurfaceAnswer::Kind::error;
        answer.error = r.error().display();
      }
    }
    if (!ch.answers.push(std::move(answer))) break;
  }
}

}  // namespace

Result<std::unique_ptr<ShaderSurface>> spawn_plugin_surface(SurfaceDescription description,
                                                            json::Value values) {
  auto channels = std::make_shared<SurfaceChannels>();
  std::unique_ptr<ShaderSurface> surface(new ShaderSurface());
  surface->channels_ = channels;
  try {
    surface->thread_ =
        base::OwnedThread("", [channels, description = std::move(description),
                               values = std::move(values)](const base::CancelToken&) {
          g_running_threads.fetch_add(1);
          struct Ended {
            SurfaceChannels& ch;
            ~Ended() {
              ch.opened.close();
              ch.answers.close();
              g_running_threads.fetch_sub(1);
            }
          } ended{*channels};
          run_surface_thread(description, values, *channels);
        });
  } catch (const std::system_error&) {
    return fail("the surface's own thread could not start");
  }
  auto opened = channels->opened.pop();
  if (!opened) return fail("the surface's own thread ended before it opened");
  if (auto* text = std::get_if<std::string>(&*opened)) return fail(*text);
  surface->gpu_ = std::move(std::get<std::unique_ptr<SurfaceGpu>>(*opened));
  return surface;
}

ShaderSurface::~ShaderSurface() {
  if (channels_) {
    channels_->requests.close();
    channels_->answers.close();
  }
  thread_.stop();
}

SurfaceAnswer ShaderSurface::ask(SurfaceRequest request) {
  SurfaceAnswer ended;
  ended.kind = SurfaceAnswer::Kind::error;
  ended.error = "the surface's own thread has ended";
  if (!channels_->requests.push(std::move(request))) return ended;
  auto answer = channels_->answers.pop();
  return answer ? std::move(*answer) : ended;
}

SurfaceAnswer ShaderSurface::ask(SurfaceRequest request, std::chrono::milliseconds wait) {
  SurfaceAnswer out;
  out.kind = SurfaceAnswer::Kind::error;
  out.error = "the surface's own thread has ended";
  if (!channels_->requests.push(std::move(request))) return out;
  if (auto answer = channels_->answers.pop_for(wait)) return std::move(*answer);
  if (!channels_->answers.closed()) out.error = "the plugin did not say what its uniforms are";
  return out;
}

bool ShaderSurface::reads(SurfaceSource source) const {
  return std::any_of(gpu_->bindings.begin(), gpu_->bindings.end(),
                     [&](const SurfaceBinding& b) { return b.source == source; });
}

const ShaderModule& ShaderSurface::module() const {
  return gpu_->module;
}

void ShaderSurface::set_bgra_output(bool on) {
  gpu_->pipeline->set_exchange_red_blue(on);
}

bool ShaderSurface::feed_backdrop(std::uint32_t w, std::uint32_t h,
                                  std::span<const std::uint8_t> rgba) {
  if (w == 0 || h == 0 || rgba.size() < std::uint64_t(w) * h * 4) return false;
  if (reads(SurfaceSource::backdrop)) {
    (void)gpu_->feeds[2].write(gpu_->gpu, w, h, rgba, std::size_t(w) * 4, false,
                               &gpu_->pipeline->memory());
  }
  return true;
}

void ShaderSurface::feed_behind(std::uint32_t w, std::uint32_t h,
                                std::span<const std::uint8_t> rgba) {
  const std::uint64_t need = std::uint64_t(w) * h * 4;
  if (w == 0 || h == 0 || rgba.size() < need) return;
  auto& g = *gpu_;
  if (reads(SurfaceSource::backdrop))
    (void)g.feeds[2].write(g.gpu, w, h, rgba, std::size_t(w) * 4, false, &g.pipeline->memory());
  g.backdrop_copy.emplace(rgba.begin(), rgba.begin() + std::ptrdiff_t(need));
  g.backdrop_w = w;
  g.backdrop_h = h;
  g.backdrop_sheet.reset();
  auto sheet = gpu::Sheet::with_pixels(*g.gpu, w, h, rgba.data(), rgba.size(), std::size_t(w) * 4);
  if (sheet.ok()) g.backdrop_sheet.emplace(std::move(*sheet));
}

Status ShaderSurface::feed_picture(std::uint32_t w, std::uint32_t h,
                                   std::span<const std::uint8_t> pixels, std::size_t stride,
                                   bool bgra) {
  if (!reads(SurfaceSource::picture)) return {};
  return gpu_->feeds[0].write(gpu_->gpu, w, h, pixels, stride, bgra, &gpu_->pipeline->memory());
}

Status ShaderSurface::feed_annotations(std::uint32_t w, std::uint32_t h,
                                       std::span<const std::uint8_t> rgba, std::size_t stride) {
  if (!reads(SurfaceSource::annotations)) return {};
  return gpu_->feeds[1].write(gpu_->gpu, w, h, rgba, stride, false, &gpu_->pipeline->memory());
}

void ShaderSurface::clear_annotations() {
  gpu_->feeds[1].clear();
}

namespace {

// The textures of a surface's slots for one frame; `picture` stands for the picture feed.
std::vector<WGPUTexture> slot_textures(const SurfaceGpu& g, WGPUTexture picture) {
  std::vector<WGPUTexture> out = g.slots;
  for (const auto& b : g.bindings) {
    WGPUTexture t = nullptr;
    switch (b.source) {
      case SurfaceSource::picture:
        t = picture;
        break;
      case SurfaceSource::annotations:
        t = g.feeds[1].texture();
        break;
      case SurfaceSource::backdrop:
        t = g.feeds[2].texture();
        break;
    }
    if (b.slot < out.size()) out[b.slot] = t;
  }
  return out;
}

std::vector<std::string> pack(SurfaceGpu& g, const json::Value& uniforms) {
  return pack_shader_uniforms(g.module.uniforms, uniforms,
                              std::span(g.uniforms.data(), g.module.uniform_size / 4));
}

}  // namespace

Result<std::vector<std::string>> ShaderSurface::render_frame(std::uint8_t* out, std::size_t length,
                                                             std::size_t stride,
                                                             const json::Value& uniforms,
                                                             const SurfaceFrame& frame) {
  auto& g = *gpu_;
  auto notes = pack(g, uniforms);
  const std::uint32_t w = std::max<std::uint32_t>(frame.w, 1);
  const std::uint32_t h = std::max<std::uint32_t>(frame.h, 1);
  const FrameBlock block = FrameBlock::of(frame.t, frame.dt, w, h, frame.unit);
  const auto textures = slot_textures(g, g.feeds[0].texture());
  const std::size_t row = std::size_t(w) * 4;
  const std::size_t region = row * h;
  // The backdrop is laid under the frame only when it holds a whole frame's rows.
  if (!g.backdrop_copy || g.backdrop_copy->size() < region) {
    ORVANE_TRY(
        g.pipeline->render_to_buffer(out, length, stride, w, h, block, g.uniforms, textures));
    return notes;
  }
  if (stride < row || length < stride * (h - 1) + row)
    return fail("a " + std::to_string(w) + "x" + std::to_string(h) + " frame does not fit the " +
                std::to_string(length) + " bytes it was given at a stride of " +
                std::to_string(stride));
  if (g.scratch.size() < region) g.scratch.resize(region, 0);
  ORVANE_TRY(g.pipeline->render_to_buffer(g.scratch.data(), region, row, w, h, block, g.uniforms,
                                          textures));
  std::size_t threads = 1;
  if (region >= 0x200000) {
    const unsigned n = base::usable_cores();
    threads = n <= 1 ? 1 : std::min<std::size_t>(n, 8);
  }
  const std::size_t chunk = (h + threads - 1) / threads;
  composite_rows_in_parallel(out, stride, g.scratch.data(), g.backdrop_copy->data(), h, chunk, row);
  return notes;
}

Result<gpu::Sheet> ShaderSurface::render_surface_layer(
    const gpu::Sheet& base, std::optional<std::span<const std::uint8_t>> annotations,
    const SurfaceFrame& frame, const json::Value& uniforms, std::vector<std::string>* notes) {
  auto& g = *gpu_;
  const auto [w, h] = base.size();
  if (annotations && reads(SurfaceSource::annotations)) {
    ORVANE_TRY(g.feeds[1].write(g.gpu, w, h, *annotations, std::size_t(w) * 4, false,
                                &g.pipeline->memory()));
  } else {
    g.feeds[1].clear();
  }
  auto packed = pack(g, uniforms);
  if (notes != nullptr) *notes = std::move(packed);
  const FrameBlock block = FrameBlock::of(frame.t, frame.dt, w, h, frame.unit);
  auto sheet = gpu::take_pooled_sheet(*g.gpu, w, h);
  if (!sheet.ok()) return sheet.error();
  ORVANE_TRY(g.pipeline->render_to_texture(sheet->texture(), block, g.uniforms,
                                           slot_textures(g, base.texture())));
  if (g.backdrop_copy && g.backdrop_sheet && g.backdrop_sheet->size() == base.size())
    return gpu::lay_onto_sheet(*g.gpu, *g.backdrop_sheet, *sheet, 0, 0, gpu::LayBlend::under);
  return std::move(*sheet);
}

void composite_rows_in_parallel(std::uint8_t* out, std::size_t stride, const std::uint8_t* layer,
                                const std::uint8_t* backdrop, std::size_t rows,
                                std::size_t rows_per_chunk, std::size_t row_bytes) {
  if (rows_per_chunk == 0 || rows == 0) return;
  const std::size_t words = row_bytes / 4;
  auto work = [=](std::size_t first, std::size_t last) {
    for (std::size_t r = first; r < last; ++r) {
      pixels::composite_premultiplied_over(
          std::span(reinterpret_cast<std::uint32_t*>(out + r * stride), words),
          std::span(reinterpret_cast<const std::uint32_t*>(layer + r * row_bytes), words),
          std::span(reinterpret_cast<const std::uint32_t*>(backdrop + r * row_bytes), words));
    }
  };
  if (rows_per_chunk >= rows) {
    work(0, rows);
    return;
  }
  std::vector<std::jthread> workers;
  for (std::size_t first = 0; first < rows; first += rows_per_chunk) {
    const std::size_t last = std::min(rows, first + rows_per_chunk);
    try {
      workers.emplace_back(work, first, last);
    } catch (const std::system_error&) {
      work(first, last);  // no thread to be had: this one does the chunk
    }
  }
}

std::size_t running_surface_threads() {
  return g_running_threads.load();
}

}  // namespace orvane::plugin_api
