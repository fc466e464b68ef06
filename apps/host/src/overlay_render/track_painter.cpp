#include "overlay_render/track_painter.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

#include "capture_editor/records/records.hpp"
#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/recording/track_overlay_painter.hpp"

namespace orvane::overlay_render {
namespace {

std::vector<PointerSample> pointer_samples(const recording::PointerHistory& history) {
  std::vector<PointerSample> out;
  out.reserve(history.events().size());
  for (const auto& e : history.events()) {
    PointerSample s;
    s.at = e.at_secs;
    s.kind = e.kind;
    s.x = e.x;
    s.y = e.y;
    s.button = e.button;
    if (e.clicks) {
      s.clicks = static_cast<std::int64_t>(
          std::min<std::uint64_t>(*e.clicks, std::numeric_limits<std::int64_t>::max()));
    }
    s.dx = e.dx;
    s.dy = e.dy;
    if (!e.mods.empty()) s.mods = e.mods;
    s.from_client = e.by == 1;
    out.push_back(std::move(s));
  }
  return out;
}

recording::OverlayJob overlay_job_of(capture_edit::Job job) {
  recording::OverlayJob out;
  out.width = job.width;
  out.height = job.height;
  out.picture_width = job.picture_width;
  out.picture_height = job.picture_height;
  out.fps = job.fps;
  out.frames = job.frames;
  out.start_secs = job.start_secs;
  if (job.crop) out.crop = recording::CropRect{job.crop->x, job.crop->y, job.crop->width,
                                               job.crop->height};
  for (const auto& [name, channel] : job.edit.channels) {
    out.channels[name] = recording::ChannelSetting{channel.on, channel.level};
  }
  out.marks_on = job.edit.marks_on;
  if (job.edit.framing) {
    out.framing = std::move(job.edit.framing->spec);
    out.framing_position = {static_cast<double>(job.edit.framing->placement.x),
                            static_cast<double>(job.edit.framing->placement.y)};
  }
  out.pointer_off = job.pointer.off;
  out.pointer_texture = std::move(job.pointer.texture);
  out.pointer_size = job.pointer.size;
  out.pointer_opacity = job.pointer.opacity;
  return out;
}

recording::OverlayPlay overlay_play_of(capture_edit::Play play) {
  recording::OverlayPlay out;
  out.width = play.width;
  out.height = play.height;
  out.scale = play.scale;
  out.points_scale = play.points_scale;
  out.source_id = std::move(play.source_id);
  out.tracks = std::move(play.tracks);
  out.track_data = std::move(play.track_data);
  return out;
}

// One member of the bundle read by its record reader; a missing member reads as null.
template <class T>
Result<T> read_bundle_member(const json::Value& bundle, const char* key) {
  auto read = json::decode_value<T>(json::member_or_null(bundle, key));
  if (!read.ok()) return read.error().context("reading the bundle");
  return std::move(read).value();
}

class ReplayTrackPainter final : public TrackPainter {
 public:
  explicit ReplayTrackPainter(recording::TrackOverlayPainter painter)
      : painter_(std::move(painter)) {
    const auto& job = painter_.job;
    setup_.start_secs = job.start_secs;
    setup_.fps = job.fps == 0 ? 1 : job.fps;
    setup_.total_frames = job.frames;
    setup_.width = job.width;
    setup_.height = job.height;
    setup_.ox = painter_.layer_offset[0];
    setup_.oy = painter_.layer_offset[1];
    setup_.picture_width = job.picture_width;
    setup_.picture_height = job.picture_height;
    // A framed frame carries its pointer as a record, drawn over the frame once it is
    // framed: the painter does not also draw it into the overlay picture.
    setup_.pointer_body = job.framing.has_value();
    setup_.has_mouse_track = painter_.mouse.has_value();
    setup_.pointer_history = pointer_samples(painter_.history);
  }

  const Setup& setup() const override { return setup_; }

  Result<PaintedLayers> paint_layers(
      std::uint32_t, double t,
      const std::function<void(const canvas::Canvas2d& layer)>& composite) override {
    // Both callers keep the picture they made of the frame before.
    recording::FrameLayers layers = painter_.paint_frame(t, composite, true);
    PaintedLayers out;
    if (!layers.mosaics.empty()) {
      std::string text;
      draw::write_logical_mosaics(text, layers.mosaics);
      if (auto parsed = json::parse(text); parsed.ok()) out.mosaics = std::move(parsed).value();
    }
    out.view = layers.view;
    out.as_before = layers.as_before;
    if (layers.pointer) {
      const auto& p = *layers.pointer;
      out.pointer = PointerReport{p.shader_key.value_or(p.kind),
                                  p.x,
                                  p.y,
                                  p.unit,
                                  p.alpha,
                                  p.at_secs,
                                  {p.scale[0], p.scale[1], p.offset[0], p.offset[1]}};
    }
    return out;
  }

 private:
  recording::TrackOverlayPainter painter_;
  Setup setup_;
};

}  // namespace

Result<recording::TrackOverlayPainter> read_track_overlay_painter(
    const json::Value& bundle, recording::OverlayServices services) {
  ORVANE_ASSIGN(capture_edit::Job job, read_bundle_member<capture_edit::Job>(bundle, "job"));
  ORVANE_ASSIGN(capture_edit::Play play, read_bundle_member<capture_edit::Play>(bundle, "play"));
  return recording::build_track_overlay_painter(overlay_job_of(std::move(job)),
                                                overlay_play_of(std::move(play)), bundle,
                                                std::move(services));
}

TrackPainterFactory replay_track_painter(ReplayPainterServices services) {
  return [services = std::move(services)](
             const json::Value& bundle) -> Result<std::unique_ptr<TrackPainter>> {
    recording::OverlayServices lent;
    lent.cursor_set = services.cursor_set;
    const json::Value& id = json::member_or_null(json::member_or_null(bundle, "job"), "captureId");
    if (services.picture_roots && id.is_string()) {
      lent.pictures = services.picture_roots(id.get_ref<const std::string&>());
    }
    ORVANE_ASSIGN(recording::TrackOverlayPainter painter,
                  read_track_overlay_painter(bundle, std::move(lent)));
    return std::unique_ptr<TrackPainter>(std::make_unique<ReplayTrackPainter>(std::move(painter)));
  };
}

}  // namespace orvane::overlay_render
