#include "native_surfaces/live_surface.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/base/log.hpp"
#include "platform/media_sink/shade_probe.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kLiveLog = "orvane::live_surface";

struct PluginSurfacesHeld {
  std::mutex mu;
  std::shared_ptr<PluginSurfaces> runtime;
};

PluginSurfacesHeld& plugin_surfaces_held() {
  static PluginSurfacesHeld held;
  return held;
}

std::shared_ptr<PluginSurfaces> plugin_surfaces() {
  auto& held = plugin_surfaces_held();
  std::lock_guard lock(held.mu);
  return held.runtime;
}

// A plugin id is one plain folder name: no separators, no dots alone, nothing hidden.
bool is_plain_plugin_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '.') return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

json::Value values_of(const json::Value& spec) {
  auto it = spec.find("values");
  return it != spec.end() && it->is_object() ? *it : json::Value::object();
}

}  // namespace

std::shared_ptr<GpuContext> plugin_gpu() {
  return gpu::plugin_gpu();
}

void set_plugin_surfaces(std::shared_ptr<PluginSurfaces> runtime) {
  auto& held = plugin_surfaces_held();
  std::lock_guard lock(held.mu);
  held.runtime = std::move(runtime);
}

LiveSurface::LiveSurface(std::string id, double loop, bool animated,
                         std::shared_ptr<ShaderSurface> shader)
    : id_(std::move(id)),
      started_(std::chrono::steady_clock::now()),
      loop_(loop),
      animated_(animated),
      shader_(std::move(shader)) {}

double LiveSurface::shader_time(std::chrono::steady_clock::time_point now) const {
  if (!animated_) return 0;
  double t = std::chrono::duration<double>(now - started_).count();
  if (loop_ > 0) t = std::fmod(t, loop_);
  return t;
}

bool LiveSurface::stop(const std::string& why) {
  stopped_.store(true);
  if (!warned_.exchange(true)) {
    log::emit(log::Level::warn, kLiveLog,
              "live surface: " + id_ + " stopped, so the feed goes on as it arrives: " + why);
  }
  return false;
}

bool LiveSurface::shade_frame(std::uint8_t* pixels, std::size_t length, std::int32_t width,
                              std::int32_t height, std::int32_t stride, bool bgra) {
  if (stopped_.load()) return false;
  auto gpu = plugin_gpu();
  if (!gpu) return stop("this computer has no GPU device");
  const std::int64_t w = std::max(width, 1), h = std::max(height, 1);
  if (stride < w * 4 ||
      static_cast<std::int64_t>(length) < w * 4 + std::int64_t(stride) * (h - 1)) {
    return stop("a " + std::to_string(w) + "x" + std::to_string(h) + " frame at " +
                std::to_string(stride) + " bytes a row does not fit the " + std::to_string(length) +
                " it came with");
  }
  FrameFacts facts{shader_time(std::chrono::steady_clock::now()), 1.0 / 60.0,
                   static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 1.0};
  json::Value answer;
  {
    std::lock_guard lock(answer_mu_);
    if (animated_ || !answer_ || shader_->has_pending_change()) {
      auto reply = shader_->request_answer(facts);
      if (auto* e = std::get_if<Error>(&reply)) return stop(e->text());
      if (auto* a = std::get_if<json::Value>(&reply)) answer_ = *a;
    }
    if (!answer_) return false;  // no shader yet
    answer = *answer_;
  }
  std::lock_guard lock(render_mu_);
  auto notes = shader_->render_frame(*gpu, answer, facts, pixels, length, facts.width, facts.height,
                                     stride, bgra);
  if (!notes.ok()) return stop(notes.error_text());
  if (!notes->empty() && !warned_.exchange(true)) {
    std::string joined;
    for (const auto& n : *notes) joined += (joined.empty() ? "" : "; ") + n;
    log::emit(log::Level::warn, kLiveLog, "live surface: " + id_ + ": " + joined);
  }
  return true;
}

std::shared_ptr<LiveSurface> LiveSurfaceSlot::current() const {
  std::lock_guard lock(mu_);
  return spec_ ? surface_ : nullptr;
}

std::optional<json::Value> LiveSurfaceSlot::spec() const {
  std::lock_guard lock(mu_);
  return spec_;
}

LiveSurfaceSlot& webcam_live_surface() {
  static LiveSurfaceSlot slot;
  return slot;
}

LiveSurfaceSlot& system_camera_live_surface() {
  static LiveSurfaceSlot slot;
  return slot;
}

std::shared_ptr<LiveSurface> open_live_surface(const std::optional<std::filesystem::path>& plugins,
                                               const json::Value& spec, bool) {
  auto id_it = spec.find("id");
  if (!spec.is_object() || id_it == spec.end() || !id_it->is_string()) return nullptr;
  const std::string id = id_it->get<std::string>();
  const json::Value values = values_of(spec);
  const auto slash = id.find('/');
  if (slash == std::string::npos) return nullptr;
  const std::string plugin = id.substr(0, slash);
  const std::string name = id.substr(slash + 1);
  if (!is_plain_plugin_name(plugin) || !plugins) return nullptr;
  auto runtime = plugin_surfaces();
  if (!runtime) {
    log::emit(log::Level::warn, kLiveLog,
              "live surface: " + id + " did not open: plugin surfaces are not available here");
    return nullptr;
  }
  auto dir = runtime->plugin_dir(*plugins, plugin);
  if (!dir.ok()) {
    log::emit(log::Level::warn, kLiveLog,
              "live surface: " + id + " is not installed: " + dir.error_text());
    return nullptr;
  }
  auto declared = runtime->surface_of(*dir, name);
  if (!declared) {
    log::emit(log::Level::warn, kLiveLog,
              "live surface: the plugin " + plugin + " provides no surface " + name);
    return nullptr;
  }
  auto shader = runtime->spawn(*dir, name, values);
  if (!shader.ok()) {
    log::emit(log::Level::warn, kLiveLog,
              "live surface: " + id + " did not open: " + shader.error_text());
    return nullptr;
  }
  log::emit(log::Level::info, kLiveLog, "live surface: " + id + " is on");
  return std::make_shared<LiveSurface>(id, declared->loop, declared->animated, std::move(*shader));
}

void apply_live_surface(LiveSurfaceSlot& slot, const std::optional<std::filesystem::path>& plugins,
                        const json::Value* spec, bool bgra) {
  {
    std::lock_guard lock(slot.mu_);
    if (!slot.spec_ && spec == nullptr) return;
    if (slot.spec_ && spec != nullptr && *slot.spec_ == *spec) return;
    if (slot.spec_ && spec != nullptr && slot.surface_ && slot.spec_->is_object() &&
        spec->is_object()) {
      const auto old_id = slot.spec_->find("id");
      const auto new_id = spec->find("id");
      if (old_id != slot.spec_->end() && new_id != spec->end() && old_id->is_string() &&
          new_id->is_string() && *old_id == *new_id) {
        slot.surface_->shader().set_values(values_of(*spec));
        slot.spec_ = *spec;
        return;
      }
    }
  }
  std::shared_ptr<LiveSurface> opened;
  if (spec != nullptr) opened = open_live_surface(plugins, *spec, bgra);
  std::lock_guard lock(slot.mu_);
  slot.spec_ = spec != nullptr ? std::optional<json::Value>(*spec) : std::nullopt;
  slot.surface_ = std::move(opened);  // a frame still using the old one keeps it alive
}

bool attach_live_surface_probe(GstBin* bin, std::string_view queue, LiveSurfaceSlot& slot,
                               bool bgra) {
  return platform::attach_shade_probe(
      bin, queue,
      [&slot, bgra](const platform::ShadeFrame& f) {
        auto surface = slot.current();
        return surface && surface->shade_frame(f.data, f.length, f.width, f.height, f.stride, bgra);
      },
      [] {
        log::emit(log::Level::info, kLiveLog,
                  "live surface: the shader is slower than the frames arrive, so the feed is "
                  "dropping them to stay live rather than falling behind");
      });
}

}  // namespace orvane::native_surfaces
