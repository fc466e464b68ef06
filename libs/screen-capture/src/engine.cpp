#include "orvane/screen_capture/engine.hpp"

#include <semaphore.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/screen_capture/source_ids.hpp"
#include "log_target.hpp"

namespace orvane::screen_capture {
namespace {

constexpr const char* kNotSupported = "Screen capturing is not supported";
constexpr std::uint32_t kDefaultFps = 30;
constexpr std::uint32_t kMaxFps = 240;
// Frames read ahead of a slow receiver. The reader waits rather than pile up pictures
// of several megabytes each; no frame that was read is dropped.
constexpr std::size_t kMaxWaiting = 2;

}  // namespace

CapturerOptions capturer_options(const CaptureTarget& target, const CaptureOptions& options) {
  CapturerOptions o;
  o.target = target;
  o.cursor = options.cursor && target.kind == CaptureTarget::Kind::display;
  o.fps = options.fps;
  o.nv12 = options.nv12;
  o.output_size = options.output_size;
  o.exclude_windows = options.exclude_windows;
  o.compose = options.compose;
  o.padded = options.padded;
  o.changes_only = options.changes_only;
  return o;
}

std::string EngineError::text() const {
  switch (kind_) {
    case Kind::NotSupported:
      return kNotSupported;
    case Kind::Unavailable:
      return "one-shot screenshot is unavailable on this OS";
    case Kind::Failed:
      return detail_;
  }
  return {};
}

// ---- excluded surfaces ----

void ExcludedSurfaces::add(std::uint32_t window) {
  std::lock_guard lock(mu_);
  if (std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    windows_.push_back(window);
  }
}

void ExcludedSurfaces::remove(std::uint32_t window) {
  std::lock_guard lock(mu_);
  windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

std::vector<std::uint32_t> ExcludedSurfaces::windows() const {
  std::lock_guard lock(mu_);
  return windows_;
}

void ExcludedSurfaces::set_withdrawer(std::shared_ptr<Withdrawer> withdrawer) {
  std::lock_guard lock(mu_);
  withdrawer_ = std::move(withdrawer);
}

std::shared_ptr<ExcludedSurfaces::Withdrawer> ExcludedSurfaces::withdrawer() const {
  std::lock_guard lock(mu_);
  return withdrawer_;
}

// ---- capturer ----

namespace {

// A count of wake-ups that one thread waits on with a deadline. Waiting costs one system
// call and waking a thread that is not waiting none, which matters at a frame's pace.
class Signal {
 public:
  Signal() { sem_init(&sem_, 0, 0); }
  ~Signal() { sem_destroy(&sem_); }
  Signal(const Signal&) = delete;
  Signal& operator=(const Signal&) = delete;

  void post() { sem_post(&sem_); }
  // True when woken before the deadline (a wake-up is used up), false when it passed.
  bool wait_until(std::chrono::steady_clock::time_point deadline) {
    const auto since_epoch = deadline.time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(secs.count());
    ts.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs).count());
    for (;;) {
      // The steady clock is CLOCK_MONOTONIC.
      if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &ts) == 0) return true;
      if (errno != EINTR) return false;
    }
  }

 private:
  sem_t sem_;
};

}  // namespace

struct Capturer::State {
  std::shared_ptr<platform::ScreenSystem> screen;
  CapturerOptions options;
  platform::GrabArea grab;
  // Frames read and not yet taken; the reader keeps them few.
  std::mutex mu;
  std::deque<EngineFrame> frames;
  bool closed = false;
  Signal frame_ready;  // posted for every frame and once on closing
  std::atomic<bool> stopping{false};
  Signal wake_reader;  // posted by stop
  std::thread reader;
  std::shared_ptr<platform::ScreenReader> source;  // while started
  bool started = false;

  std::size_t waiting() {
    std::lock_guard lock(mu);
    return frames.size();
  }

  void push(EngineFrame frame) {
    {
      std::lock_guard lock(mu);
      frames.push_back(std::move(frame));
    }
    frame_ready.post();
  }

  void close() {
    {
      std::lock_guard lock(mu);
      if (closed) return;
      closed = true;
    }
    frame_ready.post();
  }

  // Whether the display read is still one of the screen's monitors (a display of a stream
  // that went away ends it, as a closed window does).
  bool display_still_there() {
    auto monitors = screen->monitors();
    if (!monitors.ok()) return true;
    return std::any_of(monitors->begin(), monitors->end(),
                       [&](const platform::MonitorEntry& m) { return m.handle == grab.handle; });
  }

  void run(platform::ScreenReader& source) {
    using clock = std::chrono::steady_clock;
    std::uint32_t fps = options.fps == 0 ? kDefaultFps : std::min(options.fps, kMaxFps);
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::seconds(1)) / fps;
    // How long a wait for a drawing lasts before the stop is looked at again (a stop
    // interrupts it at once).
    constexpr auto kChangeWait = std::chrono::seconds(1);
    const bool changes_only = grab.changes_only;
    auto next = clock::now();
    auto display_checked = next;
    while (!stopping.load()) {
      if (grab.kind == platform::GrabArea::Kind::display &&
          clock::now() - display_checked >= std::chrono::seconds(1)) {
        display_checked = clock::now();
        if (!display_still_there()) {
          log::info(kTarget, "capture: the display is gone");
          break;
        }
      }
      if (next > clock::now() && wake_reader.wait_until(next)) break;
      if (stopping.load()) break;
      if (changes_only) {
        // Nothing is read until something is drawn.
        while (!stopping.load() && !source.wait_for_change(clock::now() + kChangeWait)) {
        }
        if (stopping.load()) break;
        // A picture at most every period, the first drawing after a still while at once.
        next = clock::now() + period;
      } else {
        next += period;
        if (next < clock::now()) next = clock::now();  // fell behind: no burst to catch up
      }
      if (waiting() >= kMaxWaiting) continue;
      auto r = source.read();
      if (r.outcome == platform::ReadResult::Outcome::picture) {
        push(EngineFrame::bgra(std::move(r.picture.bgra), r.picture.width, r.picture.height,
                               r.picture.padded));
      } else if (r.outcome == platform::ReadResult::Outcome::gone) {
        log::info(kTarget, "capture: {}", r.error);
        break;
      } else if (r.outcome == platform::ReadResult::Outcome::unchanged) {
        // Drawn on elsewhere: nothing to give.
      } else if (log::rate_limit_log("screen-capture-skip", std::chrono::seconds(5))) {
        log::debug(kTarget, "capture: a frame was skipped: {}", r.error);
      }
    }
    close();
  }
};

Capturer::Capturer(std::unique_ptr<State> state) : s_(std::move(state)) {}

Capturer::~Capturer() {
  stop();
}

Status Capturer::start() {
  if (s_->started) return fail("the capture is already started");
  auto source = s_->screen->open_reader(s_->grab);
  if (!source.ok()) return source.error();
  s_->started = true;
  State* s = s_.get();
  std::shared_ptr<platform::ScreenReader> reader = std::move(source).value();
  s_->source = reader;
  try {
    s_->reader = base::spawn_named("orvane-capture-read", [s, reader] { s->run(*reader); });
  } catch (const std::system_error& e) {
    s_->close();
    return fail(e.what());
  }
  return {};
}

Capturer::Next Capturer::next_frame(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  State& s = *s_;
  auto take = [&s](Next& n) {
    std::lock_guard lock(s.mu);
    if (!s.frames.empty()) {
      n.wait = Wait::frame;
      n.frame = std::move(s.frames.front());
      s.frames.pop_front();
      return true;
    }
    if (s.closed) {
      n.wait = Wait::closed;
      return true;
    }
    return false;
  };
  Next n;
  // A wake-up may be left over from a frame already taken: look again until the deadline.
  while (!take(n)) {
    if (!s.frame_ready.wait_until(deadline)) {
      take(n);
      break;
    }
  }
  return n;
}

void Capturer::stop() {
  if (!s_) return;
  s_->stopping.store(true);
  s_->wake_reader.post();
  if (s_->source) s_->source->interrupt();
  if (s_->reader.joinable()) s_->reader.join();
  s_->source.reset();
  s_->close();
}

const CapturerOptions& Capturer::options() const {
  return s_->options;
}

platform::ScreenRect Capturer::area() const {
  return s_->grab.area;
}

// ---- engine ----

CaptureEngine::CaptureEngine(std::shared_ptr<platform::ScreenSystem> screen)
    : screen_(std::move(screen)), displays_(screen_) {}

bool CaptureEngine::is_capture_supported() {
  return screen_->available();
}

Result<std::vector<CaptureTarget>> CaptureEngine::list_display_targets() {
  auto monitors = screen_->monitors();
  if (!monitors.ok()) return monitors.error();
  std::vector<CaptureTarget> out;
  for (const auto& m : *monitors) {
    out.push_back({CaptureTarget::Kind::display, m.handle, m.device_name, m.handle});
  }
  return out;
}

std::optional<CaptureTarget> window_capture_target(const platform::TopLevelWindow& w) {
  if (!w.viewable || w.tool) return std::nullopt;
  if (w.process_id != 0 && w.process_id == static_cast<std::uint32_t>(::getpid())) {
    return std::nullopt;
  }
  return CaptureTarget{CaptureTarget::Kind::window, w.id, w.title, w.id};
}

Result<std::vector<CaptureTarget>> CaptureEngine::list_window_targets() {
  auto windows = screen_->windows(SIZE_MAX);
  if (!windows.ok()) return windows.error();
  std::vector<CaptureTarget> out;
  for (const auto& w : *windows) {
    if (auto t = window_capture_target(w)) out.push_back(std::move(*t));
  }
  return out;
}

Result<std::vector<CaptureTarget>> CaptureEngine::list_capture_targets() {
  ORVANE_ASSIGN(auto out, list_display_targets());
  ORVANE_ASSIGN(auto windows, list_window_targets());
  out.insert(out.end(), windows.begin(), windows.end());
  return out;
}

std::vector<CaptureTarget> CaptureEngine::targets_for_id(std::string_view id) {
  if (id.substr(0, kDisplayPrefix.size()) == kDisplayPrefix) {
    auto list = list_display_targets();
    return list.ok() ? std::move(list).value() : std::vector<CaptureTarget>{};
  }
  auto number = parse_window_id(id);
  if (!number) return {};
  auto w = screen_->window(*number);
  if (!w) return {};
  auto t = window_capture_target(*w);
  if (!t) return {};
  return {std::move(*t)};
}

std::optional<platform::ScreenRect> CaptureEngine::measure(const CaptureTarget& target) {
  if (target.kind == CaptureTarget::Kind::window) {
    auto place = screen_->window_place(static_cast<std::uint32_t>(target.handle));
    if (!place) return platform::ScreenRect{};
    return platform::ScreenRect{0, 0, std::max(0, place->rect.width),
                                std::max(0, place->rect.height)};
  }
  auto monitors = screen_->monitors();
  if (!monitors.ok()) return std::nullopt;
  for (const auto& m : *monitors) {
    if (m.handle == target.handle) return m.rect;
  }
  return std::nullopt;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> CaptureEngine::target_size(
    const CaptureTarget& target) {
  auto r = measure(target);
  if (!r) return std::nullopt;
  return std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(r->width),
                                                 static_cast<std::uint32_t>(r->height));
}

Result<std::unique_ptr<Capturer>> CaptureEngine::build_capturer(CapturerOptions options) {
  if (!is_capture_supported()) return fail(ErrorKind::unavailable, kNotSupported);
  auto state = std::make_unique<Capturer::State>();
  state->screen = screen_;
  // A display's area is fixed now; a window's pictures follow the window's size (each read
  // takes the whole window as it is then).
  auto area = measure(options.target).value_or(platform::ScreenRect{});
  const bool window = options.target.kind == CaptureTarget::Kind::window;
  state->grab.kind = window ? platform::GrabArea::Kind::window : platform::GrabArea::Kind::display;
  state->grab.handle = options.target.handle;
  state->grab.area = area;
  state->grab.cursor = options.cursor;
  state->grab.keep_padding = options.padded;
  state->grab.whole_window = window;
  state->grab.changes_only = options.changes_only;
  state->options = std::move(options);
  return std::unique_ptr<Capturer>(new Capturer(std::move(state)));
}

std::variant<EngineFrame, EngineError> CaptureEngine::one_shot_screenshot(CapturerOptions options) {
  if (!is_capture_supported()) return EngineError(EngineError::Kind::NotSupported);
  auto area = measure(options.target);
  if (!area) return EngineError(EngineError::Kind::Failed, platform::kCropFailedText);
  const bool display = options.target.kind == CaptureTarget::Kind::display;
  platform::GrabArea grab{
      display ? platform::GrabArea::Kind::display : platform::GrabArea::Kind::window,
      options.target.handle, *area, options.cursor};

  // Our own surfaces would be in a picture of the display: composed without them where
  // the screen can, else hidden while it is read.
  std::vector<std::uint32_t> hidden;
  std::shared_ptr<ExcludedSurfaces::Withdrawer> withdrawer;
  std::optional<platform::ReadResult> composed;
  if (display && options.compose) {
    auto leave = excluded_.windows();
    leave.insert(leave.end(), options.exclude_windows.begin(), options.exclude_windows.end());
    auto r = screen_->compose(*area, leave);
    if (r.outcome != platform::ReadResult::Outcome::unavailable) composed = std::move(r);
  }
  std::vector<std::uint32_t> ours;
  if (display && !composed) {
    ours = excluded_.windows();
    if (!ours.empty()) {
      withdrawer = excluded_.withdrawer();
      hidden = withdrawer ? withdrawer->withdraw(ours) : screen_->withdraw_windows(ours);
    }
  }
  auto r = composed ? std::move(*composed) : screen_->grab(grab);
  // A window of ours shown meanwhile (its own thread showed it again as the others were
  // hidden, a panel coming up with a new capture) is in the picture, unpainted as it has just
  // been mapped: it is hidden as well and the screen read once more.
  if (!ours.empty()) {
    const auto back = withdrawer ? withdrawer->withdraw(ours) : screen_->withdraw_windows(ours);
    if (!back.empty()) {
      log::debug(kTarget,
                 "capture: {} of our window(s) showed while the screen was read; read again",
                 back.size());
      for (const auto id : back)
        if (std::find(hidden.begin(), hidden.end(), id) == hidden.end()) hidden.push_back(id);
      r = screen_->grab(grab);
    }
  }
  if (!hidden.empty()) {
    if (withdrawer) {
      withdrawer->restore(hidden);
    } else {
      screen_->restore_windows(hidden);
    }
  }

  switch (r.outcome) {
    case platform::ReadResult::Outcome::picture:
      return EngineFrame::bgra(std::move(r.picture.bgra), r.picture.width, r.picture.height);
    case platform::ReadResult::Outcome::unavailable:
      return EngineError(EngineError::Kind::Unavailable);
    case platform::ReadResult::Outcome::skipped:
    case platform::ReadResult::Outcome::gone:
    case platform::ReadResult::Outcome::unchanged:
      break;
  }
  return EngineError(EngineError::Kind::Failed, r.error);
}

std::shared_ptr<CaptureEngine> system_capture_engine() {
  // Every stream thread holds the engine it reads through, so the process's own
  // reference may go with the other statics at exit.
  static const std::shared_ptr<CaptureEngine> shared =
      std::make_shared<CaptureEngine>(platform::x11_screen_system());
  return shared;
}

}  // namespace orvane::screen_capture
