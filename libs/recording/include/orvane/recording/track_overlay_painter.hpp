// The track overlay painter: what the player's preview and the export's overlay render build
// once from an overlay bundle ({job, play, catalog, sprites, plugins, desktopPath}) to draw
// the recorded tracks over the video, frame by frame: the ink, the pointer with the system
// pointer's picture, and the keycaps, each a layer of the job's picture size handed to the
// caller to composite. The job and the play record come already read (the program reads them
// strictly and refuses a bundle whose job or play does not read); past them building never
// fails: a missing, switched-off or malformed track only leaves its layer unpainted.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/draw/scene_model.hpp"
#include "orvane/json/value.hpp"
#include "orvane/pointer/press_marks.hpp"
#include "orvane/recording/replay_models.hpp"
#include "orvane/recording/replay_painting.hpp"
#include "orvane/recording/scene_replay.hpp"
#include "orvane/recording/track_readers.hpp"

namespace orvane::recording {

struct ChannelSetting {
  bool on = true;
  std::optional<double> level;
};

// The bundle's job, as the painter uses it.
struct OverlayJob {
  std::uint32_t width = 0, height = 0;                  // the output frame
  std::uint32_t picture_width = 0, picture_height = 0;  // the recorded picture in it
  std::uint32_t fps = 30, frames = 0;
  double start_secs = 0;
  std::optional<CropRect> crop;
  std::map<std::string, ChannelSetting> channels;
  bool marks_on = true;
  std::optional<json::Value> framing;
  std::array<double, 2> framing_position{};  // where the picture sits in the framed layout
  bool pointer_off = false;
  std::string pointer_texture;
  double pointer_size = 1;
  double pointer_opacity = 1;
};

// The bundle's play record: the recording as the painter sees it.
struct OverlayPlay {
  double width = 0, height = 0;  // the recorded source
  double scale = 1;              // its device pixel ratio
  std::optional<double> points_scale;
  std::string source_id;
  json::Value tracks = json::Value::object();      // track records by name
  json::Value track_data = json::Value::object();  // further track data by name
};

struct ZoomEvent {
  double at_secs = 0, x = 0, y = 0, width = 0, height = 0;
};
// An object with a finite number "at_secs" and numbers "x", "y", "width", "height".
std::optional<ZoomEvent> read_replay_zoom_event(const json::Value& event);

// What the program supplies: where picture files may come from and the loader of its cursor
// plugins (none: only the built-in pointer kinds are drawn).
struct OverlayServices {
  PictureRoots pictures;
  CursorSetLoader cursor_set;
};

// What painting one frame tells besides its layers.
struct FrameLayers {
  std::vector<draw::LogicalMosaic> mosaics;
  std::array<double, 3> view{1, 0, 0};  // scene scale and translation
  std::optional<ReplayedPointer> pointer;
  // The frame shows just what the frame painted before it showed: nothing was painted and no
  // layer handed over, and the caller keeps the picture it made of that frame.
  bool as_before = false;
};

// What a frame showed, for telling whether the next one shows the same.
struct ShownFrame {
  double t = 0;
  std::optional<CropRect> crop;
  const CursorEvent* cursor = nullptr;
  std::optional<MouseSample> sample;
  std::vector<pointer::PointerMark> marks;
  // Nothing in it moves by itself: no animating pointer, no keycap.
  bool still = false;
  std::vector<draw::Shape> ink;
  FrameLayers layers;
};

struct TrackOverlayPainter {
  OverlayJob job;
  FrameView view;
  PointerView pointer_view;
  std::optional<canvas::Canvas2d> canvas;
  PointerHistory history;
  std::vector<ZoomEvent> zoom_events;
  std::optional<SceneReplay> scene;
  std::optional<MouseTrack> mouse;
  std::optional<std::vector<PointerEvent>> mouse_events;
  std::optional<std::vector<CursorEvent>> cursor_events;
  std::optional<KeyPresses> key_presses;
  PointerSkin skin;
  ScenePictureSource pictures;
  SpriteTable sprites;
  std::map<std::string, canvas::Image> sprite_pictures;  // "" holds the default pointer's
  std::array<double, 2> layer_offset{};
  double logical_width = 1000;
  double scene_level = 1, keys_level = 1;
  draw::Transform scene_transform = draw::kIdentity;
  bool pointer_placeable = false;
  bool has_shader_cursor = false;
  // The cursor plugins, loaded once when the painter is built and used for every frame.
  CursorSet cursors;
  // The frame painted or passed last.
  std::optional<ShownFrame> shown;

  // Paints the layers of the frame at capture second t (ink, then pointer, then keys), each
  // handed to `composite` once painted. Nothing is handed over without a canvas. A framed
  // frame carries its pointer as a record, drawn once it is framed: its pointer and marks
  // are then placed, not painted. For a caller that keeps the picture it made of each frame
  // (`keeps_picture`), a frame that shows what the frame before it showed (the same ink, the
  // pointer still where it was and nothing moving by itself) is not painted again: it
  // answers that frame's layers, marked `as_before`, and hands nothing over.
  FrameLayers paint_frame(double t,
                          const std::function<void(const canvas::Canvas2d& layer)>& composite,
                          bool keeps_picture = false);
  // The view at t: the recording's crop composed with the zoom in effect.
  FrameView view_at(double t) const;
  // What the frame at t shows but for its ink, in the view `v`.
  ShownFrame shown_at(double t, const FrameView& v) const;
};

// The painter of a job over a play record; `bundle` gives the cursor catalog and sprites.
TrackOverlayPainter build_track_overlay_painter(OverlayJob job, const OverlayPlay& play,
                                                const json::Value& bundle,
                                                OverlayServices services);

}  // namespace orvane::recording
