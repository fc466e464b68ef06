#include "window_track/attach_hint.hpp"

#include <algorithm>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "window_track/attach_track.hpp"

namespace orvane::window_track {
namespace {

constexpr std::string_view kHintLog = "orvane::attach_hint::imp";

struct ProcessPlan {
  std::map<std::string, std::set<std::string>> windows;  // window key -> sources with elements there
  std::vector<std::pair<std::string, std::string>> elements;
};

}  // namespace

AttachHintWorker::AttachHintWorker(ServicesLookup services, std::shared_ptr<platform::ax::AxChangeFeed> feed,
                                   ReaderFactory readers, AttachHintActions actions,
                                   std::chrono::milliseconds retry_wait)
    : services_(std::move(services)),
      feed_(std::move(feed)),
      readers_(std::move(readers)),
      actions_(std::move(actions)),
      retry_wait_(retry_wait) {}

AttachHintWorker::~AttachHintWorker() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void AttachHintWorker::set_targets(const AttachTargetGroups& groups) {
  {
    std::lock_guard lock(mu_);
    targets_ = groups;
  }
  std::call_once(start_, [this] {
    try {
      thread_ = base::spawn_named("attach-hint", [this] { loop(); });
    } catch (const std::system_error& e) {
      log::emit(log::Level::error, kHintLog, std::string("attach-hint: worker spawn failed: ") + e.what());
    }
  });
  {
    std::lock_guard lock(mu_);
    ++wake_;
  }
  cv_.notify_all();
}

std::uint64_t AttachHintWorker::passes() const {
  std::lock_guard lock(mu_);
  return passes_;
}

bool AttachHintWorker::pass(std::map<std::uint32_t, Watch>& watches) {
  AttachTargetGroups targets;
  {
    std::lock_guard lock(mu_);
    if (targets_) targets = *targets_;
  }
  auto s = services_();
  bool complete = true;
  std::map<std::uint32_t, ProcessPlan> plans;
  std::map<std::string, std::optional<WindowBounds>> found;
  for (const auto& [source, ids] : targets) {
    for (const auto& id : ids) {
      const std::string key = attach_window_key(id, source);
      auto it = found.find(key);
      if (it == found.end()) {
        std::optional<WindowBounds> b;
        if (s && s->window_bounds && parse_window_source(key)) b = s->window_bounds(key);
        it = found.emplace(key, b).first;
      }
      if (!it->second) {
        complete = false;
        continue;
      }
      auto& plan = plans[it->second->process_id];
      auto& sources = plan.windows[key];
      if (is_element_target(id)) {
        sources.insert(source);
        plan.elements.emplace_back(source, id);
      }
    }
  }
  std::erase_if(watches, [&](const auto& w) { return plans.count(w.first) == 0; });
  std::unique_ptr<platform::ax::AttachElementReader> reader;
  for (auto& [pid, plan] : plans) {
    std::vector<std::string> signature;
    for (const auto& [key, sources] : plan.windows) signature.push_back(key);
    for (const auto& [source, id] : plan.elements) signature.push_back(source + '\x1f' + id);
    std::sort(signature.begin(), signature.end());
    auto existing = watches.find(pid);
    if (existing != watches.end() && existing->second.signature == signature && existing->second.complete) continue;
    if (existing != watches.end()) watches.erase(existing);
    bool watch_complete = true;
    std::vector<platform::ax::AxWindow> ax_windows;
    for (const auto& [key, sources] : plan.windows) {
      const auto& b = found[key];
      platform::ax::AxWindow w;
      w.window = *parse_window_source(key);
      w.process_id = pid;
      w.rect = {round_saturated(b->rect.x), round_saturated(b->rect.y), round_saturated(b->rect.width),
                round_saturated(b->rect.height)};
      ax_windows.push_back(w);
    }
    // Each bound element must still be found at its path.
    if (!plan.elements.empty() && !reader && readers_) reader = readers_();
    for (const auto& [source, id] : plan.elements) {
      const std::string key = attach_window_key(id, source);
      auto w = std::find_if(ax_windows.begin(), ax_windows.end(),
                            [&](const platform::ax::AxWindow& a) { return window_source_id(a.window) == key; });
      if (!reader || w == ax_windows.end() ||
          reader->look_up(*w, element_path_of(id), std::nullopt, std::nullopt).state !=
              platform::ax::ElementReadState::ok) {
        watch_complete = false;
      }
    }
    std::set<std::string> stale_sources;
    for (const auto& [key, sources] : plan.windows) stale_sources.insert(sources.begin(), sources.end());
    auto actions = actions_;
    auto on_change = [actions, stale = std::vector<std::string>(stale_sources.begin(), stale_sources.end())] {
      if (stale.empty()) {
        if (actions.kick) actions.kick();
        return;
      }
      if (actions.content_changed) actions.content_changed();
      if (actions.mark_stale) {
        for (const auto& src : stale) actions.mark_stale(src);
      }
    };
    std::optional<platform::ax::AxFollowed> followed;
    if (feed_) followed = feed_->follow(pid, ax_windows, on_change);
    if (!followed || !followed->follow) {
      if (followed) {
        log::emit(log::Level::debug, kHintLog,
                  "attach-hint: pid " + std::to_string(pid) + ", accepts no handlers; leaving it to the feed");
      }
      complete = false;
      continue;
    }
    watch_complete = watch_complete && followed->complete;
    log::emit(log::Level::debug, kHintLog,
              "attach-hint: watching pid " + std::to_string(pid) + " — " + std::to_string(plan.elements.size()) +
                  " targets in " + std::to_string(plan.windows.size()) + " windows" +
                  (watch_complete ? "" : " (partial)"));
    complete = complete && watch_complete;
    watches[pid] = Watch{std::move(signature), std::move(followed->follow), watch_complete};
  }
  return complete;
}

void AttachHintWorker::loop() {
  std::map<std::uint32_t, Watch> watches;
  int retries = 0;
  std::uint64_t seen = 0;
  for (;;) {
    {
      std::lock_guard lock(mu_);
      if (stopping_) break;
    }
    const bool complete = pass(watches);
    std::optional<std::chrono::milliseconds> limit;
    if (complete) {
      retries = 0;
    } else if (retries <= 3) {
      ++retries;
      limit = retry_wait_;
    }
    std::unique_lock lock(mu_);
    ++passes_;
    if (wake_ == seen && !stopping_) {
      if (limit) {
        cv_.wait_for(lock, *limit, [&] { return wake_ != seen || stopping_; });
      } else {
        cv_.wait(lock, [&] { return wake_ != seen || stopping_; });
      }
    }
    seen = wake_;
  }
  watches.clear();
}

AttachHintWorker& attach_hints() {
  static AttachHintWorker worker(
      &track_services, platform::ax::atspi_change_feed(),
      [] { return platform::ax::atspi_attach_reader(); },
      AttachHintActions{[] {
                          if (auto* t = program_attach_tracker()) t->kick();
                        },
                        [] {
                          if (auto* t = program_attach_tracker()) t->content_changed();
                        },
                        [](const std::string& source) {
                          if (auto stale = slots::mark_ax_tree_stale.get()) stale(source);
                        }});
  return worker;
}

}  // namespace orvane::window_track
