// The live track hooks of a running session and the late-bound links the session reads.
#include <cmath>

#include "orvane/base/log.hpp"
#include "recording/session.hpp"

namespace orvane::recording {

namespace slots {
wiring::Slot<SideTrackFactory> side_tracks{"recording.side_tracks"};
wiring::Slot<SourceTitleAndApp> source_title_and_app{"recording.source_title_and_app"};
wiring::Slot<SourceRectLookup> source_rect{"recording.source_rect"};
wiring::Slot<WebcamOverlayReader> webcam_overlay{"recording.webcam_overlay"};
wiring::Slot<RecordOutline> record_outline{"recording.record_outline"};
wiring::Slot<RecordingArmed> recording_armed{"recording.recording_armed"};
}  // namespace slots

std::pair<double, double> recording_scales(std::uint32_t frame_width,
                                           const std::optional<screen_capture::SourceRect>& rect,
                                           std::optional<double> display_scale) {
  double scale = 1.0;
  if (rect && frame_width != 0 && rect->width > 0) scale = frame_width / rect->width;
  double points = scale;
  if (rect && display_scale && *display_scale > 0) points = scale * *display_scale;
  return {scale, points};
}

CameraState camera_state_of(const WebcamOverlayConfig& c, bool on) {
  CameraState s;
  s.on = on;
  if (!on) return s;
  s.corner = c.corner;
  s.shape = c.shape;
  s.size = c.size;
  s.opacity = c.opacity;
  s.aspect = c.aspect;
  s.radius = c.radius;
  return s;
}

void RecordingSession::append_scene_ops(const std::string& source, const json::Value& ops) {
  if (source != source_id_ || !ops.is_array() || !side_) return;
  std::vector<json::Value> batch;
  for (const auto& op : ops) batch.push_back(op);
  side_->append_scene_batch(clock_->now(), std::move(batch));
}

void RecordingSession::end_camera_clip() {
  WebcamSubscription current;
  {
    std::lock_guard lock(clip_mu_);
    std::swap(current, current_clip_);
  }
  detach_webcam_from_clips(current);
}

void RecordingSession::begin_camera_clip(const WebcamOverlayConfig& config,
                                         std::shared_ptr<Webcam> running) {
  bool on = false;
  if (config.enabled && running) {
    bool same = false;
    {
      std::lock_guard lock(clip_mu_);
      same = current_clip_.frames && current_clip_.frames == running->frames();
    }
    if (same) {
      on = true;
    } else {
      end_camera_clip();
      camera_clips_->start_clip();
      auto sub = attach_webcam_to_clips(camera_clips_, *running);
      std::lock_guard lock(clip_mu_);
      current_clip_ = std::move(sub);
      on = true;
    }
  } else {
    end_camera_clip();
    camera_clips_->close_clip();
  }
  const double at = clock_->now();
  std::lock_guard lock(tracks_mu_);
  append_camera_track_event(tracks_, at, camera_state_of(config, on));
}

void RecordingSession::apply_recording_keys_config(bool on) {
  const double at = clock_->now();
  std::lock_guard lock(key_tap_mu_);
  if (!side_) return;
  if (on) {
    if (!key_tap_) {
      if (!side_->start_key_tap()) {
        side_->close_keys_span(at);
        return;
      }
      key_tap_ = true;
    }
    side_->open_keys_span(at);
    return;
  }
  if (key_tap_) {
    side_->stop_key_tap();
    key_tap_ = false;
  }
  side_->close_keys_span(at);
}

void RecordingSession::set_pointer_kind(const std::string& kind) {
  {
    std::lock_guard lock(pointer_kind_mu_);
    if (pointer_kind_ == kind) return;
    pointer_kind_ = kind;
  }
  if (side_) side_->set_pointer_kind(kind);
}

std::string RecordingSession::pointer_kind() const {
  std::lock_guard lock(pointer_kind_mu_);
  return pointer_kind_;
}

}  // namespace orvane::recording
