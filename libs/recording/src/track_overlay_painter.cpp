#include "orvane/recording/track_overlay_painter.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "orvane/draw/renderer.hpp"

namespace orvane::recording {
namespace {

constexpr double kDefaultNominalHeight = 24;

std::optional<double> number(const json::Value* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<std::string> text(const json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A sprite record {png, box [w, h], hotspot [x, y], captured}.
struct SpriteRecord {
  std::string source;
  SpriteBox box;
};
std::optional<SpriteRecord> read_sprite(const json::Value* v) {
  const json::Value* box = find_member(v, "box");
  const json::Value* hot = find_member(v, "hotspot");
  auto source = text(find_member(v, "png"));
  if (!source || box == nullptr || !box->is_array() || box->size() < 2 || hot == nullptr ||
      !hot->is_array() || hot->size() < 2 || !(*box)[0].is_number() || !(*box)[1].is_number() ||
      !(*hot)[0].is_number() || !(*hot)[1].is_number()) {
    return std::nullopt;
  }
  SpriteRecord out;
  out.source = std::move(*source);
  out.box.width = (*box)[0].get<double>();
  out.box.height = (*box)[1].get<double>();
  out.box.hotspot_x = (*hot)[0].get<double>();
  out.box.hotspot_y = (*hot)[1].get<double>();
  const json::Value* captured = find_member(v, "captured");
  out.box.captured = captured != nullptr && captured->is_boolean() && captured->get<bool>();
  return out;
}

double level_of(const OverlayJob& job, const std::string& name) {
  auto it = job.channels.find(name);
  if (it == job.channels.end() || !it->second.level) return 1;
  const double v = *it->second.level;
  return v >= 0 && v <= 1 ? v : 1;
}

bool channel_on(const OverlayJob& job, const std::string& name) {
  auto it = job.channels.find(name);
  return it == job.channels.end() || it->second.on;
}

}  // namespace

std::optional<ZoomEvent> read_replay_zoom_event(const json::Value& event) {
  auto at = number(find_member(&event, "at_secs"));
  auto x = number(find_member(&event, "x")), y = number(find_member(&event, "y"));
  auto w = number(find_member(&event, "width")), h = number(find_member(&event, "height"));
  if (!at || !std::isfinite(*at) || !x || !y || !w || !h) return std::nullopt;
  return ZoomEvent{*at, *x, *y, *w, *h};
}

TrackOverlayPainter build_track_overlay_painter(OverlayJob job, const OverlayPlay& play,
                                                const json::Value& bundle,
                                                OverlayServices services) {
  TrackOverlayPainter p;
  const json::Value* tracks = &play.tracks;
  const json::Value* data = &play.track_data;
  p.job = std::move(job);

  // 1. The view of the recording before any zoom.
  p.view.points_scale = play.points_scale;
  p.view.source_width = play.width;
  p.view.source_height = play.height;
  p.view.pixel_scale = play.scale;
  const std::string& source_id = play.source_id;
  p.view.window_source = source_id.size() >= 7 && source_id.rfind("window:", 0) == 0;
  p.view.crop = p.job.crop;
  p.view.frame_width = p.job.picture_width;
  p.view.frame_height = p.job.picture_height;

  // 2-7. The tracks, as far as their channels are on.
  std::optional<ScenePlayback> playback;
  if (channel_on(p.job, "scene")) playback = read_scene_track(find_member(data, "scene"));
  const std::vector<UnseenStretch> used = used_stretches(read_unseen_stretches(tracks));
  if (channel_on(p.job, "mouse")) {
    p.mouse = read_mouse_track(find_member(data, "mouse"), used);
    p.cursor_events =
        read_cursor_track(find_member(tracks, "cursor"), p.mouse ? &*p.mouse : nullptr);
    if (p.job.marks_on) p.mouse_events = read_replay_mouse_events(tracks);
  }
  std::optional<std::vector<KeyEvent>> keys;
  if (channel_on(p.job, "keys")) keys = read_keys_track(find_member(data, "keys"), used);
  if (channel_on(p.job, "zoom")) {
    if (const json::Value* events = find_member(find_member(tracks, "zoom"), "events");
        events != nullptr && events->is_array()) {
      for (const auto& e : *events) {
        if (auto z = read_replay_zoom_event(e)) p.zoom_events.push_back(*z);
      }
      std::stable_sort(
          p.zoom_events.begin(), p.zoom_events.end(),
          [](const ZoomEvent& a, const ZoomEvent& b) { return a.at_secs < b.at_secs; });
    }
  }

  // 8. A canvas only when there is something to draw.
  const bool any_keys = keys && !keys->empty();
  if (playback || p.mouse || any_keys) {
    p.canvas = canvas::Canvas2d::new_raster_canvas_rgba(
        static_cast<std::int32_t>(std::max<std::uint32_t>(p.job.picture_width, 1)),
        static_cast<std::int32_t>(std::max<std::uint32_t>(p.job.picture_height, 1)));
  }

  // 9. Framing.
  if (p.job.framing) p.layer_offset = p.job.framing_position;

  // 10-12. The skin, the sprite pictures and the sprite table.
  const json::Value* catalog = find_member(&bundle, "catalog");
  const auto nominal = number(find_member(catalog, "nominalHeight"));
  p.skin.nominal_height = nominal && *nominal > 0 ? *nominal : kDefaultNominalHeight;
  const json::Value* textures = find_member(catalog, "textures");
  const json::Value* chosen = nullptr;
  if (textures != nullptr && textures->is_array()) {
    for (const auto& t : *textures) {
      if (text(find_member(&t, "id")) == std::optional<std::string>(p.job.pointer_texture)) {
        chosen = &t;
        break;
      }
    }
  }
  if (chosen == nullptr && p.job.pointer_texture.find('/') != std::string::npos) {
    p.skin.kind = p.job.pointer_texture;
  } else if (chosen == nullptr && textures != nullptr && textures->is_array() &&
             !textures->empty()) {
    chosen = &(*textures)[0];
  }
  ScenePictureSource loader(nullptr, services.pictures);
  if (chosen != nullptr) {
    if (auto sprite = read_sprite(find_member(chosen, "sprite"))) {
      p.skin.default_sprite = sprite->box;
      if (auto image = loader.load_cached(sprite->source)) p.sprite_pictures[""] = *image;
    }
  }
  p.skin.size = p.job.pointer_size;
  p.skin.opacity = p.job.pointer_opacity;
  p.skin.off = p.job.pointer_off;
  if (const json::Value* sprites = find_member(&bundle, "sprites");
      sprites != nullptr && sprites->is_object()) {
    for (auto it = sprites->begin(); it != sprites->end(); ++it) {
      auto sprite = read_sprite(&it.value());
      if (!sprite) continue;
      if (auto image = loader.load_cached(sprite->source)) p.sprite_pictures[it.key()] = *image;
      p.sprites[it.key()] = sprite->box;
    }
  }

  // 13-14. The pointer history and the key presses.
  p.history = pointer_history_from_tracks(p.mouse ? &*p.mouse : nullptr,
                                          p.mouse_events ? &*p.mouse_events : nullptr);
  if (any_keys) p.key_presses = build_key_presses(*keys);

  // 15. Scene replay.
  if (playback) {
    p.logical_width = playback->logical_width;
    const auto pictures = playback->pictures;
    p.pictures = ScenePictureSource(
        [pictures](std::string_view id) -> std::optional<std::string> {
          auto it = pictures.find(std::string(id));
          if (it == pictures.end()) return std::nullopt;
          return it->second;
        },
        services.pictures);
    p.scene.emplace(std::move(*playback));
    draw::ensure_handwriting_font();
  }

  // 16. The view the system pointer's picture is placed in.
  p.pointer_view = {p.view.points_scale, p.view.source_width, p.view.source_height,
                    p.view.pixel_scale, p.view.window_source};
  if (p.mouse && p.mouse->width > 0 && p.mouse->height > 0) {
    p.pointer_view.source_width = p.mouse->width;
    p.pointer_view.source_height = p.mouse->height;
    p.pointer_placeable = true;
  }

  // 17. The cursor plugins, once for all frames, when there is a pointer to draw.
  if ((p.mouse || p.mouse_events) && services.cursor_set) {
    p.cursors = services.cursor_set();
    p.has_shader_cursor = std::any_of(
        p.cursors.plugins().begin(), p.cursors.plugins().end(), [](const pointer::CursorPlugin& c) {
          return c.kind == pointer::CursorPlugin::Kind::shader;
        });
  }

  // 19. Levels and the unzoomed scene transform.
  p.scene_level = level_of(p.job, "scene");
  p.keys_level = level_of(p.job, "keys");
  p.scene_transform = scene_view_transform(p.view, p.logical_width);
  return p;
}

FrameView TrackOverlayPainter::view_at(double t) const {
  FrameView v = view;
  auto it = std::upper_bound(zoom_events.begin(), zoom_events.end(), t,
                             [](double s, const ZoomEvent& z) { return s < z.at_secs; });
  if (it == zoom_events.begin()) return v;
  const ZoomEvent& z = *std::prev(it);
  if (!(z.width > 0 && z.height > 0 && z.width <= 1 && z.height <= 1) ||
      (z.width == 1 && z.height == 1)) {
    return v;
  }
  const CropRect base =
      v.crop && v.crop->width > 0 && v.crop->height > 0 ? *v.crop : CropRect{0, 0, 1, 1};
  v.crop = CropRect{base.x + z.x * base.width, base.y + z.y * base.height, base.width * z.width,
                    base.height * z.height};
  return v;
}

namespace {

ReplayPointerContext pointer_context(const TrackOverlayPainter& p, const FrameView& v, double t) {
  ReplayPointerContext ctx;
  ctx.view = v;
  ctx.history = &p.history;
  ctx.sprites = &p.sprites;
  ctx.skin = p.skin;
  ctx.cursor_events = p.cursor_events ? &*p.cursor_events : nullptr;
  ctx.at_secs = t;
  ctx.framed = p.job.framing.has_value();
  return ctx;
}

bool same_sample(const std::optional<MouseSample>& a, const std::optional<MouseSample>& b) {
  if (!a || !b) return !a && !b;
  return a->x == b->x && a->y == b->y && a->alpha == b->alpha;
}

// Whether `now` shows what `before` showed but for the ink: both still, the same view, the
// same cursor and pointer, and no pointer event between them.
bool shows_the_same(const ShownFrame& before, const ShownFrame& now,
                    const PointerHistory& history) {
  return before.still && now.still && before.crop == now.crop && before.cursor == now.cursor &&
         same_sample(before.sample, now.sample) && before.marks == now.marks &&
         history.between(std::min(before.t, now.t), std::max(before.t, now.t)).empty();
}

}  // namespace

ShownFrame TrackOverlayPainter::shown_at(double t, const FrameView& v) const {
  ShownFrame s;
  s.t = t;
  s.crop = v.crop;
  s.still = true;
  if (mouse || mouse_events) {
    const ReplayPointerContext ctx = pointer_context(*this, v, t);
    s.cursor = cursor_event_at(ctx.cursor_events, t);
    if (pointer_placeable) {
      s.sample = mouse->sample_at(t, shown && shown->sample ? shown->sample->index : 0);
    }
    s.marks = pointer::pointer_marks(history, t);
    s.still = replayed_pointer_still(ctx, cursors.plugins());
  }
  if (key_presses) {
    const KeycapsAt at = keycaps_at(*key_presses, t);
    if (!at.caps.empty() || !at.mods.empty()) s.still = false;
  }
  return s;
}

FrameLayers TrackOverlayPainter::paint_frame(
    double t, const std::function<void(const canvas::Canvas2d& layer)>& composite,
    bool keeps_picture) {
  FrameLayers out;
  if (!canvas) return out;
  const FrameView v = view_at(t);
  ShownFrame now = shown_at(t, v);
  // A stroke draws itself point by point: between its points the ink stands.
  bool ink_moved = false, ink_read = false;
  if (scene && (seek_scene_replay(*scene, t) || !shown)) {
    now.ink = scene_replay_shapes(*scene);
    ink_read = true;
    ink_moved = !shown || now.ink != shown->ink;
  }
  if (keeps_picture && shown && !ink_moved && shows_the_same(*shown, now, history)) {
    out = shown->layers;
    if (out.pointer) out.pointer->at_secs = t;
    out.as_before = true;
    shown->t = t;
    return out;
  }
  if (scene && !ink_read) now.ink = shown->ink;

  if (scene) {
    const std::vector<draw::Shape>& shapes = now.ink;
    const draw::Transform transform =
        v.crop == view.crop ? scene_transform : scene_view_transform(v, logical_width);
    paint_replayed_ink(*canvas, shapes, pictures, transform);
    fade_canvas(*canvas, scene_level);
    composite(*canvas);
    for (const auto& region : scene_mosaic_regions(shapes)) {
      out.mosaics.push_back(logical_mosaic_of(region));
    }
    out.view = {transform[0], transform[4], transform[5]};
  }

  if (mouse || mouse_events) {
    const ReplayPointerContext ctx = pointer_context(*this, v, t);
    const MouseTrack* track = pointer_placeable ? &*mouse : nullptr;
    out.pointer = paint_replayed_pointer(*canvas, ctx, track, cursors.plugins());
    const SpriteAt at = cursor_sprite_at(skin, &sprites, ctx.cursor_events, t);
    const canvas::Image* picture = nullptr;
    if (at.key) {
      if (auto it = sprite_pictures.find(*at.key); it != sprite_pictures.end()) {
        picture = &it->second;
      }
    } else if (at.box) {
      if (auto it = sprite_pictures.find(""); it != sprite_pictures.end()) picture = &it->second;
    }
    paint_replayed_cursor_sprite(*canvas, picture, ctx, pointer_view, track, cursors.plugins());
    composite(*canvas);
  }

  if (key_presses) {
    paint_keycaps(*canvas, canvas->width(), canvas->height(), *key_presses, t);
    fade_canvas(*canvas, keys_level);
    composite(*canvas);
  }
  now.layers = out;
  shown = std::move(now);
  return out;
}

}  // namespace orvane::recording
