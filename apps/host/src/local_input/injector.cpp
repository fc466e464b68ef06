#include "local_input/injector.hpp"


#include <algorithm>
#include <cmath>
#include <limits>

#include "orvane/base/log.hpp"
#include "orvane/base/text.hpp"
#include "platform/local_input/keysyms.hpp"

namespace orvane::local_input {
namespace {

constexpr std::string_view kInjectorLog = "orvane::input";

std::atomic<bool> g_relative_pointer_mode{false};

std::chrono::steady_clock::time_point now_of(const InjectionSystem& sys) {
  return sys.now ? sys.now() : std::chrono::steady_clock::now();
}

std::int32_t to_pixel(double v) {
  if (std::isnan(v)) return 0;
  const double r = std::round(v);  // half away from zero
  if (r >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (r <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(r);
}

bool is_window_source(std::string_view id) {
  return id.size() >= 7 && id.substr(0, 7) == "window:";
}

struct Mapped {
  double x = 0, y = 0;
  base::RealRect rect;
  bool window = false;
  std::uint32_t pid = 0;
};

std::optional<Mapped> map_point(const InjectionSystem& sys, std::string_view source, double x,
                                double y) {
  Mapped m;
  if (is_window_source(source)) {
    auto w = sys.targets->window_rect(source);
    if (!w) return std::nullopt;
    m.rect = w->rect;
    m.window = true;
    m.pid = w->process_id;
  } else {
    auto d = sys.targets->display_rect(source);
    if (!d) return std::nullopt;
    m.rect = *d;
  }
  const double cx = std::clamp(std::isnan(x) ? 0.0 : x, 0.0, 1.0);
  const double cy = std::clamp(std::isnan(y) ? 0.0 : y, 0.0, 1.0);
  m.x = cx * m.rect.width + m.rect.x;
  m.y = cy * m.rect.height + m.rect.y;
  return m;
}

constexpr std::uint32_t x_button_of(std::uint16_t bit) {
  return bit == 1 ? 1u : bit == 2 ? 3u : 2u;  // primary left, secondary right, auxiliary middle
}

void inject_pointer(const InjectionSystem& sys, InjectorState& st, const request::Pointer& r) {
  auto m = map_point(sys, r.source, r.sample.x, r.sample.y);
  if (!m) {
    log::debug(kInjectorLog, "no source rect for {}; dropping pointer event", r.source);
    return;
  }
  const std::uint16_t next = r.sample.buttons & 7;
  if (r.tracked) st.last_point = std::pair{m->x, m->y};
  if (m->window) {
    if (!st.window_press) {
      const std::uint16_t pressed = next & ~st.held_buttons;
      if ((pressed & 3) == 0) {
        // Moves, releases and auxiliary presses over a window source move nothing.
        st.held_buttons = next;
        return;
      }
      log::debug(kInjectorLog, "window tree press: sample=({:.3f},{:.3f}) → global=({:.1f},{:.1f}) "
                       "rect=({},{},{}x{}) pid={}",
                 r.sample.x, r.sample.y, m->x, m->y, m->rect.x, m->rect.y, m->rect.width,
                 m->rect.height, m->pid);
      const bool took = (pressed & 1) != 0 ? sys.act_at && sys.act_at(r.source, m->x, m->y)
                                           : sys.open_menu_at && sys.open_menu_at(r.source, m->x, m->y);
      if (took) {
        if (sys.refresh_tree) sys.refresh_tree(r.source);
        st.held_buttons = next;
        return;
      }
      if (auto refusal = sys.targets->check_click_target(r.source, m->x, m->y)) {
        log::debug(kInjectorLog,
                   "nothing at ({:.1f},{:.1f}) in {} for the tree, and pixel input isn't safe "
                   "there: {}",
                   m->x, m->y, r.source, *refusal);
        st.held_buttons = next;
        return;
      }
      log::debug(kInjectorLog, "the tree had nothing at ({:.1f},{:.1f}) in {}; replaying the gesture "
                       "as pixel input",
                 m->x, m->y, r.source);
      if (next != 0) st.window_press = true;
    } else if (next == 0) {
      st.window_press = false;
    }
  }
  if (r.sample.pointer_type == "pen" && !st.pen_warned) {
    log::warn(kInjectorLog, "synthetic-pen injection unavailable; using plain mouse");
    st.pen_warned = true;
  }
  // While an application holds the cursor still, tracked moves push it instead.
  bool pushed = false;
  if (r.tracked && g_relative_pointer_mode.load() && r.sample.dx && r.sample.dy) {
    const double rx = *r.sample.dx * m->rect.width, ry = *r.sample.dy * m->rect.height;
    if (rx != 0 || ry != 0) {  // NaN counts as movement
      if (auto* in = input_injector(sys, st)) {
        pushed = in->move_pointer_by(to_pixel(rx), to_pixel(ry)).ok();
      }
    }
  }
  const std::int32_t px = to_pixel(m->x), py = to_pixel(m->y);
  log::trace(kInjectorLog, "pointer inject: ({},{}) buttons {} → {}", px, py, st.held_buttons, next);
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  if (!pushed) {
    if (auto s = in->move_pointer({px, py}); !s.ok()) {
      log::debug(kInjectorLog, "move_mouse failed: {}", s.error().text());
      return;
    }
  }
  std::uint16_t held = st.held_buttons;
  for (std::uint16_t bit : {1, 2, 4}) {
    const bool want = (next & bit) != 0, have = (held & bit) != 0;
    if (want == have) continue;
    auto s = in->press_button(x_button_of(bit), want);
    if (!s.ok()) {
      if (want) {
        log::debug(kInjectorLog, "button press failed: {}", s.error().text());
      } else {
        log::debug(kInjectorLog, "button release failed: {}", s.error().text());
      }
      continue;
    }
    held = static_cast<std::uint16_t>(want ? (held | bit) : (held & ~bit));
  }
  st.held_buttons = held;
}

void inject_scroll(const InjectionSystem& sys, InjectorState& st, const request::Scroll& r) {
  auto m = map_point(sys, r.source, r.x, r.y);
  if (!m) {
    if (is_window_source(r.source)) {
      log::debug(kInjectorLog, "no window rect for {}; dropping scroll", r.source);
    } else {
      log::debug(kInjectorLog, "no source rect for {}; dropping scroll", r.source);
    }
    return;
  }
  st.scroll_carry_x += -30.0 * r.dx;
  st.scroll_carry_y += -30.0 * r.dy;
  const double h = std::trunc(st.scroll_carry_x), v = std::trunc(st.scroll_carry_y);
  st.scroll_carry_x -= h;
  st.scroll_carry_y -= v;
  if (h == 0 && v == 0) return;
  if (m->window && (!sys.targets->in_front(r.source) ||
                    sys.targets->check_click_target(r.source, m->x, m->y))) {
    // No pixel input for a window that is behind others or covered at the point.
    log::debug(kInjectorLog, "scroll over {} dropped: the window is not safe for pixel input", r.source);
    return;
  }
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  if (auto s = in->move_pointer({to_pixel(m->x), to_pixel(m->y)}); !s.ok()) {
    log::debug(kInjectorLog, "move_mouse failed: {}", s.error().text());
    return;
  }
  // Wheel data −120 × v: a positive count turns the wheel toward the user (down).
  if (v != 0) {
    if (auto s = in->turn_wheel(static_cast<std::int32_t>(v), false); !s.ok()) {
      log::debug(kInjectorLog, "vertical scroll failed: {}", s.error().text());
    }
  }
  if (h != 0) {
    if (auto s = in->turn_wheel(static_cast<std::int32_t>(h), true); !s.ok()) {
      log::debug(kInjectorLog, "horizontal scroll failed: {}", s.error().text());
    }
  }
}

void inject_zoom(const InjectionSystem& sys, InjectorState& st, const request::Zoom& r) {
  auto rect = sys.targets->display_rect(r.source);
  if (!rect) {
    log::debug(kInjectorLog, "no display rect for {}; dropping zoom", r.source);
    return;
  }
  st.zoom_carry += 20.0 * r.delta;
  const double n = std::trunc(st.zoom_carry);
  st.zoom_carry -= n;
  if (n == 0) return;
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  const double x = std::clamp(r.x, 0.0, 1.0) * rect->width + rect->x;
  const double y = std::clamp(r.y, 0.0, 1.0) * rect->height + rect->y;
  if (auto s = in->move_pointer({to_pixel(x), to_pixel(y)}); !s.ok()) {
    log::debug(kInjectorLog, "move_mouse failed: {}", s.error().text());
    return;
  }
  (void)in->press_key(platform::keysyms::XK_Control_L, true);
  if (auto s = in->turn_wheel(static_cast<std::int32_t>(-n), false); !s.ok()) {
    log::debug(kInjectorLog, "zoom scroll failed: {}", s.error().text());
  }
  (void)in->press_key(platform::keysyms::XK_Control_L, false);
}

void inject_key_chord(const InjectionSystem& sys, InjectorState& st, const request::Key& r) {
  auto key = map_key_name(r.key);
  if (!key) {
    log::debug(kInjectorLog, "an unmapped key was dropped");
    return;
  }
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  const std::pair<bool, std::uint32_t> mods[] = {
      {r.ctrl, platform::keysyms::XK_Control_L}, {r.shift, platform::keysyms::XK_Shift_L}, {r.alt, platform::keysyms::XK_Alt_L}, {r.meta, platform::keysyms::XK_Super_L}};
  for (const auto& [on, sym] : mods) {
    if (on) (void)in->press_key(sym, true);
  }
  // A character struck on its own types that character: "J" and "!" need the Shift level
  // of their key, which typing chooses. With Control, Alt or the meta key held the stroke
  // is a shortcut and goes to the key itself.
  const bool shortcut = r.ctrl || r.alt || r.meta;
  Status struck;
  if (key->kind == KeyIdentity::Kind::character && !shortcut) {
    struck = in->type_text(r.key);
  } else {
    const std::uint32_t sym = keysym_of(*key);
    struck = in->press_key(sym, true);
    if (struck.ok()) struck = in->press_key(sym, false);
  }
  if (!struck.ok()) log::debug(kInjectorLog, "key inject failed: {}", struck.error().text());
  for (auto it = std::rbegin(mods); it != std::rend(mods); ++it) {
    if (it->first) (void)in->press_key(it->second, false);
  }
}

KeyOutcome deliver_key_to_window(const InjectionSystem& sys, InjectorState& st,
                                 const request::Key& r) {
  if (!r.source || !is_window_source(*r.source) || sys.targets->in_front(*r.source)) {
    inject_key_chord(sys, st, r);
    return 0;
  }
  const std::string& source = *r.source;
  if (r.ctrl || r.alt || r.meta) {
    log::debug(kInjectorLog, "dropping a chord for backgrounded window {} (no route posts one)", source);
    return 1;
  }
  if (!sys.targets->has_focus_target(source)) {
    log::debug(kInjectorLog, "no focus window in backgrounded window {}", source);
    return 3;
  }
  auto points = base::utf8_code_points(r.key);
  if (points && points->size() == 1) {
    (void)sys.targets->post_character(source, (*points)[0]);
    return 0;
  }
  static constexpr std::pair<std::string_view, std::uint32_t> kPosted[] = {
      {"Up", platform::keysyms::XK_Up},         {"ArrowUp", platform::keysyms::XK_Up},       {"Down", platform::keysyms::XK_Down},
      {"ArrowDown", platform::keysyms::XK_Down}, {"Left", platform::keysyms::XK_Left},       {"ArrowLeft", platform::keysyms::XK_Left},
      {"Right", platform::keysyms::XK_Right},   {"ArrowRight", platform::keysyms::XK_Right}, {"Home", platform::keysyms::XK_Home},
      {"End", platform::keysyms::XK_End},       {"PageUp", platform::keysyms::XK_Prior},     {"PageDown", platform::keysyms::XK_Next},
      {"Del", platform::keysyms::XK_Delete},    {"Delete", platform::keysyms::XK_Delete},    {"Tab", platform::keysyms::XK_Tab},
      {"Esc", platform::keysyms::XK_Escape},    {"Escape", platform::keysyms::XK_Escape},    {"Enter", platform::keysyms::XK_Return},
      {"Backspace", platform::keysyms::XK_BackSpace}};
  if (!r.shift) {
    for (const auto& [name, sym] : kPosted) {
      if (name == r.key) {
        if (!sys.targets->post_key(source, sym)) log::debug(kInjectorLog, "posting a key failed: {}", source);
        return 0;
      }
    }
  }
  log::debug(kInjectorLog, "dropping key {} for backgrounded window {} (nothing to post)", r.key, source);
  return 2;
}

void deliver_text(const InjectionSystem& sys, InjectorState& st, const request::Text& r) {
  if (r.text.empty()) return;
  if (r.source && is_window_source(*r.source) && !sys.targets->in_front(*r.source)) {
    if (!sys.targets->has_focus_target(*r.source)) {
      log::debug(kInjectorLog, "no focus window in backgrounded window {}", *r.source);
      return;
    }
    auto points = base::utf8_code_points(r.text);
    if (!points) return;
    for (char32_t c : *points) {
      if (!sys.targets->post_character(*r.source, c)) {
        log::debug(kInjectorLog, "posting a character failed: {}", *r.source);
      }
    }
    return;
  }
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  if (auto s = in->type_text(r.text); !s.ok()) {
    log::debug(kInjectorLog, "text inject failed: {}", s.error().text());
  }
}

void inject_held_key(const InjectionSystem& sys, InjectorState& st, const request::HeldKey& r) {
  auto key = map_key_name(r.key);
  if (!key) {
    log::debug(kInjectorLog, "an unmapped held key was dropped");
    return;
  }
  auto* in = input_injector(sys, st);
  if (in == nullptr) return;
  auto s = in->press_key(keysym_of(*key), r.down);
  if (!s.ok()) {
    log::debug(kInjectorLog, "held-key inject failed: {}", s.error().text());
    return;
  }
  auto& held = st.held_keys;
  if (r.down) {
    if (std::find(held.begin(), held.end(), *key) == held.end()) held.push_back(*key);
  } else {
    held.erase(std::remove(held.begin(), held.end(), *key), held.end());
  }
}

}  // namespace

std::optional<KeyIdentity> map_key_name(std::string_view name) {
  using K = KeyIdentity::Kind;
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {" ", K::space},        {"Space", K::space},      {"Spacebar", K::space},
      {"Alt", K::alt},        {"Option", K::alt},       {"Control", K::control},
      {"Shift", K::shift},    {"Meta", K::meta},        {"Super", K::meta},
      {"Command", K::meta},   {"OS", K::meta},          {"Up", K::up},
      {"ArrowUp", K::up},     {"Down", K::down},        {"ArrowDown", K::down},
      {"Left", K::left},      {"ArrowLeft", K::left},   {"Right", K::right},
      {"ArrowRight", K::right}, {"Tab", K::tab},        {"Esc", K::escape},
      {"Escape", K::escape},  {"Del", K::del},          {"Delete", K::del},
      {"End", K::end},        {"Home", K::home},        {"Enter", K::ret},
      {"PageUp", K::page_up}, {"PageDown", K::page_down}, {"CapsLock", K::caps_lock},
      {"Backspace", K::backspace}};
  for (const auto& [n, k] : kNames) {
    if (n == name) return KeyIdentity{k, 0};
  }
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'F' && name[1] >= '1' &&
      name[1] <= '9') {
    int n = name[1] - '0';
    bool ok = true;
    if (name.size() == 3) {
      ok = name[2] >= '0' && name[2] <= '9' && name[1] != '0';
      n = n * 10 + (name[2] - '0');
    }
    if (ok && n >= 1 && n <= 20) {
      return KeyIdentity{static_cast<K>(static_cast<int>(K::f1) + n - 1), 0};
    }
  }
  auto points = base::utf8_code_points(name);
  if (points && points->size() == 1) return KeyIdentity{K::character, (*points)[0]};
  return std::nullopt;
}

std::uint32_t keysym_of(const KeyIdentity& key) {
  using K = KeyIdentity::Kind;
  const int k = static_cast<int>(key.kind);
  if (k >= static_cast<int>(K::f1) && k < static_cast<int>(K::f1) + 20) {
    return platform::keysyms::XK_F1 + static_cast<std::uint32_t>(k - static_cast<int>(K::f1));
  }
  switch (key.kind) {
    case K::alt: return platform::keysyms::XK_Alt_L;
    case K::control: return platform::keysyms::XK_Control_L;
    case K::shift: return platform::keysyms::XK_Shift_L;
    case K::meta: return platform::keysyms::XK_Super_L;
    case K::space: return platform::keysyms::XK_space;
    case K::up: return platform::keysyms::XK_Up;
    case K::down: return platform::keysyms::XK_Down;
    case K::left: return platform::keysyms::XK_Left;
    case K::right: return platform::keysyms::XK_Right;
    case K::tab: return platform::keysyms::XK_Tab;
    case K::escape: return platform::keysyms::XK_Escape;
    case K::del: return platform::keysyms::XK_Delete;
    case K::end: return platform::keysyms::XK_End;
    case K::home: return platform::keysyms::XK_Home;
    case K::ret: return platform::keysyms::XK_Return;
    case K::page_up: return platform::keysyms::XK_Prior;
    case K::page_down: return platform::keysyms::XK_Next;
    case K::caps_lock: return platform::keysyms::XK_Caps_Lock;
    case K::backspace: return platform::keysyms::XK_BackSpace;
    case K::character: return platform::keysym_of_char(key.ch);
    default: return 0;
  }
}

platform::PointerInput* input_injector(const InjectionSystem& sys, InjectorState& st) {
  if (st.synthesis) return st.synthesis.get();
  if (st.synthesis_failed || !sys.open_synthesis) return nullptr;
  auto opened = sys.open_synthesis();
  if (!opened.ok()) {
    log::error(kInjectorLog,
               "input injection is unavailable: the input synthesis could not be set up: {}",
               opened.error().text());
    st.synthesis_failed = true;
    if (st.synthesis_works) st.synthesis_works(false);
    return nullptr;
  }
  st.synthesis = opened.value();
  if (st.synthesis_works) st.synthesis_works(true);
  return st.synthesis.get();
}

bool relative_pointer_mode() { return g_relative_pointer_mode.load(); }

std::optional<PointerReport> pointer_in_source(const InjectionSystem& sys, InjectorState& st) {
  DriftTracking& t = st.tracking;
  if (!t.source) return std::nullopt;
  std::optional<platform::PointerPoint> at;
  if (auto* in = input_injector(sys, st)) {
    if (auto p = in->pointer_position(); p.ok()) at = p.value();
  }
  const bool drifting = at && (std::abs(at->x - t.last_point.first) > 2 ||
                               std::abs(at->y - t.last_point.second) > 2);
  if (drifting) {
    if (t.drift_count < std::numeric_limits<std::uint32_t>::max()) t.drift_count++;
  } else {
    t.drift_count = 0;
  }
  const bool captured = sys.cursor_captured && sys.cursor_captured();
  const bool relative = t.drift_count > 2 || captured;
  const bool changed = relative != t.relative;
  if (changed) g_relative_pointer_mode.store(relative);
  std::optional<std::pair<double, double>> position;
  const auto now = now_of(sys);
  if (drifting && (!t.last_report || now - *t.last_report >= std::chrono::milliseconds(100))) {
    t.last_report = now;
    std::optional<base::RealRect> rect;
    if (is_window_source(*t.source)) {
      if (auto w = sys.targets->window_rect(*t.source)) rect = w->rect;
    } else {
      rect = sys.targets->display_rect(*t.source);
    }
    if (rect && rect->width > 0 && rect->height > 0) {
      const double nx = (at->x - rect->x) / rect->width, ny = (at->y - rect->y) / rect->height;
      if (nx >= 0 && nx <= 1 && ny >= 0 && ny <= 1) position = std::pair{nx, ny};
    }
  }
  if (!position && !changed) return std::nullopt;
  t.relative = relative;
  PointerReport report;
  if (position) report.source = t.source;
  report.position = position;
  report.relative = relative;
  return report;
}

std::optional<PointerReport> perform_pointer(const InjectionSystem& sys, InjectorState& st,
                                             const request::Pointer& r) {
  if (!r.tracked) {
    inject_pointer(sys, st, r);
    return std::nullopt;
  }
  auto report = pointer_in_source(sys, st);
  inject_pointer(sys, st, r);
  if (r.phase == 1 && st.last_point) {
    st.tracking.source = r.source;
    st.tracking.last_point = *st.last_point;
  }
  return report;
}

void release_all_input(const InjectionSystem& sys, InjectorState& st) {
  if (st.tracking.relative) g_relative_pointer_mode.store(false);
  st.tracking = DriftTracking{};
  auto* in = st.held_keys.empty() && st.held_buttons == 0 ? nullptr : input_injector(sys, st);
  if (in != nullptr) {
    for (auto it = st.held_keys.rbegin(); it != st.held_keys.rend(); ++it) {
      (void)in->press_key(keysym_of(*it), false);
    }
    for (std::uint16_t bit : {1, 2, 4}) {
      if ((st.held_buttons & bit) != 0) (void)in->press_button(x_button_of(bit), false);
    }
  }
  st.held_keys.clear();
  st.held_buttons = 0;
  st.window_press = false;
}

std::optional<KeyOutcome> perform_request(const InjectionSystem& sys, InjectorState& st,
                                          const InputRequest& request) {
  return std::visit(
      [&](const auto& r) -> std::optional<KeyOutcome> {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, request::Pointer>) {
          inject_pointer(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::Scroll>) {
          inject_scroll(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::Zoom>) {
          inject_zoom(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::Key>) {
          return deliver_key_to_window(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::Text>) {
          deliver_text(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::HeldKey>) {
          inject_held_key(sys, st, r);
        } else if constexpr (std::is_same_v<T, request::ReleaseAll>) {
          release_all_input(sys, st);
        } else {
          (void)input_injector(sys, st);
        }
        return std::nullopt;
      },
      request);
}

void run_input_injection(const InjectionSystem& sys, base::Queue<InputRequest>& requests,
                         std::function<void(KeyOutcome, std::string)> outcomes,
                         std::function<void(const PointerReport&)> reports,
                         std::function<void(bool)> works) {
  InjectorState st;
  st.synthesis_works = std::move(works);
  while (auto next = requests.pop()) {
    if (const auto* p = std::get_if<request::Pointer>(&*next)) {
      auto report = perform_pointer(sys, st, *p);
      if (report && reports) reports(*report);
      continue;
    }
    auto outcome = perform_request(sys, st, *next);
    if (outcome && *outcome != 0 && outcomes) {
      const auto& key = std::get<request::Key>(*next);
      if (key.source) outcomes(*outcome, *key.source);
    }
  }
  release_all_input(sys, st);
  st.synthesis.reset();
}

void InputInjector::queue_event(InputRequest request) {
  std::lock_guard lock(mu_);
  events_.push_back(std::move(request));
}

std::vector<InputRequest> InputInjector::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

}  // namespace orvane::local_input
