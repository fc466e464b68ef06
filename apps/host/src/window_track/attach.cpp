#include "window_track/attach.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <system_error>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "window_track/tracker.hpp"

namespace orvane::window_track {
namespace {

using Clock = std::chrono::steady_clock;
using platform::ax::ElementHandle;
using platform::ax::ElementLookup;
using platform::ax::ElementReadState;

constexpr std::string_view kAttachLog = "orvane::attach";
constexpr char kUnit = '\x1f';
constexpr std::size_t kAttachListed = 60;
constexpr std::size_t kAttachWindows = 12;

std::string cache_key(std::string_view source, std::string_view rest) {
  std::string k(source);
  k.push_back(kUnit);
  k.append(rest);
  return k;
}

template <class Map>
void erase_prefix(std::mutex& mu, Map& map, const std::string& prefix) {
  std::lock_guard lock(mu);
  for (auto it = map.lower_bound(prefix); it != map.end() && it->first.starts_with(prefix);) it = map.erase(it);
}

json::Value rect_array(const Rect& r) { return json::Value::array({r.x, r.y, r.width, r.height}); }

json::Value opt_text(const std::optional<std::string>& s) { return s ? json::Value(*s) : json::Value(nullptr); }

std::optional<Rect> intersect(const Rect& a, const Rect& b) {
  const double l = std::max(a.x, b.x), t = std::max(a.y, b.y);
  const double r = std::min(a.x + a.width, b.x + b.width), bo = std::min(a.y + a.height, b.y + b.height);
  if (!(r > l && bo > t)) return std::nullopt;
  return Rect{l, t, r - l, bo - t};
}

base::IntRect int_rect(const Rect& r) {
  return {round_saturated(r.x), round_saturated(r.y), round_saturated(r.width), round_saturated(r.height)};
}

// The window of a key as the accessibility reader looks for it.
platform::ax::AxWindow ax_window(std::uint32_t window, const WindowBounds& b, const std::vector<TopLevelWindow>& listed) {
  platform::ax::AxWindow w;
  w.window = window;
  w.process_id = b.process_id;
  w.rect = int_rect(b.rect);
  for (const auto& t : listed) {
    if (t.window == window && t.title) w.title = *t.title;
  }
  return w;
}

AttachNode element_node(const platform::ax::AttachElement& e, const std::string& prefix) {
  AttachNode n;
  n.id = prefix + e.path;
  n.kind = AttachNode::Kind::element;
  n.role = e.role;
  if (e.name) n.label = clean_attach_label(*e.name);
  n.frame = e.frame;
  for (const auto& c : e.children) n.children.push_back(element_node(c, prefix));
  return n;
}

}  // namespace

// ---- target ids ----

std::string attach_window_key(std::string_view id, std::string_view source) {
  if (const auto hash = id.find('#'); hash != std::string_view::npos) return std::string(id.substr(0, hash));
  if (id.starts_with("window:")) return std::string(id);
  return std::string(source);
}

bool is_element_target(std::string_view id) {
  return id.find('#') != std::string_view::npos || !id.starts_with("window:");
}

std::string_view element_path_of(std::string_view id) {
  const auto hash = id.find('#');
  return hash == std::string_view::npos ? id : id.substr(hash + 1);
}

// ---- windows of a display ----

json::Value write_window_record(const WindowRecord& r) {
  json::Value v = json::Value::object();
  v["id"] = r.id;
  v["rect"] = rect_array(r.rect);
  v["name"] = opt_text(r.name);
  v["app"] = opt_text(r.app);
  return v;
}

WindowInfo window_info_for_source(const TrackServices& s, std::string_view source) {
  WindowInfo info;
  if (!s.display_bounds || source.starts_with("window:")) return info;
  const auto bounds = s.display_bounds(source);
  if (!bounds) return info;
  std::vector<TopLevelWindow> listed;
  if (s.list_windows) listed = s.list_windows(kAttachListed);
  const auto candidates = windows_in_rect(*bounds, shown_windows(listed));
  for (const auto& c : candidates) info.intersections.push_back(c.intersection);
  for (const auto& c : candidates) {
    if (info.windows.size() >= kAttachWindows) break;
    const auto& i = c.intersection;
    if (i.width < 96 || i.height < 96) continue;
    const double window_area = c.rect.width * c.rect.height;
    const double inter = i.width * i.height;
    if (!(window_area > 0) || inter / window_area < 0.5) continue;
    if (!(inter > 0) || area_of(visible_rects(i, c.covered_by)) / inter < 0.25) continue;
    info.windows.push_back({window_source_id(c.window), i, c.title, c.name, c.covered_by});
  }
  return info;
}

std::optional<WindowRecord> window_at_point(const TrackServices& s, std::string_view source, double x, double y) {
  if (source.starts_with("window:")) return std::nullopt;
  for (auto& w : window_info_for_source(s, source).windows) {
    if (x >= w.rect.x && x < w.rect.x + w.rect.width && y >= w.rect.y && y < w.rect.y + w.rect.height) return w;
  }
  return std::nullopt;
}

// ---- the attach target tree ----

json::Value to_json(const AttachNode& n) {
  json::Value v = json::Value::object();
  v["id"] = n.id;
  v["kind"] = n.kind == AttachNode::Kind::screen ? "screen" : n.kind == AttachNode::Kind::window ? "window" : "element";
  v["role"] = opt_text(n.role);
  v["label"] = opt_text(n.label);
  v["app"] = opt_text(n.app);
  v["frame"] = rect_array(n.frame);
  v["covered"] = n.covered;
  json::Value kids = json::Value::array();
  for (const auto& c : n.children) kids.push_back(to_json(c));
  v["children"] = std::move(kids);
  return v;
}

std::optional<std::string> clean_attach_label(std::string_view name) {
  if (const auto nl = name.find_first_of("\r\n"); nl != std::string_view::npos) name = name.substr(0, nl);
  const auto first = name.find_first_not_of(" \t\f\v");
  if (first == std::string_view::npos) return std::nullopt;
  name = name.substr(first, name.find_last_not_of(" \t\f\v") - first + 1);
  // Count characters, not bytes: a character is a byte that does not continue one.
  std::size_t chars = 0, cut = name.size();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) == 0x80) continue;
    if (chars == 40) {
      cut = i;
      break;
    }
    ++chars;
  }
  if (cut == name.size()) return std::string(name);
  return std::string(name.substr(0, cut)) + "\xE2\x80\xA6";
}

std::optional<AttachNode> attach_root_for_source(const TrackServices& s, std::string_view source) {
  AttachNode root;
  root.id = std::string(source);
  if (!source.starts_with("window:")) {
    if (!s.display_bounds) return std::nullopt;
    const auto bounds = s.display_bounds(source);
    if (!bounds) return std::nullopt;
    root.kind = AttachNode::Kind::screen;
    root.frame = *bounds;
    const auto info = window_info_for_source(s, source);
    for (auto it = info.windows.rbegin(); it != info.windows.rend(); ++it) {
      AttachNode w;
      w.id = it->id;
      w.kind = AttachNode::Kind::window;
      w.label = it->name;
      w.app = it->app;
      w.frame = it->rect;
      root.children.push_back(std::move(w));
    }
    return root;
  }
  if (!s.window_bounds) return std::nullopt;
  const auto bounds = s.window_bounds(source);
  if (!bounds) return std::nullopt;
  root.kind = AttachNode::Kind::window;
  root.frame = bounds->rect;
  return root;
}

std::optional<AttachTargets> attach_targets_for_source(const TrackServices& s, std::string_view source,
                                                       const ReaderFactory& readers) {
  auto root = attach_root_for_source(s, source);
  if (!root) return std::nullopt;
  struct Request {
    std::string window_id;
    std::string prefix;
    Rect clip;
    std::vector<Rect> occluders;
    std::optional<std::vector<AttachNode>> tree;
  };
  std::vector<Request> requests;
  if (root->kind == AttachNode::Kind::screen) {
    for (const auto& w : window_info_for_source(s, source).windows) {
      if (requests.size() >= kAttachListed) break;
      requests.push_back({w.id, w.id + "#", w.rect, w.occluders, std::nullopt});
    }
    if (requests.empty()) return AttachTargets{std::move(*root), true};
  } else {
    requests.push_back({std::string(source), "", root->frame, {}, std::nullopt});
  }
  std::vector<TopLevelWindow> listed;
  if (s.list_windows) listed = s.list_windows(kAttachListed);
  auto read_one = [&](Request& r) {
    const auto window = parse_window_source(r.window_id);
    if (!window || !s.window_bounds || !readers) return;
    const auto bounds = s.window_bounds(r.window_id);
    if (!bounds) return;
    auto reader = readers();
    if (!reader) return;
    const auto shows = [&r](const Rect& frame) {
      auto inside = intersect(frame, r.clip);
      if (!inside) return false;
      for (const auto& v : visible_rects(*inside, r.occluders)) {
        if (v.width > 0 && v.height > 0) return true;
      }
      return false;
    };
    auto elements = reader->read_window(ax_window(*window, *bounds, listed), shows, {});
    if (!elements) return;
    std::vector<AttachNode> nodes;
    for (const auto& e : *elements) nodes.push_back(element_node(e, r.prefix));
    r.tree = std::move(nodes);
  };
  {
    // A window whose reading thread cannot be started yields no tree, as a failed read.
    std::vector<std::thread> threads;
    threads.reserve(requests.size());
    for (auto& r : requests) {
      try {
        threads.push_back(base::spawn_named("attach-read", [&read_one, &r] { read_one(r); }));
      } catch (const std::system_error& e) {
        log::emit(log::Level::warn, "orvane::attach",
                  "attach: the reading thread of " + r.window_id + " could not start: " + e.what());
      }
    }
    for (auto& t : threads) t.join();
  }
  AttachTargets out{std::move(*root), false};
  for (auto& r : requests) {
    if (!r.tree) continue;
    out.ready = true;
    if (out.root.kind == AttachNode::Kind::screen) {
      for (auto& w : out.root.children) {
        if (w.id == r.window_id) w.children = std::move(*r.tree);
      }
    } else {
      out.root.children = std::move(*r.tree);
    }
  }
  return out;
}

// ---- poses ----

json::Value to_json(const AttachPose& p) {
  json::Value v = json::Value::object();
  v["id"] = p.id;
  v["frame"] = rect_array(p.frame);
  if (p.clip) {
    json::Value clip = json::Value::array();
    for (const auto& r : *p.clip) clip.push_back(rect_array(r));
    v["clip"] = std::move(clip);
  }
  return v;
}

AttachPoseReader::AttachPoseReader(std::function<std::shared_ptr<const TrackServices>()> services,
                                   ReaderFactory readers)
    : services_(std::move(services)), readers_(std::move(readers)) {}

void AttachPoseReader::forget(std::string_view source) {
  const std::string prefix = cache_key(source, "");
  erase_prefix(element_mu_, elements_, prefix);
  erase_prefix(signature_mu_, signatures_, prefix);
  erase_prefix(pose_mu_, poses_, prefix);
  erase_prefix(size_mu_, sizes_, prefix);
  erase_prefix(window_mu_, windows_, prefix);
}

AttachPoseRead AttachPoseReader::read(std::string_view source, const std::vector<std::string>& ids,
                                      PoseReadTiming timing) {
  const auto t0 = Clock::now();
  AttachPoseRead out;
  auto sp = services_();
  if (!sp) return out;
  const TrackServices& s = *sp;
  const bool display = !source.starts_with("window:");

  // 1. The ids and the window list.
  std::vector<TopLevelWindow> listed;
  if (s.list_windows) listed = s.list_windows(kAttachListed);
  std::map<std::uint32_t, std::size_t> index;
  for (std::size_t i = 0; i < listed.size(); ++i) index.emplace(listed[i].window, i);

  // 2. The windows, once per key.
  struct WindowState {
    bool exists = false;
    Rect rect;
    std::optional<std::vector<Rect>> clip;
    std::uint32_t pid = 0;
    std::optional<platform::ax::AxWindow> ax;
    bool moved = false;
  };
  std::map<std::string, WindowState> windows;
  for (const auto& id : ids) {
    const std::string key = attach_window_key(id, source);
    if (windows.count(key) != 0) continue;
    WindowState w;
    const auto number = parse_window_source(key);
    std::optional<WindowBounds> bounds;
    if (number && s.window_bounds) bounds = s.window_bounds(key);
    auto at = number ? index.find(*number) : index.end();
    if (at != index.end()) {
      w.exists = true;
      w.rect = listed[at->second].rect();
    } else if (bounds) {
      w.exists = true;
      w.rect = bounds->rect;
    }
    if (bounds) {
      w.pid = bounds->process_id;
      w.ax = ax_window(*number, *bounds, listed);
    }
    if (w.exists && display) {
      std::vector<Rect> occluders;
      if (at != index.end()) {
        for (std::size_t i = 0; i < at->second; ++i) {
          const auto& o = listed[i];
          if (o.visible && !o.shell && o.opacity > 0.01 && overlaps(o.rect(), w.rect)) occluders.push_back(o.rect());
        }
      } else {
        occluders = windows_above(key, w.rect, listed);
      }
      if (!occluders.empty()) w.clip = visible_rects(w.rect, occluders);
    }
    windows.emplace(key, std::move(w));
  }

  // 3. Windows that only moved.
  {
    std::lock_guard lock(window_mu_);
    for (auto& [key, w] : windows) {
      if (!w.exists) continue;
      const std::string k = cache_key(source, key);
      auto it = windows_.find(k);
      if (it != windows_.end()) {
        const Rect& o = it->second;
        w.moved = std::fabs(w.rect.width - o.width) < 0.5 && std::fabs(w.rect.height - o.height) < 0.5 &&
                  (std::fabs(w.rect.x - o.x) >= 0.5 || std::fabs(w.rect.y - o.y) >= 0.5);
        it->second = w.rect;
      } else {
        windows_.emplace(k, w.rect);
      }
    }
    const std::string prefix = cache_key(source, "");
    for (auto it = windows_.lower_bound(prefix); it != windows_.end() && it->first.starts_with(prefix);) {
      auto w = windows.find(it->first.substr(prefix.size()));
      it = (w == windows.end() || !w->second.exists) ? windows_.erase(it) : std::next(it);
    }
  }

  // 4. Elements: cached poses, else lookups queued by process.
  struct Request {
    std::string id;
    std::string key;
    std::optional<std::string> signature;
    std::optional<ElementHandle> element;
    ElementLookup answer;
  };
  std::map<std::uint32_t, std::vector<Request>> queued;
  std::map<std::string, Rect> frames;
  std::map<std::string, std::pair<double, double>> reference;
  std::set<std::string> pending;
  const auto t1 = Clock::now();
  auto shifted = [](const PoseEntry& e, const Rect& now) {
    return Rect{e.frame.x + (now.x - e.window.x), e.frame.y + (now.y - e.window.y), e.frame.width, e.frame.height};
  };
  std::size_t asked = 0, resolved = 0, element_count = 0;
  {
    std::scoped_lock lock(element_mu_, signature_mu_, pose_mu_, size_mu_);
    for (const auto& id : ids) {
      if (!is_element_target(id)) continue;
      ++element_count;
      const std::string k = cache_key(source, id);
      const std::string key = attach_window_key(id, source);
      const auto& w = windows[key];
      auto cached = poses_.find(k);
      if (cached != poses_.end() && w.exists && (t1 - cached->second.at < timing.reuse || w.moved)) {
        frames[id] = shifted(cached->second, w.rect);
        if (auto r = sizes_.find(k); r != sizes_.end()) reference[id] = r->second;
        continue;
      }
      Request r{id, key, std::nullopt, std::nullopt, {}};
      if (auto sig = signatures_.find(k); sig != signatures_.end()) r.signature = sig->second;
      if (auto el = elements_.find(k); el != elements_.end()) r.element = el->second;
      queued[w.pid].push_back(std::move(r));
      ++asked;
    }
  }

  // 5. One worker per process, each with its own reader.
  if (!queued.empty()) {
    std::vector<std::thread> workers;
    for (auto& [pid, requests] : queued) {
      workers.emplace_back([this, &requests, &windows, source] {
        auto reader = readers_ ? readers_() : nullptr;
        for (auto& r : requests) {
          const auto& w = windows.at(r.key);
          if (!reader || !w.ax) {
            r.answer.state = ElementReadState::failed;
            continue;
          }
          std::string path(element_path_of(r.id));
          r.answer = reader->look_up(*w.ax, path, r.element, r.signature);
          if (r.answer.resolved && r.answer.state == ElementReadState::failed && r.signature && r.answer.signature) {
            log::emit(log::Level::debug, kAttachLog,
                      "attach: " + r.id + " on " + std::string(source) + " was a " + *r.signature +
                          ", the same path is now a " + *r.answer.signature + " — orphaning it");
          }
        }
      });
    }
    for (auto& t : workers) t.join();
    std::scoped_lock lock(element_mu_, signature_mu_, pose_mu_, size_mu_);
    for (auto& [pid, requests] : queued) {
      for (auto& r : requests) {
        const std::string k = cache_key(source, r.id);
        const auto& w = windows[r.key];
        switch (r.answer.state) {
          case ElementReadState::ok: {
            const Rect f = r.answer.frame;
            frames[r.id] = f;
            auto size = sizes_.find(k);
            if (size == sizes_.end()) {
              size = sizes_.emplace(k, std::make_pair(f.width, f.height)).first;
            } else {
              auto grow = [](double& kept, double now) {
                if (std::isnan(now)) return;
                if (std::isnan(kept) || now > kept) kept = now;
              };
              grow(size->second.first, f.width);
              grow(size->second.second, f.height);
            }
            reference[r.id] = size->second;
            if (w.exists) poses_[k] = {f, w.rect, t1};
            break;
          }
          case ElementReadState::unavailable:
            if (auto c = poses_.find(k); c != poses_.end() && w.exists) {
              frames[r.id] = shifted(c->second, w.rect);
            } else {
              pending.insert(r.id);
            }
            break;
          case ElementReadState::failed:
            poses_.erase(k);
            signatures_.erase(k);
            sizes_.erase(k);
            break;
        }
        if (r.answer.signature) signatures_[k] = *r.answer.signature;
        if (r.answer.element) {
          elements_[k] = *r.answer.element;
        } else {
          elements_.erase(k);
        }
        if (r.answer.resolved) ++resolved;
      }
    }
  }

  // 6. Poses in the order of the ids.
  for (const auto& id : ids) {
    const auto& w = windows[attach_window_key(id, source)];
    if (!is_element_target(id)) {
      if (w.exists) {
        out.poses.push_back({id, w.rect, w.clip});
      } else {
        out.gone.push_back(id);
      }
      continue;
    }
    auto f = frames.find(id);
    if (f == frames.end()) {
      if (pending.count(id) == 0) out.gone.push_back(id);
      continue;
    }
    const Rect& fr = f->second;
    if (!w.exists) {
      out.poses.push_back({id, fr, std::nullopt});
      continue;
    }
    bool keep = fr.width >= 2 && fr.height >= 2;
    if (keep) {
      if (auto r = reference.find(id); r != reference.end()) {
        keep = fr.width * fr.height >= 0.15 * r->second.first * r->second.second;
      }
    }
    keep = keep && fr.x < w.rect.x + w.rect.width && w.rect.x < fr.x + fr.width && fr.y < w.rect.y + w.rect.height &&
           w.rect.y < fr.y + fr.height;
    if (keep) {
      out.poses.push_back({id, fr, w.clip});
    } else {
      out.gone.push_back(id);
    }
  }

  // 7. Overrun.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  if (took >= timing.period && log::rate_limit_log("attach-overrun", std::chrono::seconds(1))) {
    log::emit(log::Level::warn, kAttachLog,
              "attach: pose read overran its " + std::to_string(timing.period.count()) + "ms tick — " +
                  std::to_string(took.count()) + "ms for " + std::to_string(ids.size()) + " targets (" +
                  std::to_string(element_count) + " elements, " + std::to_string(asked) + " asked over " +
                  std::to_string(queued.size()) + " apps, " + std::to_string(resolved) + " resolved)");
  }
  return out;
}

AttachPoseReader& attach_poses() {
  static AttachPoseReader reader(&track_services, [] { return platform::ax::atspi_attach_reader(); });
  return reader;
}

// ---- the UI element record ----

json::Value serialize_ui_node(const UiNode& n) {
  json::Value v = json::Value::object();
  v["id"] = n.id;
  v["role"] = n.role;
  if (n.subrole) v["subrole"] = *n.subrole;
  if (n.identifier) v["identifier"] = *n.identifier;
  if (n.label) v["label"] = *n.label;
  if (n.value && !n.secret) v["value"] = *n.value;
  if (n.value_len && !n.secret) v["valueLen"] = *n.value_len;
  if (n.min) v["min"] = *n.min;
  if (n.max) v["max"] = *n.max;
  v["bbox"] = json::Value::array({n.bbox[0], n.bbox[1], n.bbox[2], n.bbox[3]});
  if (n.view) v["view"] = json::Value::array({(*n.view)[0], (*n.view)[1]});
  if (!n.actions.empty()) v["actions"] = n.actions;
  if (!n.enabled) v["enabled"] = false;
  if (n.focused) v["focused"] = true;
  if (n.selected) v["selected"] = true;
  if (n.covered) v["covered"] = true;
  if (n.truncated) v["truncated"] = true;
  if (n.child_count) v["childCount"] = *n.child_count;
  if (!n.children.empty()) {
    json::Value kids = json::Value::array();
    for (const auto& c : n.children) kids.push_back(serialize_ui_node(c));
    v["children"] = std::move(kids);
  }
  return v;
}

}  // namespace orvane::window_track
