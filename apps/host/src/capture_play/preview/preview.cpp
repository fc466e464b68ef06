#include "capture_play/preview/preview.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>

#include "capture_editor/player_frames.hpp"
#include "capture_editor/recording_document.hpp"
#include "framing/clip_framing.hpp"
#include "framing/still_painter.hpp"
#include "native_surfaces/export_pointer.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/pixels/pixels.hpp"
#include "orvane/recording/camera_placement.hpp"
#include "overlay_render/bundle.hpp"
#include "platform/media_runtime/media_runtime.hpp"
#include "recording/shared_rules.hpp"
#include "video_export/audio.hpp"
#include "video_export/export.hpp"
#include "video_export/framed_frame.hpp"

namespace orvane::capture_play {

using base::ErrorKind;
using base::fail;
using json::Value;

namespace {

constexpr const char* kPreviewLog = "orvane::capture_play::preview";
constexpr std::size_t kMaxSessions = 2;

const Value* member(const Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

const Value* member_or_empty(const Value& v, const char* key) {
  static const Value empty = Value::object();
  const Value* m = member(v, key);
  return m ? m : &empty;
}

std::optional<double> number_of(const Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<capture_edit::Region> region_of(const Value* v) {
  if (v == nullptr || !v->is_object()) return std::nullopt;
  auto x = number_of(member(*v, "x")), y = number_of(member(*v, "y"));
  auto w = number_of(member(*v, "width")), h = number_of(member(*v, "height"));
  if (!x || !y || !w || !h) return std::nullopt;
  return capture_edit::Region{*x, *y, *w, *h};
}

std::uint32_t whole_of(const Value* v) {
  auto n = number_of(v);
  if (!n || !std::isfinite(*n) || *n < 0) return 0;
  return static_cast<std::uint32_t>(std::min(*n, 4294967295.0));
}

std::string number_text(double v) {
  return json::write(Value(v));
}

std::string region_text(const std::optional<capture_edit::Region>& r) {
  if (!r) return "none";
  return number_text(r->x) + "," + number_text(r->y) + "," + number_text(r->width) + "," +
         number_text(r->height);
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return v;
}

// How many zoom events the recording's zoom track holds, inline or in its data file; none
// when the edit switches the zoom channel off.
// The zoom events of the play document (its track's inline events or loaded payload), none
// when the edit switches the zoom channel off.
std::vector<video_rows::ZoomEvent> zoom_events_of(const Value& doc,
                                                  const capture_edit::PlaybackEdit& edit) {
  Value sidecar = Value::object();
  sidecar["tracks"] = Value::object();
  for (const char* from : {"tracks", "trackData"}) {
    const Value* zoom = member(*member_or_empty(doc, from), "zoom");
    const Value* events = zoom ? member(*zoom, "events") : nullptr;
    if (events && events->is_array()) {
      sidecar["tracks"]["zoom"] = Value{{"storage", "inline"}, {"events", *events}};
      break;
    }
  }
  std::vector<video_rows::ZoomEvent> out;
  for (const auto& z : capture_edit::zoom_shots_of_document(sidecar, edit))
    out.push_back({z.at_secs, z.x, z.y, z.width, z.height});
  return out;
}

std::string zoom_text(const std::vector<video_rows::ZoomEvent>& events) {
  std::string out;
  for (const auto& z : events) {
    out += number_text(z.at_secs) + ":" + number_text(z.x) + "," + number_text(z.y) + "," +
           number_text(z.width) + "," + number_text(z.height) + ";";
  }
  return out;
}

// The webcam clips of the document with their placements as the edit and the camera track
// say; none when the edit shows no camera.
std::vector<video_export::ExportCameraClip> camera_clips_of(const Value& doc,
                                                            const Value& edit_json) {
  std::vector<video_export::ExportCameraClip> slots;
  if (const Value* clips = member(doc, "cameraClips"); clips && clips->is_array()) {
    for (const Value& c : *clips) {
      const Value* path = member(c, "path");
      if (!path || !path->is_string()) continue;
      video_export::ExportCameraClip slot;
      slot.path = path->get<std::string>();
      slot.start_secs = number_of(member(c, "startSecs")).value_or(0);
      slot.width = whole_of(member(c, "width"));
      slot.height = whole_of(member(c, "height"));
      slots.push_back(std::move(slot));
    }
  }
  // The camera track's events inline in its entry, else in its data file.
  const Value* camera = member(*member_or_empty(doc, "tracks"), "camera");
  if (!camera || !member(*camera, "events")) {
    if (const Value* data = member(*member_or_empty(doc, "trackData"), "camera")) camera = data;
  }
  return recording::camera_placements_from_document(edit_json, camera ? *camera : Value(),
                                                    std::move(slots));
}

std::string camera_text(const std::vector<video_export::ExportCameraClip>& clips) {
  Value list = Value::array();
  for (const auto& c : clips) {
    Value placements = Value::array();
    for (const auto& p : c.placements) {
      placements.push_back(
          Value::array({p.at_secs, p.config.corner, p.config.size, p.config.shape, p.config.opacity,
                        p.config.aspect ? Value(*p.config.aspect) : Value(),
                        p.config.radius ? Value(*p.config.radius) : Value()}));
    }
    list.push_back(Value::array({c.path.string(), c.start_secs, c.width, c.height, placements}));
  }
  return json::write(list);
}

}  // namespace

// ---- track overlays ----

Result<PreviewOverlays> open_preview_overlays(std::string_view bundle,
                                              const overlay_render::TrackPainterFactory& factory) {
  auto parsed = json::parse(bundle);
  if (!parsed.ok()) return parsed.error().context("reading the bundle");
  if (!factory) return fail(ErrorKind::unavailable, "the track painter is not available");
  ORVANE_ASSIGN(auto painter, factory(*parsed));
  PreviewOverlays o;
  const auto& s = painter->setup();
  o.fps = s.fps == 0 ? 1 : s.fps;
  o.start = s.start_secs;
  o.width = std::max<std::uint32_t>(s.width, 1);
  o.height = std::max<std::uint32_t>(s.height, 1);
  o.painter = std::move(painter);
  o.canvas = std::make_unique<capture_edit::OverlayCanvas>(o.width, o.height);
  o.frame.picture.assign(static_cast<std::size_t>(o.width) * o.height * 4, 0);
  return o;
}

Result<const OverlayFrame*> paint_preview_overlays(PreviewOverlays& o, std::uint32_t n) {
  const auto& s = o.painter->setup();
  const double t = o.start + static_cast<double>(n) / o.fps;
  capture_edit::OverlayCanvas& c = *o.canvas;
  c.clear_first = true;
  ORVANE_ASSIGN(overlay_render::PaintedLayers layers,
                o.painter->paint_layers(n, t, [&](const canvas::Canvas2d& layer) {
                  capture_edit::blit_layer_onto_overlay(c, layer, layer.width(), layer.height(),
                                                        s.ox, s.oy);
                }));
  // A frame that shows what the frame before showed keeps that frame's picture.
  if (!layers.as_before) {
    if (c.clear_first) {
      c.canvas.clear_rect(0, 0, c.width, c.height);
      c.clear_first = false;
    }
    o.frame.picture.resize(static_cast<std::size_t>(o.width) * o.height * 4);
    if (!c.canvas.read_rgba_premul_into(o.frame.picture)) {
      return fail("the overlay surface would not read back");
    }
  }
  o.frame.mosaics.clear();
  if (layers.mosaics.is_array() && !layers.mosaics.empty()) {
    Status read = json::decode_value(
        layers.mosaics, [&](json::Reader& r) { return json::read_json(r, o.frame.mosaics); });
    if (!read.ok()) o.frame.mosaics.clear();
  }
  o.frame.view = layers.view;
  o.frame.pointer_samples.clear();
  if (s.pointer_body && s.has_mouse_track) {
    o.frame.pointer_samples = overlay_render::render_overlay_tracks(s, n, t, layers.pointer);
  }
  return &o.frame;
}

// ---- the opener ----

std::optional<capture_edit::Region> compose_crop(const std::optional<capture_edit::Region>& e,
                                                 const std::optional<capture_edit::Region>& d) {
  if (e && d) {
    return capture_edit::Region{d->x + e->x * d->width, d->y + e->y * d->height,
                                d->width * e->width, d->height * e->height};
  }
  return e ? e : d;
}

PictureSize preview_picture_size(std::uint32_t cw, std::uint32_t ch, std::uint32_t asked) {
  const double cropped = cw == 0 ? 1.0 : static_cast<double>(cw);
  const double scale = std::min(static_cast<double>(asked) / cropped, 1.0);
  auto side = [&](std::uint32_t v) {
    const double r = std::clamp(std::round(v * scale), 0.0, 4294967295.0);
    const auto s = static_cast<std::uint32_t>(r);
    return s < 2 ? 1u : s;
  };
  return {side(cw), side(ch), scale};
}

double preview_start_secs(const capture_edit::PlaybackEdit& edit) {
  if (!edit.trim || !std::isfinite(edit.trim->start_secs)) return 0;
  return std::max(edit.trim->start_secs, 0.0);
}

Result<OpenedRecording> open_recording_for_preview(
    const captures::CaptureStore& store, const std::string& capture_id,
    const capture_edit::PlaybackEdit& edit, std::uint32_t width,
    const overlay_render::TrackPainterFactory& factory) {
  ORVANE_TRY(platform::ensure_gstreamer());
  ORVANE_ASSIGN(std::optional<Value> loaded,
                capture_edit::load_recording_document(store, capture_id));
  if (!loaded) return fail(ErrorKind::not_found, capture_id + " has nothing to play");
  const Value& doc = *loaded;
  const std::uint32_t frame_width = whole_of(member(doc, "width"));
  const std::uint32_t frame_height = whole_of(member(doc, "height"));
  const auto crop = compose_crop(edit.crop, region_of(member(doc, "crop")));
  std::optional<captures::NormRect> norm;
  if (crop) norm = captures::NormRect{crop->x, crop->y, crop->width, crop->height};
  const auto [cw, ch] = recording::cropped_frame_size(norm, frame_width, frame_height);
  const PictureSize picture = preview_picture_size(cw, ch, width);
  const Value* path = member(doc, "videoPath");
  const std::string video = path && path->is_string() ? path->get<std::string>() : std::string();
  const std::uint32_t fps = video_export::probe_recording_fps(video);
  const double start = preview_start_secs(edit);

  // A framed clip's pointer comes as a record, drawn over the framed frame; its overlay covers
  // the picture alone.
  Value edit_json = capture_edit::to_json(edit);
  video_export::place_overlay_framing_at_origin(edit_json);
  Value job = Value::object();
  job["crop"] = crop ? capture_edit::to_json(*crop) : Value(nullptr);
  job["edit"] = edit_json;
  job["captureId"] = capture_id;
  job["pointer"] = capture_edit::to_json(edit.pointer.value_or(capture_edit::PointerSkin{}));
  job["startSecs"] = start;
  job["width"] = picture.width;
  job["height"] = picture.height;
  job["pictureWidth"] = picture.width;
  job["pictureHeight"] = picture.height;
  job["fps"] = fps;
  job["frames"] = 0;
  const Value bundle =
      overlay_render::build_overlay_bundle(job, doc, overlay_render::program_bundle_parts());
  ORVANE_ASSIGN(PreviewOverlays overlays, open_preview_overlays(json::write(bundle), factory));

  OpenedRecording opened;
  opened.overlays = std::move(overlays);
  opened.scale = picture.scale;
  // The clip's recorded pointer: the document's mouse track and events, under the clip's
  // crop and zoom, from the clip's start.
  opened.pointer = framing::pointer_source_of_recording(doc);
  if (crop) {
    opened.pointer.cropped = true;
    opened.pointer.crop_x = crop->x;
    opened.pointer.crop_y = crop->y;
    opened.pointer.crop_width = crop->width;
    opened.pointer.crop_height = crop->height;
  }
  opened.pointer.clip_start = start;
  opened.pointer.fps = std::max<std::uint32_t>(fps, 1);
  opened.pointer.zoom_events = zoom_events_of(doc, edit);
  const Value* whole = member(doc, "videoWhole");
  if (whole && whole->is_boolean() && whole->get<bool>() && !video.empty()) {
    // The take is read through the export's own video graph: cropped, zoomed and with the
    // webcam clips in their corner, scaled to the picture.
    video_export::ExportSpec spec;
    spec.crop = norm;
    if (edit.trim) spec.trim = std::make_pair(edit.trim->start_secs, edit.trim->end_secs);
    spec.camera_placements = camera_clips_of(doc, capture_edit::to_json(edit));
    spec.zoom_events = zoom_events_of(doc, edit);
    spec.frame_width = frame_width;
    spec.frame_height = frame_height;
    opened.session_key =
        video + "|" + std::to_string(frame_width) + "x" + std::to_string(frame_height) + "|" +
        region_text(crop) + "|" + camera_text(spec.camera_placements) + "|" +
        zoom_text(spec.zoom_events) + "|" +
        (edit.trim ? number_text(edit.trim->start_secs) + "," + number_text(edit.trim->end_secs)
                   : std::string("none")) +
        "|" + std::to_string(picture.width) + "x" + std::to_string(picture.height) + "|" +
        number_text(picture.scale);
    ReaderGraph graph;
    graph.video_branch = video_export::export_video_branch(spec, fps);
    graph.trim_start = spec.trim ? std::optional<double>(spec.trim->first) : std::nullopt;
    for (const auto& clip : spec.camera_placements) graph.camera_starts.push_back(clip.start_secs);
    graph.fps = fps;
    graph.place_pads = [spec, picture](GstElement* pipeline) {
      return video_export::place_export_pads(pipeline, spec, 0, 0, picture.width, picture.height,
                                             picture.scale);
    };
    opened.take = [video, graph = std::move(graph), picture]() {
      return open_recording_reader(video, graph, picture.width, picture.height);
    };
  }
  return opened;
}

// ---- answers ----

std::string encode_answer_header(const AnswerHeader& h) {
  std::string out;
  out.reserve(kPreviewAnswerHeader);
  for (std::uint32_t v :
       {h.width, h.height, static_cast<std::uint32_t>(h.x), static_cast<std::uint32_t>(h.y),
        h.picture_width, h.picture_height, static_cast<std::uint32_t>(h.changed_x),
        static_cast<std::uint32_t>(h.changed_y), h.changed_width, h.changed_height, h.whole,
        h.layered}) {
    put_u32(out, v);
  }
  return out;
}

std::optional<AnswerHeader> decode_answer_header(std::string_view a) {
  if (a.size() < kPreviewAnswerHeader) return std::nullopt;
  AnswerHeader h;
  h.width = get_u32(a, 0);
  h.height = get_u32(a, 4);
  h.x = static_cast<std::int32_t>(get_u32(a, 8));
  h.y = static_cast<std::int32_t>(get_u32(a, 12));
  h.picture_width = get_u32(a, 16);
  h.picture_height = get_u32(a, 20);
  h.changed_x = static_cast<std::int32_t>(get_u32(a, 24));
  h.changed_y = static_cast<std::int32_t>(get_u32(a, 28));
  h.changed_width = get_u32(a, 32);
  h.changed_height = get_u32(a, 36);
  h.whole = get_u32(a, 40);
  h.layered = get_u32(a, 44);
  return h;
}

// ---- the painter ----

namespace {

using CursorReply = std::shared_ptr<base::Queue<native_surfaces::ExportFramePixels>>;
// How long a frame waits for its pointer before it is shown without one.
constexpr auto kCursorWait = std::chrono::seconds(30);

void swap_red_blue(std::vector<std::uint8_t>& px) {
  for (std::size_t i = 0; i + 3 < px.size(); i += 4) std::swap(px[i], px[i + 2]);
}

// Hands the whole frame (moved) with the pointer record and its history to the shader
// cursor's thread, starting it on first use; the pending answer, or none when the thread is
// gone (the frame is then gone with the request).
CursorReply send_row_frame_to_pointer(std::optional<native_surfaces::ExportPointerChannel>& channel,
                                      const video_rows::OverlayReader& composition,
                                      std::vector<std::uint8_t>& frame, std::uint32_t width,
                                      std::uint32_t height) {
  if (!composition.pointer) return nullptr;
  if (!channel) channel.emplace(native_surfaces::paint_export_shader_cursor());
  native_surfaces::ExportPointerRequest r = native_surfaces::export_pointer_request(
      *composition.pointer, width, height, video_rows::collect_row_pointer_history(composition));
  swap_red_blue(frame);
  r.pixels = native_surfaces::ExportFramePixels{std::move(frame), width, height};
  r.frame_reply = std::make_shared<base::Queue<native_surfaces::ExportFramePixels>>();
  CursorReply reply = r.frame_reply;
  if (!(*channel)->try_push(std::move(r))) return nullptr;
  return reply;
}

// The frame the thread gave back, pointer drawn, into `frame`; false when it dropped it.
bool await_row_frame(const CursorReply& pending, std::vector<std::uint8_t>& frame) {
  if (!pending) return false;
  auto back = pending->pop_for(kCursorWait);
  if (!back) return false;
  frame = std::move(back->bgra);
  swap_red_blue(frame);
  return true;
}

}  // namespace

struct PreviewPainter::Session {
  std::string capture;
  std::string preview_key;
  OpenedRecording opened;
  std::optional<RecordingReader> reader;
  video_rows::OverlayReader composition;
  std::vector<std::uint8_t> frame;
  std::vector<std::uint8_t> previous;
  bool has_previous = false;
  bool previous_whole = false;
  std::uint32_t previous_width = 0, previous_height = 0;
  std::optional<std::uint32_t> last_whole;
  // Playback tracking and the frames painted ahead, in frame order.
  std::uint32_t last_step = 0;
  bool steady = false;
  struct Ahead {
    std::uint32_t n = 0;
    std::vector<std::uint8_t> frame;
    CursorReply pending;  // the shader cursor's answer still to come
    // A framed frame composed on the GPU, still to be read back into `frame`.
    std::optional<framing::PendingChainedFrame> gpu;
  };
  std::deque<Ahead> ahead;
  std::optional<std::vector<std::uint8_t>> overlay_copy;
  // The shader cursor's thread.
  std::optional<native_surfaces::ExportPointerChannel> cursor;
  // The clip's framing: its handle, what it was made for and where the picture sits.
  std::shared_ptr<framing::ClipFraming> framing;
  std::string framing_key;
  framing::Placement placement;
  video_export::FramedFrame framed;
  bool framed_frames = false;  // the edit frames the picture: every frame is whole
};

PreviewPainter::PreviewPainter() = default;
PreviewPainter::~PreviewPainter() = default;

std::size_t PreviewPainter::sessions() const {
  return sessions_.size();
}

namespace {

// The player's clip framings go to one long-lived editor's painter, started on first use;
// a one-shot painter frames the clip when it cannot be started.
std::shared_ptr<framing::ClipFraming> frame_clip_for_player(
    const json::Value& spec, std::uint32_t w, std::uint32_t h, const framing::Placement& placement,
    double fps, double scale, const framing::ClipPointerSource& recorded) {
  framing::ClipFramingJob job;
  job.spec = spec;
  job.picture_width = w;
  job.picture_height = h;
  job.frame_width = placement.width;
  job.frame_height = placement.height;
  job.scale = scale;
  job.plugin_folders = framing::default_plugin_folders();
  job.desktop_picture = framing::desktop_ground_picture();
  // The recorded pointer that framing plugins read, frame by frame of the clip.
  auto pointer = std::make_shared<framing::ClipPointerSource>(recorded);
  pointer->fps = fps;
  job.moment_source = [pointer](std::uint32_t frame, double span,
                                const framing::PictureRect& rect) {
    return framing::framed_pointer_at(*pointer, frame, span, rect);
  };
  static std::shared_ptr<framing::EditorPainter> painter;  // touched only on "clip-preview"
  static bool tried = false;
  if (!tried) {
    tried = true;
    painter = framing::EditorPainter::start();
  }
  if (painter) return painter->hand_framing(std::move(job));
  return framing::start_clip_framing_thread(std::move(job));
}

std::string preview_key_of(const PreviewRequest& r) {
  return r.lane + "|" + std::to_string(r.width) + "x" + std::to_string(r.height) + "|" +
         json::write(capture_edit::to_json(r.edit));
}

std::string answer_of(const AnswerHeader& header, std::span<const std::uint8_t> pixels) {
  std::string out = encode_answer_header(header);
  out.append(reinterpret_cast<const char*>(pixels.data()), pixels.size());
  return out;
}

}  // namespace

// Frame n of the take on black, at the picture's size.
Status PreviewPainter::take_frame_into(Session& s, std::uint32_t n,
                                       std::vector<std::uint8_t>& out) {
  const std::uint32_t w = s.opened.overlays.width, h = s.opened.overlays.height;
  ORVANE_ASSIGN(std::span<const std::uint8_t> video, s.reader->read(n));
  const std::uint32_t vw = std::min(s.reader->width(), w), vh = std::min(s.reader->height(), h);
  out.assign(static_cast<std::size_t>(w) * h * 4, 0);
  pixels::fill_opaque_black(out, w, h, {0, 0, 0, 0}, 0);
  for (std::uint32_t y = 0; y < vh; ++y) {
    std::memcpy(out.data() + static_cast<std::size_t>(y) * w * 4,
                video.data() + static_cast<std::size_t>(y) * s.reader->width() * 4,
                static_cast<std::size_t>(vw) * 4);
  }
  return {};
}

// Frame n of the take on black at the picture's place in a frame of the framing's size,
// which `s.framed` then describes.
Status PreviewPainter::framed_picture_into(Session& s, std::uint32_t n,
                                           std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> picture;
  ORVANE_TRY(take_frame_into(s, n, picture));
  const std::uint32_t w = s.opened.overlays.width, h = s.opened.overlays.height;
  const std::uint32_t cw = s.placement.width, ch = s.placement.height;
  out.assign(std::size_t(cw) * ch * 4, 0);
  const std::size_t px = std::size_t(std::max<std::int64_t>(s.placement.x, 0));
  const std::size_t py = std::size_t(std::max<std::int64_t>(s.placement.y, 0));
  const std::uint32_t rows = std::min<std::uint32_t>(h, ch > py ? ch - std::uint32_t(py) : 0);
  const std::size_t cols = std::min<std::size_t>(w, cw > px ? cw - px : 0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    std::memcpy(&out[((py + r) * cw + px) * 4], &picture[std::size_t(r) * w * 4], cols * 4);
  }
  video_export::FramedFrame& f = s.framed;
  f.width = cw;
  f.height = ch;
  f.picture_x = s.placement.x;
  f.picture_y = s.placement.y;
  f.picture_width = w;
  f.picture_height = h;
  f.framing = s.framing;
  return {};
}

// Frame n of the take on black with the composition rendered over it.
Status PreviewPainter::whole_frame_into(Session& s, std::uint32_t n,
                                        std::vector<std::uint8_t>& out) {
  ORVANE_TRY(take_frame_into(s, n, out));
  video_rows::render_video_row_frame(out, s.opened.overlays.width, s.opened.overlays.height,
                                     &s.composition);
  return {};
}

// The whole frame n with the pointer drawn over it by the shader cursor's thread, when the
// composition has a pointer; without it when the thread is gone or drops the frame.
Status PreviewPainter::pointed_frame_into(Session& s, std::uint32_t n,
                                          std::vector<std::uint8_t>& out) {
  ORVANE_TRY(whole_frame_into(s, n, out));
  if (!s.composition.pointer) return {};
  const std::uint32_t w = s.opened.overlays.width, h = s.opened.overlays.height;
  const CursorReply pending = send_row_frame_to_pointer(s.cursor, s.composition, out, w, h);
  if (pending && await_row_frame(pending, out) && out.size() == static_cast<std::size_t>(w) * h * 4)
    return {};
  return whole_frame_into(s, n, out);
}

bool PreviewPainter::paint_ahead() {
  if (sessions_.empty()) return false;
  Session& s = *sessions_.back();
  if (!s.steady || !s.has_previous || !s.previous_whole || !s.last_whole || !s.reader ||
      s.ahead.size() >= 2) {
    return false;
  }
  const std::uint32_t from = s.ahead.empty() ? *s.last_whole : s.ahead.back().n;
  if (from > 4294967295u - s.last_step) return false;
  const std::uint32_t next = from + s.last_step;
  auto painted = [&]() -> Status {
    ORVANE_ASSIGN(const OverlayFrame* overlay, paint_preview_overlays(s.opened.overlays, next));
    s.composition.picture = overlay->picture;
    const draw::Transform view{overlay->view[0], 0, 0, overlay->view[0], overlay->view[1],
                               overlay->view[2]};
    video_rows::replace_composition_mosaics(s.composition, overlay->mosaics, view, 0, 0);
    video_rows::append_sample_history(s.composition, overlay->pointer_samples, 0, 0);
    if (!s.framed_frames && s.composition.mosaics.empty() && !s.composition.pointer)
      return fail("not a whole frame");
    Session::Ahead entry{next, {}, nullptr, std::nullopt};
    if (s.framed_frames) {
      // Framed as the answer frames it; without a pointer to draw, a frame composed on the GPU
      // is read back only when it is asked for.
      const double fps = std::max<std::uint32_t>(s.opened.overlays.fps, 1);
      ORVANE_TRY(framed_picture_into(s, next, entry.frame));
      if (s.composition.pointer || !s.framing) {
        video_export::paint_framed_frame(s.framed, s.cursor, entry.frame, &s.composition, next,
                                         next / fps, 1.0 / fps);
      } else {
        entry.gpu = video_export::begin_framed_frame(s.framed, entry.frame, &s.composition, next,
                                                     next / fps, 1.0 / fps);
      }
      s.ahead.push_back(std::move(entry));
      return {};
    }
    ORVANE_TRY(whole_frame_into(s, next, entry.frame));
    if (s.composition.pointer) {
      const std::uint32_t w = s.opened.overlays.width, h = s.opened.overlays.height;
      entry.pending = send_row_frame_to_pointer(s.cursor, s.composition, entry.frame, w, h);
      if (!entry.pending) return fail("the shader cursors' thread is gone");
    }
    s.ahead.push_back(std::move(entry));
    return {};
  }();
  if (!painted.ok()) {
    log::debug(kPreviewLog, "recording preview: frame {} was not painted ahead ({})", next,
               painted.error_text());
    return false;
  }
  return s.ahead.size() < 2;
}

std::vector<std::uint32_t> PreviewPainter::frames_ahead() const {
  std::vector<std::uint32_t> out;
  if (!sessions_.empty()) {
    for (const auto& e : sessions_.back()->ahead) out.push_back(e.n);
  }
  return out;
}

Result<std::string> PreviewPainter::answer(PreviewRequest& request) {
  const std::string key = preview_key_of(request);
  std::unique_ptr<Session> session;
  auto found = std::find_if(sessions_.begin(), sessions_.end(),
                            [&](const auto& s) { return s->capture == request.capture; });
  if (found != sessions_.end() && (*found)->preview_key == key) {
    session = std::move(*found);
    sessions_.erase(found);
  } else {
    std::unique_ptr<Session> old;
    if (found != sessions_.end()) {
      old = std::move(*found);
      sessions_.erase(found);
    }
    const auto began = std::chrono::steady_clock::now();
    if (!request.opener) return fail("the recording preview has no opener");
    ORVANE_ASSIGN(OpenedRecording opened, request.opener());
    session = std::make_unique<Session>();
    session->capture = request.capture;
    session->preview_key = key;
    session->opened = std::move(opened);
    // The same take with the same inputs keeps its open reader.
    if (old && old->reader && old->opened.session_key && session->opened.session_key &&
        *old->opened.session_key == *session->opened.session_key) {
      session->reader = std::move(old->reader);
      session->opened.take = nullptr;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - began);
    log::debug(kPreviewLog, "recording preview: opened at {}x{} in {}ms",
               session->opened.overlays.width, session->opened.overlays.height, took.count());
  }
  Session& s = *session;
  // Most recently used last; the oldest goes when a third comes.
  auto put_back = [&] {
    sessions_.push_back(std::move(session));
    while (sessions_.size() > kMaxSessions) sessions_.erase(sessions_.begin());
  };
  auto answered = [&]() -> Result<std::string> {
    PreviewOverlays& o = s.opened.overlays;
    const double fps = std::max<std::uint32_t>(o.fps, 1);
    const double idx = std::round((request.at - o.start) * fps);
    const std::uint32_t n =
        std::isnan(idx) ? 0u : static_cast<std::uint32_t>(std::clamp(idx, 0.0, 4294967295.0));
    const std::uint32_t w = o.width, h = o.height;
    const std::size_t bytes = static_cast<std::size_t>(w) * h * 4;
    ORVANE_ASSIGN(const OverlayFrame* painted, paint_preview_overlays(o, n));
    const bool framed = request.edit.framing.has_value();
    if (framed) {
      const std::string key = json::write(request.edit.framing->spec) + "|" + std::to_string(w) +
                              "x" + std::to_string(h);
      if (s.framing_key != key) {
        s.framing.reset();
        s.framing_key = key;
        s.ahead.clear();
        s.last_whole.reset();
        s.overlay_copy.reset();
        // Laid out at the preview's own scale, so that it looks as the export will.
        const double scale = s.opened.scale > 0 ? s.opened.scale : 1.0;
        s.placement = framing::layout_framing_or_bare(request.edit.framing->spec, w, h, scale, 2);
        if (!(s.placement == framing::bare_placement(w, h))) {
          s.framing = frame_clip_for_player(request.edit.framing->spec, w, h, s.placement, fps,
                                            scale, s.opened.pointer);
        }
      }
    }
    s.composition.picture = painted->picture;
    s.composition.picture_width = w;
    s.composition.picture_height = h;
    const draw::Transform view{painted->view[0], 0, 0, painted->view[0], painted->view[1],
                               painted->view[2]};
    video_rows::replace_composition_mosaics(s.composition, painted->mosaics, view, 0, 0);
    // A framed frame's pointer is drawn over the whole frame, where the picture lies in it.
    video_rows::append_sample_history(s.composition, painted->pointer_samples,
                                      framed ? double(s.placement.x) : 0.0,
                                      framed ? double(s.placement.y) : 0.0);
    const bool same_size = s.has_previous && s.previous_width == w && s.previous_height == h;
    AnswerHeader header{w, h, 0, 0, w, h, 0, 0, 0, 0, 0, 0};
    auto finish = [&](bool whole) -> Result<std::string> {
      const std::uint32_t fw = header.width, fh = header.height;
      const bool kept_size = s.has_previous && s.previous_width == fw && s.previous_height == fh;
      const bool diff = kept_size && s.previous_whole == whole && !request.fresh;
      const pixels::Rect changed =
          diff ? pixels::changed_rect(s.frame, std::span<const std::uint8_t>(s.previous), fw, fh)
               : pixels::Rect{0, 0, fw, fh};
      header.changed_x = changed.x;
      header.changed_y = changed.y;
      header.changed_width = changed.w;
      header.changed_height = changed.h;
      std::vector<std::uint8_t> cut;
      if (changed.w > 0 && changed.h > 0) {
        ORVANE_ASSIGN(cut, pixels::crop_rgba(s.frame, fw, changed));
      } else {
        header.changed_x = header.changed_y = 0;
        header.changed_width = header.changed_height = 0;
      }
      std::swap(s.previous, s.frame);
      s.has_previous = true;
      s.previous_whole = whole;
      s.previous_width = fw;
      s.previous_height = fh;
      return answer_of(header, cut);
    };
    const auto open_reader = [&]() -> Status {
      if (s.reader) return {};
      if (!s.opened.take) return fail("this recording has no take to read its frames from");
      ORVANE_ASSIGN(RecordingReader reader, s.opened.take());
      s.reader.emplace(std::move(reader));
      s.opened.take = nullptr;
      return {};
    };
    s.framed_frames = framed;
    // The steps between answered whole frames: two equal steps of 1 to 4 make the session
    // steady, and its next frames are painted ahead.
    const auto track_whole = [&] {
      if (s.last_whole && n != *s.last_whole) {
        const std::uint32_t step = n > *s.last_whole ? n - *s.last_whole : 0;
        s.steady = step >= 1 && step <= 4 && step == s.last_step;
        s.last_step = step;
      }
      s.last_whole = n;
    };
    if (framed) {
      // A framed clip: whole frames, the picture at its place in the framing, painted as the
      // export paints them.
      header.whole = 1;
      ORVANE_TRY(open_reader());
      const std::uint32_t cw = s.placement.width, ch = s.placement.height;
      const std::size_t framed_bytes = std::size_t(cw) * ch * 4;
      header.width = cw;
      header.height = ch;
      header.x = static_cast<std::int32_t>(s.placement.x);
      header.y = static_cast<std::int32_t>(s.placement.y);
      if (s.last_whole == n && s.has_previous && s.previous_whole && s.previous_width == cw &&
          s.previous_height == ch && !request.fresh) {
        return encode_answer_header(header);
      }
      const double t = n / fps, dt = 1.0 / fps;
      bool ready = false;
      auto hit =
          std::find_if(s.ahead.begin(), s.ahead.end(), [&](const auto& e) { return e.n == n; });
      if (hit != s.ahead.end() && !request.fresh) {
        Session::Ahead entry = std::move(*hit);
        s.ahead.erase(s.ahead.begin(), hit + 1);
        if (entry.gpu) {
          // Its read-back was started when it was painted ahead.
          s.frame = std::move(entry.frame);
          s.frame.resize(framed_bytes);
          ready = framing::read_back_frame(std::move(*entry.gpu), s.frame, cw, ch);
        } else if (entry.frame.size() == framed_bytes) {
          s.frame = std::move(entry.frame);
          ready = true;
        }
      }
      if (!ready) {
        s.ahead.clear();
        ORVANE_TRY(framed_picture_into(s, n, s.frame));
        // A framing with effects is composed on the GPU and the sheet read into the frame;
        // without effects, or with a pointer to draw over it, as the video rows paint it.
        std::optional<gpu::Sheet> sheet;
        if (!s.composition.pointer && s.framing && s.framing->effect_count() > 0) {
          sheet = video_export::framed_frame_sheet(s.framed, s.frame, &s.composition, n, t, dt);
        } else {
          video_export::paint_framed_frame(s.framed, s.cursor, s.frame, &s.composition, n, t, dt);
        }
        if (sheet) {
          capture_edit::PlayerFrameState player{true, cw, ch, std::move(s.frame)};
          const Status shown = capture_edit::present_player_sheet(
              player, n, capture_edit::ComposedSheet{cw, ch, std::move(*sheet)});
          s.frame = std::move(player.frame);
          if (!shown.ok()) {
            framing::warn_gpu_compose_fallback(shown.error_text());
            ORVANE_TRY(framed_picture_into(s, n, s.frame));
            video_export::paint_framed_frame(s.framed, s.cursor, s.frame, &s.composition, n, t, dt);
          }
        }
      }
      track_whole();
      return finish(true);
    }
    if (!s.composition.mosaics.empty() || s.composition.pointer) {
      header.whole = 1;
      if (s.last_whole == n && same_size && s.previous_whole && !request.fresh) {
        return encode_answer_header(header);
      }
      if (!s.reader) {
        if (!s.opened.take) return fail("this recording has no take to read its frames from");
        const auto began = std::chrono::steady_clock::now();
        ORVANE_ASSIGN(RecordingReader reader, s.opened.take());
        s.reader.emplace(std::move(reader));
        s.opened.take = nullptr;
        log::debug(kPreviewLog, "recording preview: its frames opened in {}ms",
                   std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - began)
                       .count());
      }
      auto hit =
          std::find_if(s.ahead.begin(), s.ahead.end(), [&](const auto& e) { return e.n == n; });
      bool ready = false;
      if (hit != s.ahead.end() && !request.fresh) {
        Session::Ahead entry = std::move(*hit);
        s.ahead.erase(s.ahead.begin(), hit + 1);
        if (entry.pending) {
          ready = await_row_frame(entry.pending, entry.frame);
        } else {
          ready = true;
        }
        if (ready && entry.frame.size() == bytes) {
          s.frame = std::move(entry.frame);
        } else {
          ready = false;
        }
      }
      if (!ready) {
        s.ahead.clear();
        ORVANE_TRY(pointed_frame_into(s, n, s.frame));
      }
      track_whole();
      return finish(true);
    }
    // Only what lies over the video, with its transparency.
    s.ahead.clear();
    const bool overlay_changed = !s.overlay_copy || *s.overlay_copy != s.composition.picture;
    if (same_size && !s.previous_whole && !overlay_changed && !request.fresh) {
      return encode_answer_header(header);
    }
    s.overlay_copy = s.composition.picture;
    std::vector<std::uint8_t> black, white;
    pixels::fill_opaque_black(black, w, h, {0, 0, 0, 0}, 0);
    pixels::fill_opaque_black(white, w, h, {0, 0, w, h}, 255);
    video_rows::render_video_row_frame(black, w, h, &s.composition);
    video_rows::render_video_row_frame(white, w, h, &s.composition);
    s.frame.resize(bytes);
    for (std::size_t i = 0; i < bytes; i += 4) {
      const auto px = recover_straight_pixel(&black[i], &white[i]);
      std::memcpy(&s.frame[i], px.data(), 4);
    }
    return finish(false);
  };
  Result<std::string> out = [&]() -> Result<std::string> {
    try {
      return answered();
    } catch (const std::exception& e) {
      log::error(kPreviewLog, "recording preview: painting failed ({})", e.what());
      session.reset();
      std::erase_if(sessions_, [&](const auto& x) { return x->capture == request.capture; });
      return fail("the recording preview's painter panicked");
    }
  }();
  if (session) put_back();
  return out;
}

void submit_preview_request(PreviewRequest request,
                            std::function<void(Result<std::string>)> reply) {
  static PreviewPainter painter;  // touched only on "clip-preview"
  auto job = std::make_shared<PreviewRequest>(std::move(request));
  auto answer = std::make_shared<std::function<void(Result<std::string>)>>(std::move(reply));
  // Painting ahead goes one frame a job, so a newer ask waits for one frame at most.
  static std::function<void()> ahead = [] {
    try {
      if (painter.paint_ahead()) capture_edit::send_to_clip_preview_painter(ahead);
    } catch (const std::exception& e) {
      log::debug(kPreviewLog, "recording preview: painting ahead stopped ({})", e.what());
    }
  };
  const bool sent = capture_edit::send_to_clip_preview_painter([job, answer] {
    (*answer)(painter.answer(*job));
    ahead();
  });
  if (!sent) (*answer)(fail(ErrorKind::unavailable, "the recording preview is not running"));
}

}  // namespace orvane::capture_play
