#include "tracks/side_tracks.hpp"

#include <mutex>

#include "cursor/registry.hpp"
#include "cursor/track.hpp"
#include "local_input/key_tap.hpp"
#include "local_input/mouse_tap.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "tracks/keys.hpp"
#include "tracks/mouse_events.hpp"
#include "tracks/scene_track.hpp"

namespace orvane::tracks {
namespace {

constexpr std::string_view kTracksLog = "orvane::tracks";

class Recorders final : public recording::SideTrackRecorders {
 public:
  Recorders(const recording::SideTrackContext& c, const SideTrackSystem& sys)
      : context_(c), system_(sys) {
    paused_ = std::shared_ptr<std::atomic<bool>>(c.cells, &c.cells->paused);
    auto input = sys.input;
    keys_ = std::make_shared<Locked<KeyRecorder>>(
        KeyRecorder([input](std::uint16_t code, std::uint16_t make_code,
                            std::uint64_t mods) -> std::optional<std::string> {
          if (!input) return std::nullopt;
          return input->key_text(code, make_code, mods);
        }));
    if (c.source_rect) {
      sampler_.source_origin = {c.source_rect->x, c.source_rect->y};
      sampler_.source_size = {c.source_rect->width, c.source_rect->height};
    } else {
      sampler_.active = 0;
    }
    *sampler_.pointer_style = c.pointer_kind.empty() ? "os" : c.pointer_kind;
    *sampler_.last_style = "os";
    if (c.append_cursor_row) {
      sampler_.cursor_track = [append = c.append_cursor_row](std::string_view, std::string_view,
                                                             double t, json::Value row) {
        append(t, std::move(row));
      };
    }
  }

  ~Recorders() override {
    stop_mouse_tap();
    stop_key_tap();
    stop_ui_sampler();
  }

  bool start_mouse_tap() override {
    if (!system_.input) return false;
    std::optional<FrameGeometry> geometry;
    const auto [w, h] = context_.cells->size();
    if (context_.source_rect && w != 0 && h != 0)
      geometry = FrameGeometry{context_.source_rect->x,
                               context_.source_rect->y,
                               context_.source_rect->width,
                               context_.source_rect->height,
                               w,
                               h};
    mouse_ = std::make_shared<Locked<MouseEventRecorder>>(MouseEventRecorder(geometry));
    local_input::RecordingPointerSink sink;
    sink.paused = paused_;
    sink.clock = [clock = context_.clock] { return std::optional<double>(clock->now()); };
    sink.record = [mouse = mouse_](const local_input::PointerEvent& e) {
      std::lock_guard lock(mouse->mu);
      mouse->value.record(e);
    };
    mouse_watch_ = local_input::subscribe_recording(system_.input, std::move(sink));
    return mouse_watch_ != nullptr;
  }
  void stop_mouse_tap() override { mouse_watch_.reset(); }
  std::vector<std::pair<double, json::Value>> take_mouse_event_rows() override {
    if (!mouse_) return {};
    std::lock_guard lock(mouse_->mu);
    return mouse_->value.take_rows();
  }

  void sample_pointer(double at_secs) override {
    if (!system_.cursors || sampler_.active != 1) return;
    const auto [w, h] = context_.cells->size();
    sampler_.frame_size = {w, h};
    cursor::sample_cursor_track(sampler_, cursor::cursor_registry(), *system_.cursors, at_secs);
  }
  void set_pointer_kind(const std::string& kind) override {
    std::lock_guard lock(*sampler_.style_mu);
    *sampler_.pointer_style = kind;
  }

  bool start_key_tap() override {
    if (!system_.input) return false;
    key_tap_ = local_input::KeyTap::start(
        system_.input,
        [keys = keys_](const local_input::KeyTapEvent& e) {
          std::lock_guard lock(keys->mu);
          keys->value.handle(e);
        },
        [clock = context_.clock] { return std::optional<double>(clock->now()); }, paused_);
    return key_tap_ != nullptr;
  }
  void stop_key_tap() override { key_tap_.reset(); }
  void open_keys_span(double at_secs) override {
    std::lock_guard lock(keys_->mu);
    keys_->value.open_span(at_secs);
  }
  void close_keys_span(double at_secs) override {
    std::lock_guard lock(keys_->mu);
    keys_->value.close_span(at_secs);
  }

  void append_scene_batch(double at_secs, std::vector<json::Value> ops) override {
    std::lock_guard lock(scene_mu_);
    scene_.push_batch(at_secs, std::move(ops));
  }

  void start_ui_sampler() override {
    if (!system_.ui.read || ui_thread_.running()) return;
    UiSamplerArgs args{context_.source_id, context_.cells, context_.clock, ui_mu_, ui_,
                       system_.ui,         system_.ui_gap};
    ui_thread_ = base::OwnedThread(
        "recording-ax",
        [args = std::move(args)](const base::CancelToken& stop) { run_ui_sampler(stop, args); });
  }
  void stop_ui_sampler() override { ui_thread_.stop(); }

  std::vector<captures::TrackFile> file_tracks(std::uint32_t width, std::uint32_t height) override {
    std::vector<captures::TrackFile> out;
    {
      std::lock_guard lock(*sampler_.pointer_mu);
      if (auto doc = cursor::mouse_track_json(*sampler_.pointer_record, width, height))
        out.push_back({"mouse", "orvane/track.mouse@1", sampler_.pointer_record->rows.size(),
                       "mouse.json", std::move(*doc)});
    }
    {
      std::lock_guard lock(scene_mu_);
      if (auto doc = scene_.document())
        out.push_back(
            {"scene", std::string(kSceneSchema), scene_.op_count(), "scene.json", std::move(*doc)});
    }
    {
      std::lock_guard lock(keys_->mu);
      keys_->value.flush_repeat();
      if (auto doc = keys_document(keys_->value))
        out.push_back({"keys", std::string(kKeysSchema), keys_->value.row_count(), "keys.json",
                       std::move(*doc)});
    }
    {
      std::lock_guard lock(*ui_mu_);
      if (auto doc = ui_->document(width, height))
        out.push_back({"ui", std::string(kUiSchema), ui_->size(), "ui.json", std::move(*doc)});
    }
    return out;
  }

 private:
  template <class T>
  struct Locked {
    explicit Locked(T v) : value(std::move(v)) {}
    std::mutex mu;
    T value;
  };

  recording::SideTrackContext context_;
  SideTrackSystem system_;
  std::shared_ptr<std::atomic<bool>> paused_;
  std::shared_ptr<Locked<MouseEventRecorder>> mouse_;
  std::unique_ptr<platform::RawInputWatch> mouse_watch_;
  cursor::CursorSampler sampler_;
  std::shared_ptr<Locked<KeyRecorder>> keys_;
  std::unique_ptr<local_input::KeyTap> key_tap_;
  std::mutex scene_mu_;
  SceneTrack scene_;
  std::shared_ptr<std::mutex> ui_mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<UiSamples> ui_ = std::make_shared<UiSamples>();
  base::OwnedThread ui_thread_;
};

}  // namespace

std::unique_ptr<recording::SideTrackRecorders> make_side_track_recorders(
    const recording::SideTrackContext& context, const SideTrackSystem& system) {
  return std::make_unique<Recorders>(context, system);
}

void wire_side_tracks(SideTrackSystem system) {
  if (!system.cursors) system.cursors = cursor::cursor_service();
  if (!system.input) log::info(kTracksLog, "recordings have no mouse-event and keys tracks");
  recording::slots::side_tracks.fill(
      [system = std::move(system)](const recording::SideTrackContext& context) {
        return make_side_track_recorders(context, system);
      });
}

}  // namespace orvane::tracks
