#include "recording/vcam_source.hpp"

#include <algorithm>

#include "camera_ext/vcam_server.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "platform/image_file/image_file.hpp"
#include "platform/vcam_feed/vcam_feed.hpp"
#include "recording/webcam_overlay.hpp"
#include "surface/camera_preview.hpp"

namespace orvane::recording {

namespace {

constexpr std::string_view kVcamSourceRow = "vcam_source_device";
constexpr std::string_view kVirtualCameraName = "Orvane Camera";
constexpr std::string_view kVcamLog = "orvane::hub::vcam_source";
constexpr auto kVcamRetryHold = std::chrono::seconds(20);
constexpr auto kSourceWatchPeriod = std::chrono::milliseconds(400);
constexpr std::uint64_t kClientCameraPrecedenceMs = 1500;
constexpr auto kVcamPreviewPeriod = std::chrono::milliseconds(100);
constexpr int kVcamPreviewQuality = 70;

using Clock = VcamSourceArea::Clock;

std::uint64_t ms_since(const VcamSourceArea& area, Clock::time_point at) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(at - area.started).count());
}

// One stand-in start's feed: publishes every frame and, while a page asks, makes the camera
// preview at most ten times a second.
struct VcamFeedState {
  hub::Hub* hub = nullptr;
  std::shared_ptr<platform::VcamFeed> feed;
  std::mutex mu;
  Clock::time_point last_preview;
  std::atomic<bool> logged{false};
};

void run_vcam_source_feed(VcamFeedState& state, std::uint32_t width, std::uint32_t height,
                          std::span<const std::uint8_t> bgra) {
  const auto frame = letterbox_vcam_frame(width, height, bgra);
  if (state.feed->present()) {
    state.feed->publish(frame);
    if (!state.logged.exchange(true))
      log::info(kVcamLog, "virtual camera: this computer's camera is feeding it");
  }
  auto& preview = state.hub->area<surface::CameraPreview>();
  const auto now = Clock::now();
  if (!preview.wanted(now)) return;
  {
    std::lock_guard lock(state.mu);
    if (now - state.last_preview < kVcamPreviewPeriod) return;
    state.last_preview = now;
  }
  auto sampled = sample_vcam_preview(platform::kVcamWidth, platform::kVcamHeight, frame);
  if (!sampled) return;
  auto jpeg = platform::image_file::encode_rgb_jpeg(sampled->rgb, sampled->width, sampled->height,
                                                    kVcamPreviewQuality);
  if (!jpeg.ok()) return;
  preview.set(surface::CameraPreviewPicture{std::vector<std::uint8_t>(jpeg->begin(), jpeg->end()),
                                            now, static_cast<std::int32_t>(sampled->width),
                                            static_cast<std::int32_t>(sampled->height)});
}

VcamSourceState state_of(hub::Hub& hub, VcamSourceArea& area) {
  VcamSourceState s;
  s.device_id = vcam_source_device(hub);
  {
    std::lock_guard lock(area.slot_mu);
    s.feeding = area.camera != nullptr && area.subscription.frames != nullptr;
  }
  s.viewers = area.viewers.load();
  return s;
}

void emit_vcam_source_changed(hub::Hub& hub, VcamSourceArea& area) {
  if (hub.can_emit()) hub.emit_if_ready("vcam-source:changed", to_json(state_of(hub, area)));
}

void update_stand_in(hub::Hub& hub, VcamSourceArea& area);

bool camera_switch_on(hub::Hub& hub) {
  return hub.settings().host_switch(hub::HostSwitch::camera);
}

// The viewer watcher's report.
void watch_vcam_viewer_support(hub::Hub& hub, VcamSourceArea& area,
                               std::optional<std::int64_t> count) {
  const std::int64_t value = count.value_or(-1);
  if (area.viewers.exchange(value) == value) return;
  emit_vcam_source_changed(hub, area);
  if (count) {
    log::info(kVcamLog, "virtual camera: {} app(s) watching", *count);
  } else {
    log::warn(kVcamLog,
              "virtual camera: this computer cannot tell whether any app has it open, so a "
              "stand-in camera will not run");
  }
  update_stand_in(hub, area);
}

// The watchers work on the area that started them, never looking it up again: the Hub
// forgets its areas before it ends them, so a lookup while the area ends would make a new
// one, which nothing stops.
void run_viewer_watcher(hub::Hub& hub, VcamSourceArea& area,
                        std::shared_ptr<std::atomic<bool>> stop) {
  bool told = true;
  platform::watch_vcam_viewers(*area.feed, *stop, [&](std::optional<std::int64_t> n) {
    told = n.has_value();
    watch_vcam_viewer_support(hub, area, n);
  });
  {
    // The area is going away with the Hub: nothing is left to decide.
    std::lock_guard lock(area.watchers_mu);
    if (area.closing) return;
  }
  // A count that cannot be told stays -1; a watch that was stopped leaves 0.
  if (told) {
    area.viewers.store(0);
    emit_vcam_source_changed(hub, area);
  }
  update_stand_in(hub, area);
}

void run_source_watcher(hub::Hub& hub, VcamSourceArea& area,
                        std::shared_ptr<std::atomic<bool>> stop) {
  for (;;) {
    {
      std::unique_lock lock(area.watchers_mu);
      if (area.watchers_cv.wait_for(lock, kSourceWatchPeriod, [&] { return area.closing; })) return;
    }
    if (!vcam_source_device(hub) || !camera_switch_on(hub)) break;
    update_stand_in(hub, area);
  }
  stop->store(true);
  {
    std::lock_guard lock(area.watchers_mu);
    area.watchers_running = false;
    if (area.closing) return;
  }
  update_stand_in(hub, area);
}

// Starts a generation of the two watchers unless one runs. Threads of ended generations are
// joined here (all but the caller's own, which a later start or the area joins).
void start_watchers(hub::Hub& hub, VcamSourceArea& area) {
  std::vector<std::thread> ended;
  std::shared_ptr<std::atomic<bool>> stop;
  {
    std::lock_guard lock(area.watchers_mu);
    if (area.watchers_running || area.closing) return;
    area.watchers_running = true;
    stop = std::make_shared<std::atomic<bool>>(false);
    area.stop = stop;
    const auto self = std::this_thread::get_id();
    for (auto it = area.threads.begin(); it != area.threads.end();) {
      if (it->get_id() != self) {
        ended.push_back(std::move(*it));
        it = area.threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& t : ended)
    if (t.joinable()) t.join();
  std::lock_guard lock(area.watchers_mu);
  try {
    area.threads.push_back(
        base::spawn_named("orvane-vcam-viewers", [&hub, &area, stop] { run_viewer_watcher(hub, area, stop); }));
  } catch (const std::exception& e) {
    log::warn(kVcamLog, "virtual camera: viewer watcher failed to spawn: {}", e.what());
  }
  try {
    area.threads.push_back(base::spawn_named("orvane-vcam-source-watch",
                                             [&hub, &area, stop] { run_source_watcher(hub, area, stop); }));
  } catch (const std::exception& e) {
    log::warn(kVcamLog, "virtual camera: stand-in watcher failed to spawn: {}", e.what());
    // The viewer watcher of this generation ends too, so that it can be joined.
    stop->store(true);
    area.watchers_running = false;
  }
}

}  // namespace

json::Value to_json(const VcamSourceState& s) {
  json::Value v = json::Value::object();
  v["deviceId"] = s.device_id ? json::Value(*s.device_id) : json::Value(nullptr);
  v["feeding"] = s.feeding;
  v["viewers"] = s.viewers;
  return v;
}

VcamSourceArea::VcamSourceArea(hub::Hub&) {
  feed = camera_ext::vcam_feed();
  open = [](const std::string& name) {
    // The stand-in's frames fill the virtual camera's 1280×720 picture.
    auto opened = open_webcam(WebcamRequest{name, false, true});
    if (opened.ok()) (*opened)->request_bgra_width(platform::kVcamWidth);
    return opened;
  };
}

VcamSourceArea::~VcamSourceArea() {
  std::vector<std::thread> ending;
  {
    std::lock_guard lock(watchers_mu);
    closing = true;
    if (stop) stop->store(true);
    ending = std::move(threads);
  }
  watchers_cv.notify_all();
  for (auto& t : ending)
    if (t.joinable()) t.join();
  std::lock_guard lock(slot_mu);
  if (subscription.frames) subscription.frames->unsubscribe(subscription.id);
  camera.reset();
}

std::optional<std::string> vcam_source_device(hub::Hub& hub) {
  auto row = hub.read_setting(kVcamSourceRow);
  if (!row || row->empty() || *row == kVirtualCameraName) return std::nullopt;
  return row;
}

bool vcam_source_feeding(hub::Hub& hub) {
  auto& area = hub.area<VcamSourceArea>();
  std::lock_guard lock(area.slot_mu);
  return area.camera != nullptr && area.subscription.frames != nullptr;
}

VcamSourceState vcam_source(hub::Hub& hub) {
  return state_of(hub, hub.area<VcamSourceArea>());
}

Status set_vcam_source(hub::Hub& hub, const std::optional<std::string>& device_id) {
  if (device_id == kVirtualCameraName) return fail("the virtual camera cannot stand in for itself");
  if (auto written = hub.write_setting(kVcamSourceRow, device_id.value_or("")); !written.ok())
    return written;
  auto& area = hub.area<VcamSourceArea>();
  {
    std::lock_guard lock(area.hold_mu);
    area.hold.reset();
  }
  update_vcam_stand_in(hub);
  return {};
}

void note_client_camera_frame(hub::Hub& hub) {
  auto& area = hub.area<VcamSourceArea>();
  area.client_frame_ms.store(ms_since(area, Clock::now()) + 1);
}

void update_vcam_stand_in(hub::Hub& hub) {
  update_stand_in(hub, hub.area<VcamSourceArea>());
}

namespace {

void update_stand_in(hub::Hub& hub, VcamSourceArea& area) {
  const auto chosen = vcam_source_device(hub);
  const bool switch_on = camera_switch_on(hub);
  if (chosen && switch_on) start_watchers(hub, area);

  bool overlay_holds = false;
  if (chosen) {
    const auto overlay = webcam_handles(hub);
    overlay_holds = overlay && overlay->opened_name() == chosen;
  }
  const std::uint64_t client_at = area.client_frame_ms.load();
  const std::uint64_t now_ms = ms_since(area, Clock::now()) + 1;
  const bool client_recent =
      client_at != 0 && (now_ms <= client_at ? 0 : now_ms - client_at) < kClientCameraPrecedenceMs;
  const bool stand_down = !chosen || !switch_on || !area.feed->present() ||
                          area.viewers.load() <= 0 || overlay_holds || client_recent;

  std::unique_lock slot(area.slot_mu);
  if (stand_down) {
    if (area.camera) {
      log::info(kVcamLog, "virtual camera: this computer's camera is standing down ({})",
                overlay_holds ? "the recording overlay has it" : "nothing to stand in for");
      if (area.subscription.frames) area.subscription.frames->unsubscribe(area.subscription.id);
      area.subscription = {};
      area.camera.reset();
      area.camera_name.clear();
    }
    slot.unlock();
    emit_vcam_source_changed(hub, area);
    return;
  }
  if (area.camera && area.camera_name == *chosen) return;
  {
    std::lock_guard hold(area.hold_mu);
    const auto now = Clock::now();
    if (area.hold && *area.hold > now) return;
    hub.settings().apply_camera_surface();
    auto opened = area.open(*chosen);
    if (!opened.ok()) {
      if (!area.hold)
        log::warn(kVcamLog, "virtual camera: {} would not open: {}", *chosen, opened.error_text());
      area.hold = now + kVcamRetryHold;
      if (area.subscription.frames) area.subscription.frames->unsubscribe(area.subscription.id);
      area.subscription = {};
      area.camera.reset();
      area.camera_name.clear();
    } else {
      log::info(kVcamLog, "virtual camera: standing in with {}", *chosen);
      auto state = std::make_shared<VcamFeedState>();
      state->hub = &hub;
      state->feed = area.feed;
      state->last_preview = Clock::now() - kVcamPreviewPeriod;
      std::shared_ptr<Webcam> camera = *opened;
      WebcamSubscription sub{camera->frames(), 0};
      sub.id = sub.frames->subscribe(
          [state](std::uint32_t w, std::uint32_t h, std::span<const std::uint8_t> bgra) {
            run_vcam_source_feed(*state, w, h, bgra);
          });
      if (area.subscription.frames) area.subscription.frames->unsubscribe(area.subscription.id);
      std::shared_ptr<Webcam> previous = std::exchange(area.camera, camera);
      area.subscription = sub;
      area.camera_name = *chosen;
      previous.reset();
      area.hold.reset();
    }
  }
  slot.unlock();
  emit_vcam_source_changed(hub, area);
}

}  // namespace

std::vector<std::uint8_t> letterbox_vcam_frame(std::uint32_t width, std::uint32_t height,
                                               std::span<const std::uint8_t> bgra) {
  constexpr std::uint32_t W = platform::kVcamWidth, H = platform::kVcamHeight;
  std::vector<std::uint8_t> out(platform::kVcamFrameBytes, 0);
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 255;
  if (width == 0 || height == 0 || bgra.size() < std::size_t(width) * height * 4) return out;
  // The largest size of the frame's aspect that fits, centred.
  std::uint32_t w = W, h = static_cast<std::uint32_t>(std::uint64_t(W) * height / width);
  if (h > H) {
    h = H;
    w = static_cast<std::uint32_t>(std::uint64_t(H) * width / height);
  }
  w = std::max<std::uint32_t>(w, 1);
  h = std::max<std::uint32_t>(h, 1);
  const std::uint32_t x0 = (W - w) / 2, y0 = (H - h) / 2;
  for (std::uint32_t y = 0; y < h; ++y) {
    const std::size_t sy = std::uint64_t(y) * height / h;
    const std::uint8_t* row = bgra.data() + sy * width * 4;
    std::uint8_t* dst = out.data() + (std::size_t(y0 + y) * W + x0) * 4;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t sx = std::uint64_t(x) * width / w;
      std::copy_n(row + sx * 4, 4, dst + std::size_t(x) * 4);
    }
  }
  return out;
}

std::optional<SampledPreview> sample_vcam_preview(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> bgra) {
  if (width == 0 || height == 0) return std::nullopt;
  const std::uint32_t step = std::max<std::uint32_t>(1, width / 480);
  if (height < step) return std::nullopt;
  const std::size_t row = bgra.size() / height;
  if (row < std::size_t(width) * 4) return std::nullopt;
  SampledPreview p;
  p.width = width / step;
  p.height = height / step;
  const std::size_t last =
      std::size_t(p.height - 1) * step * row + std::size_t(p.width - 1) * step * 4 + 3;
  if (p.width == 0 || p.height == 0 || last >= bgra.size()) return std::nullopt;
  p.rgb.resize(std::size_t(p.width) * p.height * 3);
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::uint8_t* src = bgra.data() + std::size_t(y) * step * row;
    std::uint8_t* dst = p.rgb.data() + std::size_t(y) * p.width * 3;
    for (std::uint32_t x = 0; x < p.width; ++x) {
      const std::uint8_t* px = src + std::size_t(x) * step * 4;
      dst[x * 3] = px[2];
      dst[x * 3 + 1] = px[1];
      dst[x * 3 + 2] = px[0];
    }
  }
  return p;
}

}  // namespace orvane::recording
