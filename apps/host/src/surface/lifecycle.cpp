#include "surface/lifecycle.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "orvane/base/log.hpp"
#include "runtime/timer.hpp"
#include "surface/layers.hpp"

namespace orvane::surface {

namespace shell = platform::shell;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kTarget = "orvane::surface::lifecycle";

// Document generations: unique across surfaces, never 0.
std::atomic<std::uint64_t> g_next_generation{1};
std::uint64_t new_generation() {
  return g_next_generation.fetch_add(1);
}

// The creation guard: a build anywhere in the process, and a build on this thread.
std::atomic<bool> g_building{false};
thread_local bool t_building = false;

struct UrlParts {
  std::string scheme, user, password, host, port, path;
  bool has_query = false;
  bool has_user = false;
};

std::optional<UrlParts> split_url(std::string_view url) {
  UrlParts p;
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  p.scheme = std::string(url.substr(0, colon));
  std::transform(p.scheme.begin(), p.scheme.end(), p.scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string_view rest = url.substr(colon + 1);
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    p.has_query = true;
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
      p.has_user = true;
      authority = authority.substr(at + 1);
    }
    if (const auto pc = authority.rfind(':');
        pc != std::string_view::npos && authority.find(']', pc) == std::string_view::npos) {
      p.port = std::string(authority.substr(pc + 1));
      authority = authority.substr(0, pc);
    }
    p.host = std::string(authority);
    std::transform(p.host.begin(), p.host.end(), p.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  p.path = rest.empty() ? "/" : std::string(rest);
  if (p.port.empty()) {
    if (p.scheme == "http" || p.scheme == "ws") p.port = "80";
    if (p.scheme == "https" || p.scheme == "wss") p.port = "443";
  }
  return p;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

// No fragment and an empty one differ.
std::optional<std::string> fragment_of(std::string_view url) {
  const auto hash = url.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  return std::string(url.substr(hash + 1));
}

}  // namespace

std::optional<LoadFailure> load_failure_of(std::string_view name) {
  if (name == "document") return LoadFailure::document;
  if (name == "script") return LoadFailure::script;
  if (name == "stylesheet") return LoadFailure::stylesheet;
  if (name == "runtime") return LoadFailure::runtime;
  return std::nullopt;
}

std::string_view load_failure_text(LoadFailure reason) {
  switch (reason) {
    case LoadFailure::document: return "browser error document loaded";
    case LoadFailure::script: return "script failed to load";
    case LoadFailure::stylesheet: return "stylesheet failed to load";
    case LoadFailure::runtime: return "frontend startup failed";
  }
  return "frontend startup failed";
}

bool same_app_document(std::string_view page_url, std::string_view url) {
  const auto a = split_url(page_url);
  const auto b = split_url(url);
  if (!a || !b) return false;
  return !b->has_user && !b->has_query && a->scheme == b->scheme && a->host == b->host &&
         a->port == b->port && a->path == b->path;
}

std::string readiness_script() {
  return R"JS((() => {
  const mounted = () => {
    const root = document.documentElement;
    return !!(root && root.dataset && root.dataset.orvaneSurfaceReady);
  };
  const fail = (reason) => {
    if (mounted()) return;
    const bridge = window.__ORVANE_BRIDGE__;
    if (bridge && bridge.invoke) bridge.invoke("surface_failed", { reason }).catch(() => {});
  };
  window.addEventListener("error", (event) => {
    const target = event.target;
    if (target instanceof HTMLScriptElement) fail("script");
    else if (target instanceof HTMLLinkElement && target.rel === "stylesheet") fail("stylesheet");
    else if (event instanceof ErrorEvent) fail("runtime");
  }, true);
  window.addEventListener("unhandledrejection", () => fail("runtime"));
  window.addEventListener("dragover", (event) => event.preventDefault());
  window.addEventListener("drop", (event) => event.preventDefault());
})();)JS";
}

std::string verification_script(std::string_view page, std::uint64_t generation) {
  return R"JS((() => {
  const bridge = window.__ORVANE_BRIDGE__;
  if (!bridge) return;
  if (document.querySelector("#main-frame-error, #errorPageContainer")) {
    bridge.invoke("surface_failed", { reason: "document" }).catch(() => {});
  } else if (document.documentElement.dataset.orvaneSurfaceReady === )JS" +
         json_string(page) + R"JS() {
    bridge.invoke("surface_ready", { generation: )JS" +
         std::to_string(generation) + R"JS( }).catch(() => {});
  }
})();)JS";
}

Surfaces::Surfaces(SurfacesConfig config) : config_(std::move(config)) {}

Surfaces::~Surfaces() {
  std::vector<std::unique_ptr<runtime::Timer>> timers;
  {
    std::lock_guard lock(timers_mu_);
    timers.swap(timers_);
  }
  timers.clear();
}

bool Surfaces::creating() {
  return g_building.load(std::memory_order_acquire);
}

shell::WindowOptions Surfaces::create_surface_webview(const std::string& label,
                                                      const std::string& page) {
  auto record = std::make_shared<SurfaceReadiness>();
  record->page = page;
  record->page_url = config_.origin + "/" + page;
  {
    std::lock_guard lock(registry_mu_);
    registry_[label] = record;
  }
  shell::WindowOptions o;
  o.label = label;
  o.url = page;
  o.create = false;
  o.resizable = false;
  o.visible = false;
  o.transparent = true;
  o.decorations = false;
  o.shadow = false;
  o.always_on_top = true;
  o.always_on_bottom = false;
  o.skip_taskbar = true;
  o.focusable = false;  // creators that want the keyboard allow it
  o.init_scripts.push_back(readiness_script());
  return o;
}

Result<std::shared_ptr<shell::Window>> Surfaces::guarded_build(const shell::WindowOptions& options) {
  if (t_building) return fail(std::string(kCreationRefused));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    bool expected = false;
    if (g_building.compare_exchange_strong(expected, true, std::memory_order_acq_rel)) break;
    if (config_.shell->on_main_thread() || std::chrono::steady_clock::now() >= deadline) {
      return fail(std::string(kCreationRefused));
    }
    std::this_thread::sleep_for(8ms);
  }
  t_building = true;
  auto built = config_.shell->create_window(options);
  t_building = false;
  g_building.store(false, std::memory_order_release);
  return built;
}

Result<std::shared_ptr<shell::Window>> Surfaces::begin_window_creation(
    const shell::WindowOptions& options) {
  return guarded_build(options);
}

Result<std::shared_ptr<shell::Window>> Surfaces::begin_webview_creation(
    const shell::WindowOptions& options) {
  auto built = guarded_build(options);
  if (!built.ok()) return built;
  std::shared_ptr<shell::Window> window = *built;
  const std::string label = options.label;
  // Made anew (a compositing manager came or went): its stacking and whatever else is kept
  // by its native id follow the new one.
  window->on_native_replaced([weak = weak_from_this()](std::uint32_t before, std::uint32_t now) {
    auto self = weak.lock();
    if (!self) return;
    if (self->config_.layers) self->config_.layers->replace_window(before, now);
    if (self->config_.native_replaced) self->config_.native_replaced(before, now);
  });
  // Open, close and move animations belong to the compositor on X11; there is nothing to
  // switch off for the window here.
  auto record = record_of(label);
  if (record) {
    std::weak_ptr<Surfaces> weak = shared_from_this();
    std::weak_ptr<SurfaceReadiness> weak_record = record;
    window->on_navigation([weak, label, weak_record](const std::string& url) {
      auto self = weak.lock();
      auto r = weak_record.lock();
      return !self || !r || self->guard_navigation(label, r, url);
    });
    window->on_page_load([weak, label, weak_record](const std::string& url, shell::PageLoad e) {
      auto self = weak.lock();
      auto r = weak_record.lock();
      if (self && r) self->on_page_load(label, r, url, e);
    });
    window->on_destroyed([weak, label, weak_record] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->registry_mu_);
      auto it = self->registry_.find(label);
      if (it != self->registry_.end() && it->second == weak_record.lock()) {
        self->registry_.erase(it);
      }
    });
    start_readiness_timeout(label, record);
  }
  return window;
}

std::shared_ptr<SurfaceReadiness> Surfaces::record_of(const std::string& label) const {
  std::lock_guard lock(registry_mu_);
  auto it = registry_.find(label);
  return it == registry_.end() ? nullptr : it->second;
}

bool Surfaces::page_started(const std::string& label) const {
  auto record = record_of(label);
  if (!record) return false;
  std::lock_guard lock(record->mu);
  return record->ready && !record->failed;
}

std::shared_ptr<base::AnswerSlot<bool>> Surfaces::when_page_started(const std::string& label) {
  auto slot = std::make_shared<base::AnswerSlot<bool>>();
  if (page_started(label)) {
    slot->give(true);
    return slot;
  }
  {
    std::lock_guard lock(started_mu_);
    auto& waiting = started_waiters_[label];
    std::erase_if(waiting, [](const auto& s) { return s->answer().has_value(); });
    waiting.push_back(slot);
  }
  // The page may have started between the look above and the wait's entry.
  if (page_started(label)) answer_started(label, true);
  return slot;
}

void Surfaces::answer_started(const std::string& label, bool started) {
  std::vector<std::shared_ptr<base::AnswerSlot<bool>>> waiting;
  {
    std::lock_guard lock(started_mu_);
    auto it = started_waiters_.find(label);
    if (it == started_waiters_.end()) return;
    waiting = std::move(it->second);
    started_waiters_.erase(it);
  }
  for (const auto& slot : waiting) slot->give(started);
}

void Surfaces::show_surface_when_ready(shell::Window& window, SurfaceShow mode) {
  auto record = record_of(window.label());
  if (!record) return;
  bool show = false;
  {
    std::lock_guard lock(record->mu);
    record->show_request = mode;
    show = record->ready && !record->failed;
  }
  if (show) show_ready(window, mode);
}

void Surfaces::track_surface_window(shell::Window& window) {
  if (auto record = record_of(window.label())) {
    std::lock_guard lock(record->mu);
    record->show_request.reset();
  }
  (void)window.hide();
}

void Surfaces::show_ready(shell::Window& window, SurfaceShow mode) {
  const bool was_visible = window.is_visible();
  switch (mode) {
    case SurfaceShow::quiet:
      if (!window.is_visible()) (void)window.show();
      break;
    case SurfaceShow::reported:
      if (Status st = window.show(); !st.ok()) {
        log::emit(log::Level::error, kTarget, "surface: could not show a ready window",
                  {{"error", st.error().text()}});
      }
      break;
    case SurfaceShow::focused:
      (void)window.show();
      (void)window.focus();
      break;
  }
  if (!was_visible && config_.layers) config_.layers->restack();
}

void Surfaces::hide_unready(const std::string& label) {
  auto window = config_.shell->window(label);
  if (!window) return;
  if (Status st = window->hide(); !st.ok()) {
    (void)window->set_click_through(true);
    log::emit(log::Level::error, kTarget, "surface: could not hide an unready window");
  }
}

void Surfaces::start_readiness_timeout(const std::string& label,
                                       const std::shared_ptr<SurfaceReadiness>& record) {
  if (!config_.runtime) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(record->mu);
    generation = record->generation;
  }
  std::weak_ptr<SurfaceReadiness> weak_record = record;
  std::weak_ptr<Surfaces> weak = shared_from_this();
  auto job = [weak, weak_record, label, generation] {
    auto r = weak_record.lock();
    if (!r) return;
    {
      std::lock_guard lock(r->mu);
      if (r->generation != generation || r->ready || r->failed) return;
    }
    auto self = weak.lock();
    if (!self) return;
    (void)self->config_.shell->run_on_main("a surface's readiness time-out",
                                           [weak, r, label, generation] {
                                             if (auto s = weak.lock())
                                               s->readiness_timed_out(label, r, generation);
                                           });
  };
  auto timer = std::make_unique<runtime::Timer>(
      runtime::Timer::after(config_.runtime, config_.readiness_timeout, std::move(job)));
  std::lock_guard lock(timers_mu_);
  std::erase_if(timers_, [](const std::unique_ptr<runtime::Timer>& t) { return !t->active(); });
  timers_.push_back(std::move(timer));
}

void Surfaces::readiness_timed_out(const std::string& label,
                                   const std::shared_ptr<SurfaceReadiness>& record,
                                   std::uint64_t generation) {
  if (!config_.shell->window(label) || record_of(label) != record) return;
  {
    std::lock_guard lock(record->mu);
    if (record->generation != generation || record->ready) return;
  }
  fail_surface_page(label, record, kTimedOut);
}

bool Surfaces::guard_navigation(const std::string& label,
                                const std::shared_ptr<SurfaceReadiness>& record,
                                const std::string& url) {
  bool same = false;
  bool ready = false;
  std::string page_url;
  {
    std::lock_guard lock(record->mu);
    same = same_app_document(record->page_url, url);
    if (!same) {
      log::emit(log::Level::error, kTarget, "surface: blocked navigation away from the app page",
                {{"page", record->page}});
      return false;
    }
    ready = record->ready;
    page_url = record->page_url;
  }
  auto window = config_.shell->window(label);
  if (window && ready) {
    if (auto current = window->current_url();
        current && same_app_document(page_url, *current) && fragment_of(*current) != fragment_of(url)) {
      return true;  // a move inside the ready document
    }
  }
  {
    std::lock_guard lock(record->mu);
    record->generation = new_generation();
    record->loaded = record->ready = record->failed = false;
  }
  if (window) {
    hide_unready(label);
    start_readiness_timeout(label, record);
  }
  return true;
}

void Surfaces::on_page_load(const std::string& label,
                            const std::shared_ptr<SurfaceReadiness>& record, const std::string& url,
                            shell::PageLoad event) {
  if (event == shell::PageLoad::failed) {
    fail_surface_page(label, record, load_failure_text(LoadFailure::document));
    return;
  }
  bool same = false;
  {
    std::lock_guard lock(record->mu);
    same = same_app_document(record->page_url, url);
  }
  if (!same) {
    fail_surface_page(label, record, kUnexpectedDocument);
    return;
  }
  if (event == shell::PageLoad::finished) {
    {
      std::lock_guard lock(record->mu);
      record->loaded = true;
    }
    verify_loaded_frontend(label, record);
    return;
  }
  {
    std::lock_guard lock(record->mu);
    if (record->generation == 0 || record->loaded) {
      record->generation = new_generation();
      record->loaded = record->ready = record->failed = false;
    }
  }
  hide_unready(label);
  start_readiness_timeout(label, record);
}

void Surfaces::verify_loaded_frontend(const std::string& label,
                                      const std::shared_ptr<SurfaceReadiness>& record) {
  std::string page;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(record->mu);
    if (!record->loaded || record->failed || record->ready) return;
    page = record->page;
    generation = record->generation;
  }
  auto window = config_.shell->window(label);
  if (!window) return;
  std::weak_ptr<Surfaces> weak = shared_from_this();
  window->eval_checked(verification_script(page, generation), [weak, label, record](bool ok) {
    if (ok) return;
    if (auto self = weak.lock()) self->fail_surface_page(label, record, kCouldNotVerify);
  });
}

void Surfaces::fail_surface_page(const std::string& label,
                                 const std::shared_ptr<SurfaceReadiness>& record,
                                 std::string_view reason) {
  {
    std::lock_guard lock(record->mu);
    if (!record->failed) {
      log::emit(log::Level::error, kTarget, "surface: page failed; keeping window hidden",
                {{"page", record->page}, {"reason", std::string(reason)}});
    }
    record->failed = true;
    record->ready = false;
  }
  hide_unready(label);
  answer_started(label, false);
}

void Surfaces::mark_surface_mounted(const std::string& label) {
  if (auto record = record_of(label)) verify_loaded_frontend(label, record);
}

void Surfaces::mark_surface_failed(const std::string& label, LoadFailure reason) {
  if (auto record = record_of(label)) fail_surface_page(label, record, load_failure_text(reason));
}

void Surfaces::mark_surface_ready(const std::string& label, std::uint64_t generation) {
  auto record = record_of(label);
  if (!record) return;
  auto window = config_.shell->window(label);
  std::optional<std::string> url = window ? window->current_url() : std::nullopt;
  std::optional<SurfaceShow> show;
  {
    std::lock_guard lock(record->mu);
    const bool ours = url && same_app_document(record->page_url, *url);
    if (ours) {
      if (generation != record->generation || !record->loaded || record->failed ||
          record->ready) {
        return;
      }
      record->ready = true;
      log::emit(log::Level::debug, kTarget, "surface: frontend ready", {{"page", record->page}});
      show = record->show_request;
    }
  }
  if (!url || !same_app_document(record->page_url, *url)) {
    fail_surface_page(label, record, kAnsweredFromElsewhere);
    return;
  }
  if (show && window) show_ready(*window, *show);
  answer_started(label, true);
}

}  // namespace orvane::surface
