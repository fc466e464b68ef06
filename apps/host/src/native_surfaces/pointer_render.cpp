#include "native_surfaces/pointer_render.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "native_surfaces/pointer_config.hpp"
#include "orvane/base/log.hpp"

namespace orvane::native_surfaces {
namespace {

constexpr std::string_view kPointerLog = "orvane::pointer_surface";

template <class T>
std::optional<T> field_as(const json::Value& v);
template <>
std::optional<std::string> field_as(const json::Value& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}
template <>
std::optional<double> field_as(const json::Value& v) {
  if (!v.is_number()) return std::nullopt;
  return v.get<double>();
}
template <>
std::optional<std::int64_t> field_as(const json::Value& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return v.get<std::int64_t>();
}

// An optional field: absent and null read as none; a value of another type fails the read.
template <class T>
bool read_optional(const json::Value* v, std::optional<T>& out) {
  if (v == nullptr || v->is_null()) return true;
  out = field_as<T>(*v);
  return out.has_value();
}

}  // namespace

namespace slots {
wiring::Slot<PointerPluginsSource> pointer_plugins{"native_surfaces.pointer_plugins"};
}  // namespace slots

std::shared_ptr<PointerPlugins> pointer_plugins() {
  const PointerPluginsSource source = slots::pointer_plugins.get();
  return source ? source() : nullptr;
}

std::string plugin_id_of(std::string_view reference) {
  return std::string(reference.substr(0, reference.find('/')));
}

std::vector<DiscoveredCursor> drop_disabled_cursors(std::vector<DiscoveredCursor> found,
                                                    const std::vector<std::string>& disabled) {
  if (disabled.empty()) return found;
  std::erase_if(found, [&](const DiscoveredCursor& c) {
    return std::find(disabled.begin(), disabled.end(), plugin_id_of(c.reference)) != disabled.end();
  });
  return found;
}

std::optional<MousePayload> read_mouse_payload(const json::Value& v) {
  static constexpr const char* kFields[] = {"kind", "x",  "y",    "button", "clicks",
                                            "dx",   "dy", "mods", "sent"};
  const json::Value* at[9] = {};
  if (v.is_object()) {
    for (int i = 0; i < 9; ++i) {
      auto it = v.find(kFields[i]);
      if (it != v.end()) at[i] = &*it;
    }
  } else if (v.is_array() && v.size() <= 9) {
    for (std::size_t i = 0; i < v.size(); ++i) at[i] = &v[i];
  } else {
    return std::nullopt;
  }
  MousePayload p;
  auto kind = at[0] ? field_as<std::string>(*at[0]) : std::nullopt;
  auto x = at[1] ? field_as<double>(*at[1]) : std::nullopt;
  auto y = at[2] ? field_as<double>(*at[2]) : std::nullopt;
  if (!kind || !x || !y) return std::nullopt;
  p.kind = std::move(*kind);
  p.x = *x;
  p.y = *y;
  if (!read_optional(at[3], p.button) || !read_optional(at[4], p.clicks) ||
      !read_optional(at[5], p.dx) || !read_optional(at[6], p.dy) || !read_optional(at[8], p.sent)) {
    return std::nullopt;
  }
  if (at[7] != nullptr && !at[7]->is_null()) {
    if (!at[7]->is_array()) return std::nullopt;
    for (const auto& m : *at[7]) {
      if (!m.is_string()) return std::nullopt;
      p.mods.push_back(m.get<std::string>());
    }
  }
  return p;
}

PointerEvent pointer_event_of(MousePayload payload, double t) {
  PointerEvent e;
  if (payload.clicks && *payload.clicks >= 0) e.clicks = std::uint64_t(*payload.clicks);
  e.dx = payload.dx;
  e.dy = payload.dy;
  e.kind = std::move(payload.kind);
  e.mods = std::move(payload.mods);
  e.button = std::move(payload.button);
  e.at_secs = t;
  e.x = payload.x;
  e.y = payload.y;
  e.by = 0;
  return e;
}

std::unique_ptr<CursorTiles> build_cursor_tiles(PointerPlugins& plugins,
                                                const std::optional<PluginsRoot>& root,
                                                std::string_view values_text,
                                                const std::vector<std::string>& disabled,
                                                std::string style, std::string color) {
  std::vector<PluginsRoot> roots;
  if (root) roots.push_back(*root);
  auto kept = drop_disabled_cursors(plugins.discover(roots), disabled);
  auto tiles = plugins.tiles(std::move(style), std::move(color));
  tiles->set_cursors(std::move(kept));
  tiles->refresh(parse_plugin_values(values_text));
  return tiles;
}

// ---- feed sets ----

std::set<std::string> PointerFeedSets::backdrop_copy() {
  std::lock_guard lock(backdrop_mu);
  return backdrop;
}

bool PointerFeedSets::is_excluded(const std::string& source) {
  std::lock_guard lock(excluded_mu);
  return excluded.count(source) != 0;
}

// ---- the renderer ----

PointerRenderer::PointerRenderer(PointerRenderInputs inputs, std::shared_ptr<PointerFeedSets> sets,
                                 PointerPosts posts)
    : in_(std::move(inputs)), sets_(std::move(sets)), posts_(std::move(posts)) {
  std::vector<PluginsRoot> roots;
  if (in_.root) roots.push_back(*in_.root);
  auto kept = drop_disabled_cursors(in_.plugins->discover(roots), in_.disabled);
  tiles_ = in_.plugins->tiles(in_.style, in_.color);
  loaded_ = tiles_->set_cursors(std::move(kept));
  tiles_->refresh(parse_plugin_values(in_.values_text));
  if (in_.root) watch_ = in_.plugins->watch(roots);
}

const PointerRenderer::Display* PointerRenderer::display(const std::string& source) const {
  auto it = displays_.find(source);
  return it == displays_.end() ? nullptr : &it->second;
}

// A change of how the pointer looks shows at once, also where the pointer rests.
void PointerRenderer::repaint_all() {
  for (auto& [source, d] : displays_) d.dirty = true;
}

bool PointerRenderer::handle(PointerMessage message, double t) {
  namespace pm = pointer_message;
  if (auto* m = std::get_if<pm::Displays>(&message)) {
    std::erase_if(displays_, [&](const auto& entry) {
      auto it = m->placements.find(entry.first);
      return it == m->placements.end() || !(it->second == entry.second.placement);
    });
    for (const auto& [source, p] : m->placements) {
      if (displays_.count(source) != 0) continue;
      Display& d = displays_[source];
      d.placement = p;
      d.logical_w = p.scale > 0 ? p.w / p.scale : p.w;
      d.logical_h = p.scale > 0 ? p.h / p.scale : p.h;
    }
  } else if (auto* m = std::get_if<pm::Mouse>(&message)) {
    auto it = displays_.find(m->source);
    if (it == displays_.end()) return true;
    Display& d = it->second;
    d.dirty = true;
    if (m->payload) {
      d.pointer = std::pair{m->payload->x, m->payload->y};
      d.history.push(pointer_event_of(std::move(*m->payload), t));
      // Off the painted displays nothing trims the history: it never grows past the cap.
      d.history.cap(pointer::kMaxLiveEvents);
    } else {
      d.pointer.reset();
    }
  } else if (auto* m = std::get_if<pm::Pointer>(&message)) {
    tiles_->set_style(std::move(m->style));
    repaint_all();
  } else if (auto* m = std::get_if<pm::Color>(&message)) {
    tiles_->set_color(std::move(m->color));
    repaint_all();
  } else if (auto* m = std::get_if<pm::Values>(&message)) {
    tiles_->refresh(m->values);
    repaint_all();
  } else if (auto* m = std::get_if<pm::Disabled>(&message)) {
    repaint_all();
    in_.disabled = std::move(m->ids);
    std::vector<PluginsRoot> roots;
    if (in_.root) roots.push_back(*in_.root);
    loaded_ =
        tiles_->set_cursors(drop_disabled_cursors(in_.plugins->discover(roots), in_.disabled));
  } else {
    return false;
  }
  (void)t;
  return true;
}

void PointerRenderer::pass(double t) {
  // 1-2. Which displays want a feed behind the pointer; a change asks the surface to take
  // their windows out of capture.
  const bool wants = tiles_->active_tile_flag();
  std::set<std::string> backdrop;
  for (const auto& [source, d] : displays_) {
    if (d.feed_state != FeedState::none || (wants && d.pointer)) backdrop.insert(source);
  }
  bool changed = false;
  {
    std::lock_guard lock(sets_->backdrop_mu);
    if (sets_->backdrop != backdrop) {
      sets_->backdrop = std::move(backdrop);
      changed = true;
    }
  }
  if (changed && posts_.capture_exclusion) (void)posts_.capture_exclusion();
  // 3. Feeds.
  for (auto& [source, d] : displays_) step_feed(source, d, wants, t);
  // 4. Plugin folders changed on disk.
  if (watch_) {
    if (auto found = watch_->poll()) {
      loaded_ = tiles_->set_cursors(drop_disabled_cursors(std::move(*found), in_.disabled));
      log::emit(log::Level::info, kPointerLog,
                "pointer-surface: plugins changed on disk; " + std::to_string(loaded_) +
                    " cursor(s) loaded again");
    }
  }
  // 5. Paint.
  for (auto& [source, d] : displays_) paint(source, d, t);
}

void PointerRenderer::step_feed(const std::string& source, Display& d, bool wants, double t) {
  const bool want_here = wants && d.pointer.has_value();
  switch (d.feed_state) {
    case FeedState::none: {
      if (!want_here) return;
      if (start_gate_ && t - *start_gate_ <= kFeedStartGate) return;
      // The window must be out of capture before the feed looks at the screen.
      if (!sets_->is_excluded(source)) return;
      if (!in_.plugins->feeds_supported()) {
        start_gate_ = t;
        return;
      }
      auto feed = in_.plugins->start_feed(source);
      if (!feed) {
        start_gate_ = t;
        return;
      }
      d.feed = std::move(feed);
      d.last_feed_frame = 0;
      d.feed_state = FeedState::running;
      start_gate_.reset();
      return;
    }
    case FeedState::running:
      if (!want_here) {
        d.feed_state = FeedState::stopping;
        d.stopping_since = t;
      }
      return;
    case FeedState::stopping:
      if (want_here) {
        d.feed_state = FeedState::running;
      } else if (t - d.stopping_since > kFeedLinger) {
        d.feed.reset();
        d.feed_state = FeedState::none;
      }
      return;
  }
}

void PointerRenderer::paint(const std::string& source, Display& d, double t) {
  std::optional<FeedFrame> frame;
  if (d.feed_state != FeedState::none && d.feed) frame = d.feed->latest_frame();
  bool repaint = false;
  if (d.feed_state == FeedState::running && frame && frame->id != d.last_feed_frame) {
    repaint = true;
  } else if (d.dirty) {
    repaint = true;
  } else {
    repaint = tiles_->needs_redraw(d.pointer, d.history, t);
  }
  if (!repaint || d.in_flight->load()) return;
  d.dirty = false;
  if (d.pointer) {
    const auto [px, py] = *d.pointer;
    const SpritePlacement place =
        tiles_->placement(d.history, px, py, t, d.placement.scale, d.logical_w, d.logical_h);
    const std::int32_t w = std::max(place.width, 1), h = std::max(place.height, 1);
    if (!d.canvas || d.canvas->width() != w || d.canvas->height() != h) {
      d.canvas = canvas::Canvas2d::new_raster_canvas_bgra(w, h);
    } else {
      d.canvas->clear_rect(0, 0, w, h);
    }
    std::optional<FeedBackdrop> backdrop;
    if (frame) {
      d.last_feed_frame = frame->id;
      const double k = frame->width / std::max(d.logical_w, 1.0);
      backdrop = FeedBackdrop{*frame, k * place.x, k * place.y, k / d.placement.scale};
    }
    tiles_->paint(d.history, *d.canvas, place, px, py, t, d.placement.scale, backdrop);
    auto pixels = std::make_shared<const std::vector<std::uint8_t>>(d.canvas->surface_pixels());
    d.shown = true;
    d.in_flight->store(true);
    PointerFrameJob job{source, LayerFrame{pixels, place.x, place.y, place.w, place.h, w, h},
                        d.in_flight};
    if (!posts_.present || !posts_.present(std::move(job))) d.in_flight->store(false);
  } else if (d.shown) {
    d.shown = false;
    if (posts_.erase) (void)posts_.erase(source);
  }
}

void run_pointer_render_loop(const PointerChannel& channel, PointerRenderer& renderer) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    auto first = channel->pop_for(std::chrono::milliseconds(4));
    if (!first && channel->closed()) return;
    const double t =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (first) {
      if (!renderer.handle(std::move(*first), t)) return;
      while (auto more = channel->try_pop()) {
        if (!renderer.handle(std::move(*more), t)) return;
      }
    }
    renderer.pass(t);
  }
}

}  // namespace orvane::native_surfaces
