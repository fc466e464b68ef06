#include "hud/pending_capture.hpp"

#include <array>
#include <atomic>
#include <utility>

#include <nlohmann/json.hpp>

#include "commands/shared_objects.hpp"
#include "commands/shared_state.hpp"

namespace orvane::hud {

namespace {

constexpr std::array<std::string_view, 5> kCaptureModeNames = {"quick", "screenshot", "record",
                                                               "scroll", "code"};

// Episode ids of the whole run: the first episode is 1, none is reused.
std::atomic<std::uint64_t> g_last_episode_id{0};

}  // namespace

std::string_view capture_mode_name(CaptureMode mode) {
  const auto i = static_cast<std::size_t>(mode);
  return i < kCaptureModeNames.size() ? kCaptureModeNames[i] : "quick";
}

std::optional<CaptureMode> parse_capture_mode(std::string_view name) {
  for (std::size_t i = 0; i < kCaptureModeNames.size(); ++i) {
    if (kCaptureModeNames[i] == name) return static_cast<CaptureMode>(i);
  }
  return std::nullopt;
}

json::Value to_json(const PendingCaptureView& view) {
  json::Value out = json::Value::object();
  out["mode"] = std::string(capture_mode_name(view.mode));
  if (view.image) {
    json::Value image = json::Value::object();
    image["path"] = view.image->path;
    image["width"] = view.image->width;
    image["height"] = view.image->height;
    if (view.image->ink) image["ink"] = *view.image->ink;
    out["image"] = std::move(image);
  }
  json::Value regions = json::Value::array();
  for (const auto& area : view.regions) regions.push_back(capture_shot::to_json(area));
  out["regions"] = std::move(regions);
  if (view.raster) {
    out["raster"] = json::Value{
        {"width", view.raster->width}, {"height", view.raster->height}, {"luma", view.raster->luma}};
  }
  if (view.code) {
    json::Value code = json::Value::object();
    code["text"] = view.code->text;
    if (view.code->documentUrl) code["documentUrl"] = *view.code->documentUrl;
    if (view.code->windowTitle) code["windowTitle"] = *view.code->windowTitle;
    if (view.code->app) code["app"] = *view.code->app;
    out["code"] = std::move(code);
  }
  out["recording"] = view.recording;
  return out;
}

// ---- ChangeSignal ----

std::uint64_t ChangeSignal::generation() const {
  std::lock_guard lock(mu_);
  return generation_;
}

void ChangeSignal::notify() {
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mu_);
    ++generation_;
    due.swap(callbacks_);
  }
  cv_.notify_all();
  for (auto& callback : due) callback();
}

bool ChangeSignal::wait_past(std::uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return generation_ != seen; });
}

void ChangeSignal::on_change(std::uint64_t seen, std::function<void()> callback) {
  {
    std::lock_guard lock(mu_);
    if (generation_ == seen) {
      callbacks_.push_back(std::move(callback));
      return;
    }
  }
  callback();
}

// ---- PendingCapture ----

std::optional<std::uint64_t> PendingCapture::begin_episode(CaptureMode mode) {
  std::lock_guard lock(mu_);
  if (episode_) return std::nullopt;
  const std::uint64_t id = g_last_episode_id.fetch_add(1) + 1;
  episode_ = std::make_unique<CropEpisode>(CropEpisode{std::nullopt, std::nullopt, id, mode});
  return id;
}

bool PendingCapture::set_episode_mode(CaptureMode mode) {
  std::lock_guard lock(mu_);
  if (!episode_) return false;
  episode_->mode = mode;
  return true;
}

std::optional<SourceFrames> PendingCapture::fill_episode(std::uint64_t id,
                                                         std::optional<SelectedText> code,
                                                         SourceFrames frames,
                                                         SourceRegions regions) {
  std::optional<CropMaterial> released;  // let go of after the lock
  {
    std::lock_guard lock(mu_);
    if (!episode_ || episode_->id != id) return frames;
    released = std::exchange(episode_->material,
                             CropMaterial{std::move(code), std::move(frames), std::move(regions)});
  }
  changed.notify();
  return std::nullopt;
}

bool PendingCapture::end_episode(std::uint64_t id) {
  std::unique_ptr<CropEpisode> ended;
  {
    std::lock_guard lock(mu_);
    if (!episode_ || episode_->id != id) return false;
    ended = std::move(episode_);
  }
  changed.notify();
  return true;
}

std::optional<SourceFrames> PendingCapture::take() {
  std::unique_ptr<CropEpisode> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::move(episode_);
  }
  changed.notify();
  if (!taken) return std::nullopt;
  if (!taken->material) return SourceFrames{};
  return std::move(taken->material->frames);
}

bool PendingCapture::crop_is_active() const {
  std::lock_guard lock(mu_);
  return episode_ != nullptr;
}

bool PendingCapture::gathering() const {
  std::lock_guard lock(mu_);
  return episode_ != nullptr && !episode_->material;
}

bool PendingCapture::is_episode(std::uint64_t id) const {
  std::lock_guard lock(mu_);
  return episode_ && episode_->id == id;
}

std::optional<std::uint64_t> PendingCapture::episode_id() const {
  std::lock_guard lock(mu_);
  if (!episode_) return std::nullopt;
  return episode_->id;
}

std::optional<CaptureMode> PendingCapture::episode_mode() const {
  std::lock_guard lock(mu_);
  if (!episode_) return std::nullopt;
  return episode_->mode;
}

std::optional<std::string> PendingCapture::episode_source() const {
  std::lock_guard lock(mu_);
  if (!episode_) return std::nullopt;
  return episode_->source;
}

void PendingCapture::set_source(std::string source) {
  std::lock_guard lock(mu_);
  if (episode_) episode_->source = std::move(source);
}

std::optional<PendingCaptureView> PendingCapture::for_source(std::string_view source,
                                                             bool recording) const {
  std::lock_guard lock(mu_);
  if (!episode_) return std::nullopt;
  PendingCaptureView view;
  view.mode = episode_->mode;
  view.recording = recording;
  if (const auto& material = episode_->material) {
    if (auto f = material->frames.find(std::string(source)); f != material->frames.end()) {
      view.image = FrameImage{f->second.path, f->second.ink, f->second.width, f->second.height};
      view.raster = f->second.raster;
    }
    if (auto r = material->regions.find(std::string(source)); r != material->regions.end()) {
      view.regions = r->second;
    }
    view.code = material->code;
  }
  return view;
}

std::optional<FrameImage> PendingCapture::image_for_source(std::string_view source) const {
  std::lock_guard lock(mu_);
  if (!episode_ || !episode_->material) return std::nullopt;
  const auto& frames = episode_->material->frames;
  const auto f = frames.find(std::string(source));
  if (f == frames.end()) return std::nullopt;
  return FrameImage{f->second.path, f->second.ink, f->second.width, f->second.height};
}

std::optional<SelectedText> PendingCapture::capture_for_code() const {
  std::lock_guard lock(mu_);
  if (!episode_ || !episode_->material) return std::nullopt;
  return episode_->material->code;
}

bool crop_is_active(commands::SharedState& app) {
  const auto pending = app.get(commands::shared::pending_capture);
  return pending && pending->crop_is_active();
}

}  // namespace orvane::hud
