#include "platform/ax_tree/ax_watch.hpp"

#include <algorithm>
#include <iterator>

#include "orvane/base/log.hpp"

namespace orvane::platform::ax {
namespace {

constexpr std::string_view kWatchLog = "orvane::ax_watch::imp";

// The windows of a source, front-most first: a window source is its own window, a
// display's are the shown windows on it.
std::vector<std::uint32_t> windows_of_source(const AxSystem& system, std::string_view source) {
  if (auto id = parse_window_source(source)) return {*id};
  std::vector<std::uint32_t> out;
  if (!system.display_bounds || !system.windows_in) return out;
  const auto area = system.display_bounds(source);
  if (!area) return out;
  for (const AxScreenWindow& w : system.windows_in(*area)) out.push_back(w.window.window);
  return out;
}

}  // namespace

AxTreeWatch::AxTreeWatch(AxSystem system, std::shared_ptr<AxChangeFeed> feed, Mark mark,
                         std::chrono::milliseconds retry_wait)
    : system_(std::move(system)), feed_(std::move(feed)), mark_(std::move(mark)), retry_wait_(retry_wait) {}

AxTreeWatch::~AxTreeWatch() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    ++changes_;
  }
  cv_.notify_all();
  thread_.stop();
}

void AxTreeWatch::set_sources(std::vector<std::string> sources) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;
    sources_ = std::move(sources);
    if (!thread_.running()) {
      try {
        thread_ = base::OwnedThread("ax-watch", [this](const base::CancelToken& stop) { loop(stop); });
      } catch (const std::exception& e) {
        log::error(kWatchLog, "ax-watch: worker spawn failed: {}", e.what());
      }
    }
    ++changes_;
  }
  cv_.notify_all();
}

std::uint64_t AxTreeWatch::passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

bool AxTreeWatch::pass(std::map<std::uint32_t, Group>& current) {
  std::vector<std::string> sources;
  {
    std::lock_guard lock(mu_);
    if (sources_) sources = *sources_;
  }
  bool complete = true;
  // Process -> window -> the watched sources holding it; and each window's record.
  std::map<std::uint32_t, std::map<std::uint32_t, std::set<std::string>>> desired;
  std::map<std::uint32_t, AxWindow> records;
  for (const std::string& source : sources) {
    for (std::uint32_t id : windows_of_source(system_, source)) {
      auto w = system_.window ? system_.window(id) : std::nullopt;
      if (!w || w->window.rect.width <= 0 || w->window.rect.height <= 0) {
        complete = false;  // gone or empty: this window and the source's later ones wait
        break;
      }
      desired[w->window.process_id][id].insert(source);
      records[id] = w->window;
    }
  }
  for (auto it = current.begin(); it != current.end();) {
    it = desired.count(it->first) == 0 ? current.erase(it) : std::next(it);
  }
  for (const auto& [process, windows] : desired) {
    std::vector<std::uint32_t> ids;
    for (const auto& [id, holders] : windows) ids.push_back(id);  // the map keeps them sorted
    if (auto it = current.find(process); it != current.end()) {
      if (it->second.windows == ids && it->second.complete) continue;
      current.erase(it);
    }
    std::vector<AxWindow> list;
    std::set<std::string> marks;
    for (const auto& [id, holders] : windows) {
      list.push_back(records[id]);
      marks.insert(holders.begin(), holders.end());
    }
    auto followed = feed_->follow(process, list, [mark = mark_, marks = std::vector<std::string>(
                                                                        marks.begin(), marks.end())] {
      for (const std::string& s : marks) mark(s);
    });
    if (!followed || !followed->follow) {
      complete = false;
      if (followed) log::debug(kWatchLog, "ax-watch: pid {} accepts no handlers; leaving it to the pollers", process);
      continue;
    }
    complete = complete && followed->complete;
    current[process] = Group{std::move(ids), std::move(followed->follow), followed->complete};
  }
  return complete;
}

void AxTreeWatch::loop(const base::CancelToken& stop) {
  std::map<std::uint32_t, Group> current;
  std::uint64_t seen = 0;
  int retries = 0;
  while (!stop.cancelled()) {
    {
      std::lock_guard lock(mu_);
      if (passes_ == 0) seen = changes_;  // the list this thread was started for
    }
    const bool complete = pass(current);
    std::unique_lock lock(mu_);
    ++passes_;
    if (stopping_) break;
    if (changes_ != seen) {
      // A new list came during the pass: go again at once.
      retries = 0;
      seen = changes_;
      continue;
    }
    if (complete) {
      retries = 0;
      cv_.wait(lock, [&] { return changes_ != seen; });
    } else if (retries < kRetryLimit) {
      ++retries;
      cv_.wait_for(lock, retry_wait_, [&] { return changes_ != seen; });
    } else {
      cv_.wait(lock, [&] { return changes_ != seen; });
    }
    seen = changes_;
    if (stopping_) break;
  }
  current.clear();  // stops following, on this thread
}

void attach_tree_watch(AxTreeCache& cache, const std::shared_ptr<AxTreeWatch>& watch) {
  std::weak_ptr<AxTreeWatch> weak = watch;
  cache.on_watch_set([weak](std::vector<std::string> sources) {
    if (auto w = weak.lock()) w->set_sources(std::move(sources));
  });
}

// ---- the made-up feed ----

struct MemoryAxChangeFeed::Live : AxChangeFollow {
  std::uint32_t process = 0;
  std::function<void()> changed;
};

std::optional<AxFollowed> MemoryAxChangeFeed::follow(std::uint32_t process, const std::vector<AxWindow>& windows,
                                                     std::function<void()> changed) {
  std::lock_guard lock(mu_);
  if (!bus_) return std::nullopt;
  std::string line = std::to_string(process) + ":";
  AxFollowed out;
  std::size_t found = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    line += (i ? "," : "") + std::to_string(windows[i].window);
    if (missing_.count(windows[i].window)) {
      out.complete = false;
    } else {
      ++found;
    }
  }
  follows_.push_back(line);
  if (refused_.count(process) || found == 0) return AxFollowed{nullptr, false};
  auto live = std::make_shared<Live>();
  live->process = process;
  live->changed = std::move(changed);
  live_.push_back(live);
  struct Owned : AxChangeFollow {
    std::shared_ptr<Live> live;
  };
  auto owned = std::make_unique<Owned>();
  owned->live = std::move(live);
  out.follow = std::move(owned);
  return out;
}

void MemoryAxChangeFeed::refuse(std::uint32_t process) {
  std::lock_guard lock(mu_);
  refused_.insert(process);
}

void MemoryAxChangeFeed::set_missing(std::uint32_t window, bool missing) {
  std::lock_guard lock(mu_);
  if (missing) {
    missing_.insert(window);
  } else {
    missing_.erase(window);
  }
}

void MemoryAxChangeFeed::set_bus(bool up) {
  std::lock_guard lock(mu_);
  bus_ = up;
}

void MemoryAxChangeFeed::fire(std::uint32_t process) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard lock(mu_);
    for (const auto& weak : live_) {
      if (auto l = weak.lock(); l && l->process == process) calls.push_back(l->changed);
    }
  }
  for (auto& c : calls) c();
}

std::vector<std::string> MemoryAxChangeFeed::follows() const {
  std::lock_guard lock(mu_);
  return follows_;
}

std::size_t MemoryAxChangeFeed::live() const {
  std::lock_guard lock(mu_);
  return static_cast<std::size_t>(std::count_if(live_.begin(), live_.end(), [](const auto& w) { return !w.expired(); }));
}

}  // namespace orvane::platform::ax
