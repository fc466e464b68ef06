#include "framing/effects.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <utility>

#include "orvane/base/log.hpp"
#include "orvane/plugin_api/manifest.hpp"
#include "orvane/plugin_api/surface.hpp"
#include "transfers/plugin_folder.hpp"

namespace orvane::framing {
namespace {

std::atomic<std::size_t> g_started{0};

constexpr std::string_view kSurfaceLog = "orvane::video_export::surface";
// How long a frame waits for the plugin's uniforms.
constexpr auto kUniformsWait = std::chrono::seconds(2);

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

struct EffectNotes {
  std::mutex mu;
  plugin_api::PluginNotes notes;
};

EffectNotes& effect_notes_list() {
  static EffectNotes* list = new EffectNotes();  // lives to the end
  return *list;
}

// Files a note of the effect `reference` ("plugin/surface") under its plugin and surface.
void file_effect_note(std::string_view reference, bool fault, std::string_view stage,
                      std::string text) {
  const auto slash = reference.find('/');
  std::string plugin(reference.substr(0, slash == std::string_view::npos ? 0 : slash));
  std::string label =
      "surfaces/" +
      std::string(slash == std::string_view::npos ? reference : reference.substr(slash + 1));
  auto note = fault ? plugin_api::PluginNote::fault(std::move(plugin), std::move(label),
                                                    std::string(stage), std::string(stage),
                                                    plugin_api::PluginError::other(std::move(text)))
                    : plugin_api::PluginNote::make(std::move(plugin), std::move(label),
                                                   std::string(stage), std::move(text));
  EffectNotes& list = effect_notes_list();
  std::lock_guard lock(list.mu);
  list.notes.add(std::move(note));
}

}  // namespace

std::vector<plugin_api::PluginNote> effect_notes() {
  EffectNotes& list = effect_notes_list();
  std::lock_guard lock(list.mu);
  return list.notes.entries();
}

EffectSurface::~EffectSurface() {
  shader_.reset();  // waits for the plugin thread
  g_started.fetch_sub(1);
}

std::size_t EffectSurface::started_count() {
  return g_started.load();
}

std::pair<std::uint32_t, std::uint32_t> EffectSurface::size() const {
  std::lock_guard lock(size_mu_);
  return {width_, height_};
}

bool EffectSurface::reads_drawing() const {
  return shader_->reads(plugin_api::SurfaceSource::annotations);
}

bool EffectSurface::reads_backdrop() const {
  return shader_->reads(plugin_api::SurfaceSource::backdrop);
}

void EffectSurface::fail(const std::string& why) {
  failed_.store(true);
  if (!warned_.exchange(true)) {
    log::warn(kSurfaceLog,
              "export: the surface {} stopped, so the rest of the clip is its own picture: {}",
              reference_, why);
    file_effect_note(reference_, true, "render", why);
  }
}

void EffectSurface::note_render(const std::vector<std::string>& notes) {
  if (notes.empty()) return;
  for (const auto& text : notes) file_effect_note(reference_, false, "render", text);
  if (warned_.exchange(true)) return;
  std::string joined;
  for (const auto& text : notes) joined += (joined.empty() ? "" : "; ") + text;
  log::warn(kSurfaceLog, "export: the surface {}: {}", reference_, joined);
}

double effect_frame_time(bool animated, double loop, double at, std::optional<double> time) {
  if (!animated) return 0;
  double t = time.value_or(at);
  if (loop > 0) {
    t = std::fmod(t, loop);
    if (t < 0) t += loop;
  }
  return std::isfinite(t) ? t : 0;
}

double EffectSurface::frame_time(const std::optional<EffectTime>& time) const {
  return effect_frame_time(animated_, loop_, at_, time ? std::optional(time->t) : std::nullopt);
}

std::shared_ptr<EffectSurface> make_export_surface(const std::filesystem::path& folder,
                                                   const LayerRef& effect, std::uint32_t width,
                                                   std::uint32_t height, double scale,
                                                   const Backdrop* first) {
  const auto slash = effect.id.find('/');
  if (slash == std::string::npos) return nullptr;
  if (!transfers::check_plugin_id("plugins", effect.id.substr(0, slash)).ok()) return nullptr;
  const std::string name = effect.id.substr(slash + 1);
  // A surface is always a shader: without a device none starts, which is said once.
  if (!gpu::plugin_gpu()) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      log::warn(kNativeLog, "framing: this computer has no GPU device, so effects are left out");
    file_effect_note(effect.id, false, "load",
                     "this computer has no GPU device, so the effect is left out");
    return nullptr;
  }
  auto item = plugin_api::read_plugin_surfaces(folder, name);
  if (!item) {
    log::warn(kSurfaceLog, "export: the plugin {} provides no surface {}",
              effect.id.substr(0, slash), name);
    file_effect_note(effect.id, true, "load", "the plugin provides no such surface");
    return nullptr;
  }
  auto shader =
      plugin_api::spawn_plugin_surface(plugin_api::SurfaceDescription{*item}, effect.values);
  if (!shader.ok()) {
    log::warn(kSurfaceLog, "export: the surface {} did not open: {}", effect.id,
              shader.error_text());
    file_effect_note(effect.id, true, "load", shader.error_text());
    return nullptr;
  }
  std::shared_ptr<EffectSurface> s(new EffectSurface());
  g_started.fetch_add(1);
  s->reference_ = effect.id;
  s->shader_ = std::move(*shader);
  s->animated_ = item->animated;
  s->loop_ = item->loop.value_or(0) > 0 ? *item->loop : 0;
  s->at_ = item->at.value_or(0);
  s->scale_ = scale;
  s->width_ = width;
  s->height_ = height;
  if (first != nullptr && std::pair{first->width, first->height} != std::pair{width, height}) {
    log::warn(kSurfaceLog, "export: the backdrop is {} and the picture {}, so {} runs without one",
              size_text(first->width, first->height), size_text(width, height), effect.id);
  } else if (first != nullptr) {
    (void)feed_export_surface(*s, *first);
  }
  return s;
}

bool feed_export_surface(EffectSurface& surface, const Backdrop& backdrop) {
  if (surface.failed()) return false;
  if (surface.size() != std::pair{backdrop.width, backdrop.height}) return false;
  if (!gpu::plugin_gpu()) return false;
  std::lock_guard lock(surface.run_mu_);
  if (surface.reads_backdrop())
    return surface.shader_->feed_backdrop(backdrop.width, backdrop.height, backdrop.rgba);
  return true;  // such a surface reads the pixels it runs over, handed at each run
}

namespace {

// The uniforms for one run: asked again when the values changed or the surface is animated.
Result<json::Value> surface_uniforms(EffectSurface& s,
                                     std::unique_ptr<plugin_api::ShaderSurface>& shader,
                                     std::mutex& mu, std::optional<json::Value>& answer,
                                     std::optional<json::Value>& pending, bool animated, double t,
                                     double dt, std::uint32_t w, std::uint32_t h, double unit) {
  (void)s;
  std::lock_guard lock(mu);
  if (!animated && answer && !pending) return *answer;
  plugin_api::SurfaceRequest request;
  request.params = std::exchange(pending, std::nullopt);
  request.t = t;
  request.dt = dt;
  request.w = w;
  request.h = h;
  request.unit = unit;
  auto reply = shader->ask(std::move(request), kUniformsWait);
  if (reply.kind == plugin_api::SurfaceAnswer::Kind::error) return fail(reply.error);
  json::Value value = reply.kind == plugin_api::SurfaceAnswer::Kind::uniforms
                          ? std::move(reply.uniforms)
                          : json::Value();
  answer = value;
  return value;
}

}  // namespace

void run_export_surface(EffectSurface& surface, std::span<std::uint8_t> pixels, std::uint32_t width,
                        std::uint32_t height, const pixels::RgbaPicture* drawing,
                        const std::optional<EffectTime>& time) {
  if (surface.failed()) return;
  if (!gpu::plugin_gpu()) return surface.fail("this computer has no GPU device");
  if (surface.size() != std::pair{width, height})
    return surface.fail("it runs at " + size_text(surface.size().first, surface.size().second) +
                        " and the picture is " + size_text(width, height));
  const std::size_t row = std::size_t(width) * 4;
  if (width == 0 || height == 0 || pixels.size() < row * height)
    return surface.fail("the picture is shorter than its rows");
  const double t = surface.frame_time(time);
  const double dt = time ? time->dt : 0;
  auto uniforms = surface_uniforms(surface, surface.shader_, surface.answer_mu_, surface.answer_,
                                   surface.pending_values_, surface.animated_, t, dt, width, height,
                                   surface.scale_);
  if (!uniforms.ok()) return surface.fail(uniforms.error_text());
  std::lock_guard lock(surface.run_mu_);
  auto& shader = *surface.shader_;
  if (auto fed = shader.feed_picture(width, height, pixels, row, false); !fed.ok())
    return surface.fail(fed.error_text());
  if (drawing != nullptr && drawing->width == width && drawing->height == height) {
    if (auto fed = shader.feed_annotations(width, height, drawing->pixels, row); !fed.ok())
      return surface.fail(fed.error_text());
  } else {
    shader.clear_annotations();
  }
  // The frame is read back straight over the pixels: a render that fails does so before any
  // row is written, and every row fits (checked above).
  auto rendered =
      shader.render_frame(pixels.data(), row * height, row, *uniforms,
                          plugin_api::SurfaceFrame{t, dt, width, height, surface.scale_});
  if (!rendered.ok()) return surface.fail(rendered.error_text());
  surface.note_render(*rendered);
}

std::optional<gpu::Sheet> run_export_surface_on_sheet(EffectSurface& surface,
                                                      const gpu::GpuContext& gpu,
                                                      const gpu::Sheet& sheet,
                                                      const pixels::RgbaPicture* drawing,
                                                      const std::optional<EffectTime>& time) {
  (void)gpu;
  if (surface.failed()) return std::nullopt;
  const auto [width, height] = sheet.size();
  if (surface.size() != std::pair{width, height}) return std::nullopt;
  const double t = surface.frame_time(time);
  const double dt = time ? time->dt : 0;
  auto uniforms = surface_uniforms(surface, surface.shader_, surface.answer_mu_, surface.answer_,
                                   surface.pending_values_, surface.animated_, t, dt, width, height,
                                   surface.scale_);
  if (!uniforms.ok()) {
    surface.fail(uniforms.error_text());
    return std::nullopt;
  }
  std::lock_guard lock(surface.run_mu_);
  std::optional<std::span<const std::uint8_t>> annotations;
  if (drawing != nullptr && drawing->width == width && drawing->height == height)
    annotations = std::span<const std::uint8_t>(drawing->pixels);
  std::vector<std::string> notes;
  auto layer = surface.shader_->render_surface_layer(
      sheet, annotations, plugin_api::SurfaceFrame{t, dt, width, height, surface.scale_},
      *uniforms, &notes);
  if (!layer.ok()) {
    surface.fail(layer.error_text());
    return std::nullopt;
  }
  surface.note_render(notes);
  return std::move(*layer);
}

bool resize_effect_surface(EffectSurface& surface, std::uint32_t width, std::uint32_t height,
                           const Backdrop* backdrop) {
  std::pair<std::uint32_t, std::uint32_t> old;
  {
    std::lock_guard lock(surface.size_mu_);
    old = {surface.width_, surface.height_};
    surface.width_ = width;
    surface.height_ = height;
  }
  if (surface.failed()) return true;
  if (backdrop != nullptr && feed_export_surface(surface, *backdrop)) {
    std::lock_guard lock(surface.answer_mu_);
    surface.answer_.reset();
    return true;
  }
  std::lock_guard lock(surface.size_mu_);
  surface.width_ = old.first;
  surface.height_ = old.second;
  return false;
}

void set_effect_surface_params(EffectSurface& surface, const json::Value& values) {
  std::lock_guard lock(surface.answer_mu_);
  surface.pending_values_ = values;
  surface.answer_.reset();
}

// ---- the registry ----

bool EffectSurfaceRegistry::matches(const Entry& entry, const std::filesystem::path& folder,
                                    const LayerRef& effect, double scale, BackdropKind backdrop) {
  const bool same_folder =
      entry.folder == folder || entry.folder.lexically_normal() == folder.lexically_normal();
  return same_folder && entry.effect.id == effect.id &&
         std::memcmp(&entry.scale, &scale, sizeof scale) == 0 && entry.backdrop == backdrop &&
         entry.surface.use_count() == 1;
}

EffectSurfaceRegistry& effect_surface_registry() {
  static EffectSurfaceRegistry* registry = new EffectSurfaceRegistry();  // lives to the end
  return *registry;
}

void reset_painter_slot() {
  {
    EffectNotes& list = effect_notes_list();
    std::lock_guard lock(list.mu);
    list.notes = plugin_api::PluginNotes();
  }
  auto& r = effect_surface_registry();
  std::list<EffectSurfaceRegistry::Entry> dropped;
  {
    std::lock_guard lock(r.mu);
    if (r.poisoned) return;
    dropped.swap(r.entries);
  }
  // The surfaces end here, outside the lock.
}

std::shared_ptr<EffectSurface> shared_effect_surface(EffectSurfaceRegistry& registry,
                                                     const std::filesystem::path& folder,
                                                     const LayerRef& effect, std::uint32_t width,
                                                     std::uint32_t height, double scale,
                                                     const std::optional<Backdrop>& backdrop) {
  const BackdropKind kind = backdrop ? backdrop->kind : BackdropKind::none;
  const Backdrop* feed = backdrop ? &*backdrop : nullptr;
  bool poisoned = false;
  std::list<EffectSurfaceRegistry::Entry> dropped;  // surfaces end outside the lock
  {
    std::unique_lock lock(registry.mu);
    poisoned = registry.poisoned;
    // A failure while the list is being changed leaves it untrusted: later calls bypass it.
    struct Poison {
      EffectSurfaceRegistry& r;
      int pending = std::uncaught_exceptions();
      ~Poison() {
        if (std::uncaught_exceptions() > pending) r.poisoned = true;
      }
    } poison{registry};
    if (!poisoned) {
      auto& list = registry.entries;
      auto found = std::find_if(list.begin(), list.end(), [&](const auto& e) {
        return EffectSurfaceRegistry::matches(e, folder, effect, scale, kind) && e.width == width &&
               e.height == height;
      });
      if (found == list.end())
        found = std::find_if(list.begin(), list.end(), [&](const auto& e) {
          return EffectSurfaceRegistry::matches(e, folder, effect, scale, kind);
        });
      if (found != list.end()) {
        EffectSurfaceRegistry::Entry entry = std::move(*found);
        list.erase(found);
        bool fits = true;
        if (entry.width == width && entry.height == height) {
          if (feed != nullptr) (void)feed_export_surface(*entry.surface, *feed);
        } else {
          fits = resize_effect_surface(*entry.surface, width, height, feed);
        }
        if (fits) {
          if (!(entry.effect.values == effect.values)) {
            set_effect_surface_params(*entry.surface, effect.values);
            entry.effect.values = effect.values;
          }
          entry.width = width;
          entry.height = height;
          auto surface = entry.surface;
          list.push_front(std::move(entry));
          return surface;
        }
        dropped.push_back(std::move(entry));
      }
    }
  }
  auto surface = make_export_surface(folder, effect, width, height, scale, feed);
  if (!surface || poisoned) return surface;
  std::lock_guard lock(registry.mu);
  registry.entries.push_front({folder, effect, width, height, scale, kind, surface});
  while (registry.entries.size() > kEffectRegistryEntries) {
    dropped.push_back(std::move(registry.entries.back()));
    registry.entries.pop_back();
  }
  return surface;
}

std::optional<std::filesystem::path> plugin_folder_for_ref(const PluginFolders& folders,
                                                           std::string_view reference) {
  const auto slash = reference.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view id = reference.substr(0, slash);
  if (!transfers::check_plugin_id("plugins", id).ok()) return std::nullopt;
  if (const auto* map = std::get_if<1>(&folders)) {
    auto it = map->find(id);
    if (it == map->end()) return std::nullopt;
    return it->second;
  }
  auto dir = transfers::plugin_dir(std::get<0>(folders), id);
  if (!dir.ok()) {
    log::warn(kNativeLog, "framing: {}", dir.error_text());
    return std::nullopt;
  }
  return *dir;
}

std::shared_ptr<EffectSurface> open_effect_surface(const EffectJob& job, std::uint32_t width,
                                                   std::uint32_t height) {
  if (width != job.width || height != job.height) {
    log::warn(kNativeLog,
              "a surface was laid out for {}x{} and the picture is {}x{}, so the capture is "
              "written unsurfaced",
              job.width, job.height, width, height);
    return nullptr;
  }
  if (!job.plugin_folders) return nullptr;
  auto folder = plugin_folder_for_ref(*job.plugin_folders, job.effect.id);
  if (!folder) return nullptr;
  if (job.shared_surfaces)
    return shared_effect_surface(effect_surface_registry(), *folder, job.effect, width, height,
                                 job.scale, job.backdrop);
  return make_export_surface(*folder, job.effect, width, height, job.scale,
                             job.backdrop ? &*job.backdrop : nullptr);
}

std::shared_ptr<EffectSurface> effect_surface_for(const EffectJob& effect, std::uint32_t width,
                                                  std::uint32_t height) {
  if (effect.prepared) {
    const PreparedEffect& p = *effect.prepared;
    if (p.surface && p.width == width && p.height == height) return p.surface;
    return nullptr;
  }
  return open_effect_surface(effect, width, height);
}

}  // namespace orvane::framing
