#include "capture_take/crop_surface.hpp"

#include <functional>
#include <mutex>

#include <nlohmann/json.hpp>

#include "commands/shared_objects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "hud/activation.hpp"
#include "hud/crop_window.hpp"
#include "local_input/commands.hpp"
#include "local_input/crop_follow.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/displays.hpp"
#include "platform/screen/screen.hpp"
#include "platform/shell/shell.hpp"
#include "shortcuts/shortcuts.hpp"
#include "surface/host.hpp"

namespace orvane::capture_take {

namespace {

bool is_crop_label(std::string_view label) {
  return label.substr(0, kCropLabelPrefix.size()) == kCropLabelPrefix;
}

// The crop windows as the pointer follower sees them; the shell is not kept alive by it.
class ShellCropWindows final : public local_input::CropWindows {
 public:
  ShellCropWindows(std::weak_ptr<platform::shell::Shell> shell,
                   std::shared_ptr<screen_capture::Displays> displays)
      : shell_(std::move(shell)), displays_(std::move(displays)) {}
  // The follower calls from its own thread; the shell knows its windows on the main thread
  // only, so every look at them is posted there.
  void emit_crop_alt(bool down) override {
    auto shell = shell_.lock();
    if (!shell) return;
    (void)shell->run_on_main("the crop windows' Alt key", [weak = shell_, down] {
      auto s = weak.lock();
      if (!s) return;
      const std::string payload = down ? R"({"alt":true})" : R"({"alt":false})";
      for (const auto& label : s->window_labels()) {
        if (is_crop_label(label)) s->emit_to(label, "crop:alt", payload);
      }
    });
  }
  std::optional<std::string> display_at(std::int32_t x, std::int32_t y) override {
    for (const auto& m : displays_->enumerate_monitors()) {
      if (x >= m.rect.x && y >= m.rect.y && x < m.rect.x + std::int64_t(m.rect.width) &&
          y < m.rect.y + std::int64_t(m.rect.height)) {
        return displays_->display_id_of_monitor(m.handle);
      }
    }
    return std::nullopt;
  }
  bool exists(const std::string& label) override {
    return ask_window(label, std::chrono::seconds(1),
                      [](const platform::shell::Window*) { return true; });
  }
  bool visible(const std::string& label, std::chrono::milliseconds limit) override {
    return ask_window(label, limit,
                      [](const platform::shell::Window* w) { return w->is_visible(); });
  }
  void focus(const std::string& label) override {
    auto shell = shell_.lock();
    if (!shell) return;
    (void)shell->run_on_main("a crop window's focus", [weak = shell_, label] {
      auto s = weak.lock();
      if (auto w = s ? s->window(label) : nullptr) (void)w->focus();
    });
  }

 private:
  // `question` of the label's window, asked on the main thread; false without the window or
  // when no answer comes within `limit`.
  bool ask_window(const std::string& label, std::chrono::milliseconds limit,
                  std::function<bool(const platform::shell::Window*)> question) {
    auto shell = shell_.lock();
    if (!shell) return false;
    auto answer = std::make_shared<base::Queue<bool>>();
    const bool posted = shell->run_on_main(
        "a crop window's question", [weak = shell_, label, answer, question = std::move(question)] {
          auto s = weak.lock();
          auto w = s ? s->window(label) : nullptr;
          answer->push(w != nullptr && question(w.get()));
        });
    if (!posted) return false;
    return answer->pop_for(limit).value_or(false);
  }

  std::weak_ptr<platform::shell::Shell> shell_;
  std::shared_ptr<screen_capture::Displays> displays_;
};

// The pointer follower of the current surface; replaced (and joined) by the next one.
struct CropFollower {
  std::mutex mu;
  base::OwnedThread thread;
};
CropFollower& crop_follower() {
  static CropFollower follower;
  return follower;
}

}  // namespace

std::shared_ptr<local_input::CropWindows> shell_crop_windows(
    std::weak_ptr<platform::shell::Shell> shell,
    std::shared_ptr<screen_capture::Displays> displays) {
  return std::make_shared<ShellCropWindows>(std::move(shell), std::move(displays));
}

void stop_crop_pointer_follow() {
  base::OwnedThread running;
  {
    std::lock_guard lock(crop_follower().mu);
    running = std::move(crop_follower().thread);
  }
  running.stop();
}

std::shared_ptr<platform::shell::Shell> crop_shell(commands::SharedState& app) {
  auto host = app.get(commands::shared::surface_host);
  if (!host) return nullptr;
  return std::shared_ptr<platform::shell::Shell>(host, &host->shell());
}

std::uint64_t crop_generation() {
  return hud::current_crop_generation();
}

std::uint64_t show_crop_surface(commands::SharedState& app, hud::PendingCapture& pending,
                                std::uint64_t episode, const std::vector<std::string>& sources,
                                hud::CaptureMode mode) {
  if (!pending.is_episode(episode)) return crop_generation();
  // The crop windows' generation moves on with this surface; the pointer follower keeps its
  // own count, moved on beside it, and ends once a newer surface or a leave moves it again.
  const std::uint64_t generation = hud::advance_crop_generation();
  // What is in front now gets activation back when capture mode is left.
  hud::note_foreground_window("crop surface up");
  auto shell = crop_shell(app);
  auto input = app.get(commands::shared::local_input);
  auto displays = std::make_shared<screen_capture::Displays>(platform::x11_screen_system());
  if (shell && input && input->raw_input) {
    std::lock_guard lock(crop_follower().mu);
    crop_follower().thread = local_input::start_crop_pointer_follow(
        shell_crop_windows(shell, displays), input->raw_input);
  } else {
    local_input::advance_crop_generation();
  }
  shortcuts::register_global_shortcuts(app);

  hud::CropOpenJob job;
  job.episode = episode;
  job.mode = mode;
  auto hub = app.get(commands::shared::hub);
  job.recording = hub && hub->settings().screen_recording_experiment_on();
  for (const auto& source : sources) {
    job.entries.push_back({source, displays->display_bounds_of_source(source)});
  }
  (void)hud::post_open_crop_windows(app, std::move(job));
  return generation;
}

void emit_crop_frames(platform::shell::Shell& shell, const hud::PendingCapture& pending,
                      const std::vector<std::string>& sources, bool recording) {
  for (const auto& source : sources) {
    auto view = pending.for_source(source, recording);
    if (!view) return;
    shell.emit_to(std::string(kCropLabelPrefix) + source, "crop:frame",
                  json::write(hud::to_json(*view)));
  }
}

void signal_crop_window(platform::shell::Shell& shell, const hud::PendingCapture& pending,
                        const std::optional<std::string>& source, std::string_view event) {
  auto target = pending.episode_source();
  if (!target) target = source;
  if (!target) return;
  shell.emit_to(std::string(kCropLabelPrefix) + *target, event, "null");
}

void clear_crop_windows(platform::shell::Shell& shell) {
  for (const auto& label : shell.window_labels()) {
    if (!is_crop_label(label)) continue;
    shell.emit_to(label, "crop:clear", "null");
    if (auto w = shell.window(label)) (void)w->hide();
  }
}

void leave_capture_mode(commands::SharedState& app, bool hand_back) {
  hud::advance_crop_generation();
  local_input::advance_crop_generation();
  shortcuts::register_global_shortcuts(app);
  if (auto host = app.get(commands::shared::surface_host)) {
    std::weak_ptr<surface::SurfaceHost> weak = host;
    (void)host->shell().run_on_main("the crop windows' clearing", [weak, hand_back] {
      if (auto h = weak.lock()) hud::clear_crop_windows(*h, hand_back);
    });
  }
}

bool emit_crop_areas(platform::shell::Shell& shell, const std::string& source,
                     std::uint64_t generation, const std::vector<capture_shot::AreaEntry>& areas) {
  if (areas.empty() || generation != crop_generation()) return false;
  json::Value list = json::Value::array();
  for (const auto& a : areas) list.push_back(capture_shot::to_json(a));
  shell.emit_to(std::string(kCropLabelPrefix) + source, "crop:areas", json::write(list));
  return true;
}

bool emit_crop_boxes(platform::shell::Shell& shell, const std::string& source,
                     std::uint64_t generation, bool ui, const json::Value& boxes) {
  if (!boxes.is_array() || boxes.empty() || generation != crop_generation()) return false;
  const std::string label = std::string(kCropLabelPrefix) + source;
  if (!shell.window(label)) return false;
  shell.emit_to(label, ui ? "crop:ui" : "crop:text", json::write(boxes));
  return true;
}

}  // namespace orvane::capture_take
