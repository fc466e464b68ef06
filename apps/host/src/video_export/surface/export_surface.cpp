#include "video_export/surface/export_surface.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvane/base/log.hpp"

namespace orvane::video_export {

namespace {

// 1 to 128 bytes, not "." or "..", without '/', '\', ':' or NUL.
bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 128 || text == "." || text == "..") return false;
  return text.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::string size_text(std::uint32_t w, std::uint32_t h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

}  // namespace

SurfaceRect SurfaceRect::normalised() const {
  return {std::max<std::int64_t>(x, 0), std::max<std::int64_t>(y, 0), std::max(width, 1u),
          std::max(height, 1u)};
}

double export_surface_time(bool animated, double loop_secs, double at_secs,
                           std::optional<double> time) {
  if (!animated) return 0;
  double t = time.value_or(at_secs);
  if (loop_secs > 0) {
    t = std::fmod(t, loop_secs);
    if (t < 0) t += loop_secs;
  }
  return t;
}

std::optional<std::string> surface_outside_frame(const SurfaceRect& rect, std::uint32_t frame_w,
                                                 std::uint32_t frame_h) {
  const SurfaceRect r = rect.normalised();
  if (r.x + r.width <= frame_w && r.y + r.height <= frame_h) return std::nullopt;
  return "the picture is " + size_text(r.width, r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y) + " and the artifact only " + size_text(frame_w, frame_h);
}

std::unique_ptr<ExportSurface> ExportSurface::open(native_surfaces::PluginSurfaces& runtime,
                                                   const std::filesystem::path& plugins, Gpu gpu,
                                                   const SurfaceLayer& layer, SurfaceRect rect,
                                                   double unit, std::optional<SurfaceFeed> feed) {
  const auto slash = layer.reference.find('/');
  if (slash == std::string::npos) return nullptr;
  const std::string plugin = layer.reference.substr(0, slash);
  const std::string name = layer.reference.substr(slash + 1);
  if (!is_plain_name(plugin)) return nullptr;
  auto dir = runtime.plugin_dir(plugins, plugin);
  std::optional<native_surfaces::PluginSurfaces::Declaration> declared;
  if (dir.ok()) declared = runtime.surface_of(*dir, name);
  if (!declared) {
    log::warn(kSurfaceLog, "export: the plugin {} provides no surface {}", plugin, name);
    return nullptr;
  }
  if (feed && (feed->width != rect.width || feed->height != rect.height)) {
    log::warn(kSurfaceLog, "export: the backdrop is {} and the picture {}, so {} runs without one",
              size_text(feed->width, feed->height), size_text(rect.width, rect.height),
              layer.reference);
    feed.reset();
  }
  auto shader = runtime.spawn(*dir, name, layer.params);
  if (!shader.ok()) {
    log::warn(kSurfaceLog, "export: the surface {} did not open: {}", layer.reference,
              shader.error().text());
    return nullptr;
  }
  std::unique_ptr<ExportSurface> s(new ExportSurface());
  s->reference_ = layer.reference;
  s->params_ = layer.params;
  s->loop_secs_ = declared->loop > 0 ? declared->loop : 0;
  s->at_secs_ = std::isfinite(declared->at) ? declared->at : 0;
  s->animated_ = declared->animated;
  s->rect_ = rect;
  s->unit_ = unit;
  s->gpu_ = std::move(gpu);
  s->shader_ = std::move(*shader);
  s->samples_annotations_ = s->shader_->reads_annotations();
  if (feed) {
    s->feed_kind_ = feed->kind;
    if (s->gpu_) s->feed(feed->width, feed->height, feed->rgba);
  }
  return s;
}

void ExportSurface::set_rect(SurfaceRect rect) {
  std::lock_guard lock(rect_mu_);
  rect_ = rect;
}

SurfaceRect ExportSurface::rect() const {
  std::lock_guard lock(rect_mu_);
  return rect_;
}

bool ExportSurface::feed(std::uint32_t width, std::uint32_t height,
                         std::span<const std::uint8_t> rgba) {
  const SurfaceRect r = rect();
  if (!feed_kind_ || width != r.width || height != r.height || !gpu_) return false;
  if (rgba.size() < static_cast<std::size_t>(width) * height * 4) return false;
  std::lock_guard lock(shader_mu_);
  if (*feed_kind_ == SurfaceFeed::Kind::behind) {
    shader_->feed_behind(width, height, rgba);
  } else {
    fed_picture_.assign(rgba.begin(),
                        rgba.begin() + static_cast<std::ptrdiff_t>(width) * height * 4);
  }
  return true;
}

Result<json::Value> ExportSurface::uniforms_at(double time, double dt, std::uint32_t width,
                                               std::uint32_t height) {
  std::lock_guard lock(cache_mu_);
  if (!animated_ && cached_) return *cached_;
  const native_surfaces::FrameFacts facts{time, dt, width, height, unit_};
  auto reply = shader_->request_answer(facts);
  if (auto* e = std::get_if<Error>(&reply)) return *e;
  json::Value answer;
  if (auto* a = std::get_if<json::Value>(&reply)) {
    answer = *a;
  } else {
    return fail("the plugin did not say what its uniforms are");
  }
  if (!animated_) cached_ = answer;
  return answer;
}

void ExportSurface::stop(const std::string& why) {
  stopped_.store(true);
  if (!warned_.exchange(true)) {
    log::warn(kSurfaceLog,
              "export: the surface {} stopped, so the rest of the clip is its own picture: {}",
              reference_, why);
  }
}

void ExportSurface::note(const std::vector<std::string>& notes) {
  if (notes.empty() || warned_.exchange(true)) return;
  std::string joined;
  for (const auto& n : notes) joined += (joined.empty() ? "" : "; ") + n;
  log::warn(kSurfaceLog, "export: the surface {}: {}", reference_, joined);
}

void ExportSurface::run_export_surface(std::span<std::uint8_t> frame, std::uint32_t frame_width,
                                       std::uint32_t frame_height,
                                       std::optional<std::span<const std::uint8_t>> annotations,
                                       std::optional<double> time, double dt) {
  if (stopped_.load()) return;
  if (!gpu_) return stop("this computer has no GPU device");
  const SurfaceRect r = rect().normalised();
  if (auto outside = surface_outside_frame(r, frame_width, frame_height)) return stop(*outside);
  const std::size_t stride = static_cast<std::size_t>(frame_width) * 4;
  if (frame.size() < stride * frame_height) return stop("the frame is shorter than its rows");
  const double t = export_surface_time(animated_, loop_secs_, at_secs_, time);
  auto uniforms = uniforms_at(t, dt, r.width, r.height);
  if (!uniforms.ok()) return stop(uniforms.error().text());
  std::lock_guard lock(shader_mu_);
  std::uint8_t* window = frame.data() + static_cast<std::size_t>(r.y) * stride + r.x * 4;
  const std::size_t window_bytes = stride * (r.height - 1) + static_cast<std::size_t>(r.width) * 4;
  if (!fed_picture_.empty() && feed_kind_ == SurfaceFeed::Kind::picture) {
    for (std::uint32_t y = 0; y < r.height; ++y)
      std::memcpy(window + y * stride,
                  fed_picture_.data() + static_cast<std::size_t>(y) * r.width * 4,
                  static_cast<std::size_t>(r.width) * 4);
  }
  std::optional<std::span<const std::uint8_t>> drawn;
  if (samples_annotations_ && annotations && annotations->size() >= stride * frame_height) {
    const std::size_t at = static_cast<std::size_t>(r.y) * stride + r.x * 4;
    drawn = annotations->subspan(at, window_bytes);
  }
  if (auto fed = shader_->feed_annotations(r.width, r.height, drawn, stride); !fed.ok())
    return stop(fed.error_text());
  const native_surfaces::FrameFacts facts{t, dt, r.width, r.height, unit_};
  auto notes = shader_->render_frame(*gpu_, *uniforms, facts, window, window_bytes, r.width,
                                     r.height, static_cast<std::int32_t>(stride), false);
  if (!notes.ok()) return stop(notes.error().text());
  note(*notes);
}

std::optional<gpu::Sheet> ExportSurface::render_export_surface_layer(
    const gpu::Sheet& sheet, std::optional<std::span<const std::uint8_t>> annotations,
    std::optional<double> time, double dt) {
  if (stopped_.load()) return std::nullopt;
  const auto [sheet_w, sheet_h] = sheet.size();
  const SurfaceRect r = rect().normalised();
  if (r.x != 0 || r.y != 0 || r.width != sheet_w || r.height != sheet_h) {
    stop("it remakes " + size_text(r.width, r.height) + " at " + std::to_string(r.x) + "," +
         std::to_string(r.y) + " and was handed all of " + size_text(sheet_w, sheet_h));
    return std::nullopt;
  }
  const double t = export_surface_time(animated_, loop_secs_, at_secs_, time);
  auto uniforms = uniforms_at(t, dt, r.width, r.height);
  if (!uniforms.ok()) {
    stop(uniforms.error().text());
    return std::nullopt;
  }
  if (annotations && annotations->size() < static_cast<std::size_t>(sheet_w) * sheet_h * 4)
    annotations.reset();
  std::lock_guard lock(shader_mu_);
  std::vector<std::string> notes;
  const native_surfaces::FrameFacts facts{t, dt, r.width, r.height, unit_};
  auto layer = shader_->render_layer(sheet, samples_annotations_ ? annotations : std::nullopt,
                                     *uniforms, facts, &notes);
  if (!layer.ok()) {
    stop(layer.error().text());
    return std::nullopt;
  }
  note(notes);
  return std::move(*layer);
}

}  // namespace orvane::video_export
