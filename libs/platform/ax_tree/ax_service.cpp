#include "platform/ax_tree/ax_service.hpp"

#include <algorithm>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::platform::ax {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kActionsTarget = "orvane::ax::actions";
constexpr std::string_view kCacheTarget = "orvane::ax_shared";
constexpr std::string_view kPointTarget = "orvane::uia_input";
// How long the element under a point is looked for.
constexpr auto kPointSearch = std::chrono::milliseconds(250);
constexpr auto kQuiet = std::chrono::milliseconds(200);
constexpr auto kSettleLimit = std::chrono::milliseconds(1200);

using R = base::IntRect;

std::optional<R> intersect(const R& a, const R& b) {
  const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{a.x} + a.width, std::int64_t{b.x} + b.width);
  const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{a.y} + a.height, std::int64_t{b.y} + b.height);
  if (x1 <= x0 || y1 <= y0) return std::nullopt;
  return R{static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
           static_cast<std::int32_t>(x1 - x0), static_cast<std::int32_t>(y1 - y0)};
}

// The parts of `r` that `cut` leaves.
std::vector<R> subtract(const R& r, const R& cut) {
  auto in = intersect(r, cut);
  if (!in) return {r};
  std::vector<R> out;
  const std::int32_t rx1 = r.x + r.width, ry1 = r.y + r.height;
  const std::int32_t ix1 = in->x + in->width, iy1 = in->y + in->height;
  if (in->y > r.y) out.push_back({r.x, r.y, r.width, in->y - r.y});
  if (iy1 < ry1) out.push_back({r.x, iy1, r.width, ry1 - iy1});
  if (in->x > r.x) out.push_back({r.x, in->y, in->x - r.x, in->height});
  if (ix1 < rx1) out.push_back({ix1, in->y, rx1 - ix1, in->height});
  return out;
}

bool shows(const R& frame, const R& area, const std::vector<R>& front) {
  auto clipped = intersect(frame, area);
  if (!clipped) return false;
  std::vector<R> left{*clipped};
  for (const R& f : front) {
    std::vector<R> next;
    for (const R& piece : left) {
      auto parts = subtract(piece, f);
      next.insert(next.end(), parts.begin(), parts.end());
    }
    left = std::move(next);
    if (left.empty()) return false;
  }
  return true;
}

std::optional<R> frame_rect(const AxNode& n) {
  if (!n.frame) return std::nullopt;
  const auto& f = *n.frame;
  return R{static_cast<std::int32_t>(std::floor(f[0])), static_cast<std::int32_t>(std::floor(f[1])),
           static_cast<std::int32_t>(std::ceil(f[2])), static_cast<std::int32_t>(std::ceil(f[3]))};
}

std::optional<AxWindow> window_of(const AxSystem& system, std::string_view source) {
  const auto id = parse_window_source(source);
  if (!id || !system.window) return std::nullopt;
  auto w = system.window(*id);
  if (!w) return std::nullopt;
  return w->window;
}

}  // namespace

std::optional<base::IntRect> AxSystem::bounds_of(std::string_view source) const {
  if (auto id = parse_window_source(source)) {
    if (!window) return std::nullopt;
    auto w = window(*id);
    if (!w) return std::nullopt;
    return w->window.rect;
  }
  if (!display_bounds) return std::nullopt;
  return display_bounds(source);
}

bool prune_hidden(AxNode& node, const base::IntRect& area, const std::vector<base::IntRect>& front) {
  std::vector<AxNode> kept;
  for (AxNode& c : node.children) {
    if (prune_hidden(c, area, front)) kept.push_back(std::move(c));
  }
  node.children = std::move(kept);
  const auto rect = frame_rect(node);
  // A node without a box of its own stands or falls with its children.
  const bool own = rect ? shows(*rect, area, front) : !node.children.empty();
  if (own) return true;
  if (node.children.empty()) return false;
  node.covered = true;
  return true;
}

std::optional<AxNode> read_screen_tree(const AxSystem& system, std::string_view display) {
  if (!system.display_bounds || !system.windows_in || !system.reader) return std::nullopt;
  const auto area = system.display_bounds(display);
  if (!area) return std::nullopt;
  std::vector<AxScreenWindow> windows = system.windows_in(*area);  // front to back
  if (windows.size() > kScreenWindows) windows.resize(kScreenWindows);
  if (windows.empty()) return std::nullopt;
  const std::size_t budget = std::max<std::size_t>(1, kTreeBudget / windows.size());

  // Each window on a thread of its own: an application that does not answer holds only
  // its own window's read.
  std::vector<std::optional<AxNode>> trees(windows.size());
  {
    std::vector<std::thread> threads;
    threads.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
      threads.emplace_back([&, i] {
        try {
          const std::string root = "window:" + std::to_string(windows[i].window.window) + "#";
          auto tree = system.reader->window_tree(windows[i].window, root, budget);
          if (!tree) return;
          std::vector<R> front;
          for (std::size_t j = 0; j < i; ++j) front.push_back(windows[j].window.rect);
          if (!prune_hidden(*tree, *area, front)) return;
          tree->app = windows[i].app;
          trees[i] = std::move(tree);
        } catch (const std::exception& e) {
          log::warn(kCacheTarget, "screen tree: reading a window failed: {}", e.what());
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  AxNode root;
  root.role = "AXScreen";
  root.frame = std::array<double, 4>{double(area->x), double(area->y), double(area->width),
                                     double(area->height)};
  for (std::size_t i = windows.size(); i-- > 0;) {  // back to front
    if (trees[i]) root.children.push_back(std::move(*trees[i]));
  }
  if (root.children.empty()) return std::nullopt;
  return root;
}

std::optional<AxNode> read_source_tree(const AxSystem& system, std::string_view source) {
  if (parse_window_source(source)) {
    auto window = window_of(system, source);
    if (!window || !system.reader) return std::nullopt;
    return system.reader->window_tree(*window, "", kTreeBudget);
  }
  return read_screen_tree(system, source);
}

Unread why_unread(const AxSystem& system, std::string_view source) {
  if (parse_window_source(source)) {
    if (!window_of(system, source)) return Unread::window_gone;
  } else {
    const auto area = system.display_bounds ? system.display_bounds(source) : std::nullopt;
    if (!area) return Unread::display_gone;
    if (!system.windows_in || system.windows_in(*area).empty()) return Unread::empty_screen;
  }
  if (!system.reader || !system.reader->reachable()) return Unread::no_bus;
  return read_source_tree(system, source) ? Unread::unknown : Unread::no_element;
}

std::optional<AxNode> read_node_subtree(const AxSystem& system, std::string_view source,
                                        std::string_view node_id, std::size_t first_child) {
  auto at = locate_node(source, node_id, [&](std::string_view s) { return system.bounds_of(s); });
  if (!at) return std::nullopt;
  auto window = window_of(system, at->window);
  if (!window || !system.reader) return std::nullopt;
  return system.reader->subtree(*window, at->path, std::string(node_id), first_child);
}

std::optional<std::string> read_node_text(const AxSystem& system, std::string_view window_source,
                                          std::string_view node_id) {
  if (window_source.rfind("window:", 0) != 0 || !system.reader) return std::nullopt;
  auto window = window_of(system, window_source);
  if (!window) return std::nullopt;
  return system.reader->node_text(*window, node_id);
}

std::optional<AxNode> read_menu(const AxSystem& system, std::string_view source,
                                std::string_view node_id) {
  if (node_id.ends_with("menubar")) return std::nullopt;
  auto at = locate_node(source, node_id, [&](std::string_view s) { return system.bounds_of(s); });
  if (!at) return std::nullopt;
  auto window = window_of(system, at->window);
  if (!window || !system.reader) return std::nullopt;
  return system.reader->menu(*window, at->path, std::string(node_id));
}

MenuAct act_in_menu(const AxSystem& system, std::string_view source, std::string_view node_id,
                    const ElementAction& action, const std::optional<std::string>& expected_role) {
  MenuAct out;
  const auto bang = node_id.find('!');
  if (bang == std::string_view::npos) return out;
  const std::string_view owner = node_id.substr(0, bang);
  const std::string_view menu_path = node_id.substr(bang + 1);
  auto at = locate_node(source, owner, [&](std::string_view s) { return system.bounds_of(s); });
  if (!at) return out;
  out.menu_node = true;
  auto window = window_of(system, at->window);
  if (!window || !system.reader) return out;
  out.way = system.reader->act_in_menu(*window, at->path, menu_path, action, expected_role);
  log::debug(kActionsTarget, "atspi menu act: {} on {} in {}", out.way.value_or("nothing"),
             node_id, source);
  return out;
}

void close_menu_of_node(const AxSystem& system, std::string_view source, std::string_view node_id) {
  auto at = locate_node(source, node_id, [&](std::string_view s) { return system.bounds_of(s); });
  if (!at) return;
  auto window = window_of(system, at->window);
  if (!window || !system.reader) return;
  system.reader->collapse(*window, at->path);
}

bool uia_act_at(const AxSystem& system, std::string_view source, double x, double y) {
  const auto start = Clock::now();
  std::optional<PressReport> report;
  if (auto window = window_of(system, source); window && system.reader && window->rect.width > 0 &&
                                              window->rect.height > 0) {
    report = system.reader->press_at(*window, x, y, start + kPointSearch);
  }
  if (report) {
    log::debug(kPointTarget, "uia press at ({:.0f},{:.0f}) in {}: {} on {} #{} {} up in {}", x, y, source,
               report->way, report->role, report->automation_id, report->levels_up, elapsed_text(start));
  } else {
    log::debug(kPointTarget, "uia press at ({:.0f},{:.0f}) in {}: nothing to press, {}", x, y, source,
               elapsed_text(start));
  }
  return report.has_value();
}

bool uia_open_menu_at(const AxSystem& system, std::string_view source, double x, double y) {
  const auto start = Clock::now();
  const auto window = window_of(system, source);
  if (!window || !system.reader) return false;
  const auto report = system.reader->open_menu_at(*window, x, y, start + kPointSearch);
  if (!report) {
    log::debug(kPointTarget, "uia menu at ({:.0f},{:.0f}) in {}: nothing took it, {}", x, y, source,
               elapsed_text(start));
    return false;
  }
  log::debug(kPointTarget, "uia menu at ({:.0f},{:.0f}) in {}: {} {} up, {} in {}", x, y, source, report->way,
             report->levels_up, report->opened ? "opened" : "no menu came", elapsed_text(start));
  return report->opened;
}

std::optional<std::string> act_on_node(const AxSystem& system, std::string_view source,
                                       std::string_view node_id, const ElementAction& action,
                                       const std::optional<std::string>& expected_role) {
  if (auto menu = act_in_menu(system, source, node_id, action, expected_role); menu.menu_node) {
    return menu.way;
  }
  const auto start = Clock::now();
  std::optional<std::string> way;
  if (auto at = locate_node(source, node_id, [&](std::string_view s) { return system.bounds_of(s); })) {
    if (auto window = window_of(system, at->window); window && system.reader) {
      way = system.reader->act(*window, at->path, action, expected_role);
    }
  }
  if (way) {
    log::debug(kActionsTarget, "atspi act: {} on {} in {}, {}", *way, node_id, source,
               elapsed_text(start));
  } else {
    log::debug(kActionsTarget, "atspi act: nothing took {} on {} in {}, {}", log_name(action),
               node_id, source, elapsed_text(start));
  }
  return way;
}

std::optional<std::string> window_page_url(const AxSystem& system, std::string_view source) {
  auto window = window_of(system, source);
  if (!window || !system.reader) return std::nullopt;
  return choose_page_url(system.reader->page_urls(*window));
}

std::optional<TextRun> text_run_at(const AxSystem& system, std::string_view source,
                                   std::array<double, 2> from, std::array<double, 2> to) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(200);
  if (!system.reader) return std::nullopt;
  std::optional<AxWindow> window;
  if (parse_window_source(source)) {
    window = window_of(system, source);
  } else if (system.windows_in) {
    const base::IntRect point{point_coordinate(from[0]), point_coordinate(from[1]), 1, 1};
    auto under = system.windows_in(point);
    if (!under.empty()) window = under.front().window;
  }
  if (!window) return std::nullopt;
  return system.reader->text_run(*window, from, to, deadline);
}

// ---- the cache ----

AxRead AxTreeEntry::read() const {
  const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taken_at);
  return AxRead{generation, static_cast<std::uint64_t>(std::max<std::int64_t>(0, age.count()))};
}

AxTreeCache::AxTreeCache(Walker walk) : walk_(std::move(walk)) {}

AxTreeCache::~AxTreeCache() {
  {
    std::lock_guard lock(changes_mu_);
    ++change_count_;
  }
  settle_.token().cancel();
  changes_cv_.notify_all();
  settle_.stop();
}

std::shared_ptr<const AxTreeEntry> AxTreeCache::cached(const std::string& source) const {
  std::lock_guard lock(mu_);
  auto it = trees_.find(source);
  if (it == trees_.end() || it->second.epoch != epoch_) return nullptr;
  return it->second.entry;
}

std::shared_ptr<const AxTreeEntry> AxTreeCache::store(const std::string& source,
                                                      std::optional<AxNode> tree,
                                                      std::uint64_t epoch) {
  auto entry = std::make_shared<AxTreeEntry>();
  entry->tree = std::move(tree);
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mu_);
    entry->generation = ++generation_;
    entry->taken_at = Clock::now();
    trees_[source] = Stored{entry, epoch};
    listeners = listeners_;
  }
  for (auto& l : listeners) l(source);
  sync_watch_set();
  return entry;
}

std::shared_ptr<const AxTreeEntry> AxTreeCache::tree_for(const std::string& source) {
  if (auto hit = cached(source)) return hit;
  std::shared_ptr<std::mutex> walk_lock;
  {
    std::lock_guard lock(walk_locks_mu_);
    auto& slot = walk_locks_[source];
    if (!slot) slot = std::make_shared<std::mutex>();
    walk_lock = slot;
  }
  std::lock_guard walking(*walk_lock);
  if (auto hit = cached(source)) return hit;
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mu_);
    epoch = epoch_;
  }
  std::optional<AxNode> tree;
  try {
    tree = walk_(source);
  } catch (const std::exception& e) {
    log::warn(kCacheTarget, "ax: reading {} failed: {}", source, e.what());
  }
  return store(source, std::move(tree), epoch);
}

std::shared_ptr<const AxTreeEntry> AxTreeCache::refresh(const std::string& source) {
  {
    std::lock_guard lock(mu_);
    trees_.erase(source);
  }
  return tree_for(source);
}

void AxTreeCache::offer(const std::string& source, std::optional<AxNode> tree) {
  std::uint64_t epoch = 0;
  {
    std::lock_guard lock(mu_);
    if (trees_.find(source) == trees_.end()) return;
    epoch = epoch_;
  }
  store(source, std::move(tree), epoch);
}

void AxTreeCache::invalidate() {
  std::lock_guard lock(mu_);
  ++epoch_;
  for (auto it = trees_.begin(); it != trees_.end();) {
    if (interest_.count(it->first) == 0) {
      it = trees_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> AxTreeCache::watched() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [source, count] : interest_) out.push_back(source);
  return out;
}

void start_ax_refresh_thread(const std::shared_ptr<AxTreeCache>& cache) {
  cache->invalidate();
  try {
    base::spawn_named("ax-refresh", [cache] {
      for (const auto& source : cache->watched()) (void)cache->tree_for(source);
    }).detach();
  } catch (const std::exception& e) {
    log::warn(kCacheTarget, "ax: no refresh thread, trees stay stale until asked: {}", e.what());
  }
}

void AxTreeCache::watch(const std::string& source) {
  {
    std::lock_guard lock(mu_);
    ++interest_[source];
  }
  sync_watch_set();
}

void AxTreeCache::release(const std::string& source) {
  {
    std::lock_guard lock(mu_);
    auto it = interest_.find(source);
    if (it == interest_.end()) return;
    if (--it->second != 0) return;
    interest_.erase(it);
    trees_.erase(source);
  }
  sync_watch_set();
}

void AxTreeCache::on_watch_set(std::function<void(std::vector<std::string>)> listener) {
  {
    std::lock_guard lock(mu_);
    watch_set_listener_ = std::move(listener);
  }
  sync_watch_set();
}

void AxTreeCache::sync_watch_set() {
  std::function<void(std::vector<std::string>)> listener;
  std::vector<std::string> sources;
  {
    std::lock_guard lock(mu_);
    if (!watch_set_listener_) return;
    listener = watch_set_listener_;
    sources.reserve(interest_.size());
    for (const auto& [source, count] : interest_) sources.push_back(source);
  }
  listener(std::move(sources));
}

void AxTreeCache::on_update(Listener listener) {
  std::lock_guard lock(mu_);
  listeners_.push_back(std::move(listener));
}

void AxTreeCache::mark_changed(const std::string& source) {
  {
    std::lock_guard lock(mu_);
    if (interest_.count(source) == 0) return;
  }
  std::lock_guard lock(changes_mu_);
  const auto now = Clock::now();
  auto it = changes_.find(source);
  if (it == changes_.end()) {
    changes_.emplace(source, std::make_pair(now, now));
  } else {
    it->second.second = now;
  }
  if (!settle_.running()) {
    settle_ = base::OwnedThread("ax-settle", [this](const base::CancelToken& stop) { settle_loop(stop); });
  }
  ++change_count_;
  changes_cv_.notify_all();
}

void AxTreeCache::settle_loop(const base::CancelToken& stop) {
  while (!stop.cancelled()) {
    std::uint64_t seen = 0;
    std::vector<std::pair<std::string, Clock::time_point>> due;
    std::optional<Clock::duration> wait;
    {
      std::lock_guard state(mu_);
      std::lock_guard lock(changes_mu_);
      seen = change_count_;
      const auto now = Clock::now();
      for (auto it = changes_.begin(); it != changes_.end();) {
        const auto [first, last] = it->second;
        if (interest_.count(it->first) == 0) {
          it = changes_.erase(it);
        } else if (now - last >= kQuiet || now - first >= kSettleLimit) {
          due.emplace_back(it->first, first);
          it = changes_.erase(it);
        } else {
          const Clock::duration left = std::min<Clock::duration>(kQuiet - (now - last), kSettleLimit - (now - first));
          wait = wait ? std::min(*wait, left) : left;
          ++it;
        }
      }
    }
    for (const auto& [source, first] : due) {
      if (stop.cancelled()) return;
      {
        std::lock_guard lock(mu_);
        auto it = trees_.find(source);
        if (it != trees_.end() && it->second.entry->taken_at > first) continue;
      }
      log::trace(kCacheTarget, "ax: contents of {} settled; re-reading", source);
      refresh(source);
    }
    std::unique_lock lock(changes_mu_);
    if (change_count_ != seen || stop.cancelled()) continue;
    if (wait) {
      changes_cv_.wait_for(lock, *wait);
    } else {
      changes_cv_.wait(lock, [&] { return change_count_ != seen || stop.cancelled(); });
    }
  }
}

}  // namespace orvane::platform::ax
