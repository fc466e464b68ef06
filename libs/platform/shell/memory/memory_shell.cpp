#include "platform/shell/memory/memory_shell.hpp"

namespace orvane::platform::shell {

// ---- window ----

MemoryWindow::MemoryWindow(WindowOptions options)
    : options_(std::move(options)),
      position_{static_cast<std::int32_t>(options_.x.value_or(0)),
                static_cast<std::int32_t>(options_.y.value_or(0))},
      width_(options_.width),
      height_(options_.height),
      visible_(options_.visible) {}

#define ORVANE_MEMORY_GUARD() \
  std::lock_guard lock(mu_);  \
  if (closed_) return fail("the window is closed");

Status MemoryWindow::show() {
  ORVANE_MEMORY_GUARD();
  visible_ = true;
  calls.push_back("show");
  return {};
}
Status MemoryWindow::hide() {
  ORVANE_MEMORY_GUARD();
  visible_ = false;
  focused_ = false;
  calls.push_back("hide");
  return {};
}
Status MemoryWindow::release_page() {
  ORVANE_MEMORY_GUARD();
  calls.push_back("release_page");
  return {};
}
Status MemoryWindow::focus() {
  ORVANE_MEMORY_GUARD();
  focused_ = true;
  calls.push_back("focus");
  return {};
}
Status MemoryWindow::unminimize() {
  ORVANE_MEMORY_GUARD();
  minimized_ = false;
  calls.push_back("unminimize");
  return {};
}
Status MemoryWindow::set_position(Position outer) {
  ORVANE_MEMORY_GUARD();
  position_ = outer;
  calls.push_back("move");
  return {};
}
Status MemoryWindow::set_size(double w, double h) {
  ORVANE_MEMORY_GUARD();
  width_ = w;
  height_ = h;
  calls.push_back("resize");
  return {};
}
Status MemoryWindow::set_always_on_top(bool on) {
  ORVANE_MEMORY_GUARD();
  options_.always_on_top = on;
  return {};
}
Status MemoryWindow::set_title(std::string_view title) {
  ORVANE_MEMORY_GUARD();
  options_.title = std::string(title);
  return {};
}
Result<Position> MemoryWindow::outer_position() const {
  std::lock_guard lock(mu_);
  return position_;
}
Result<Position> MemoryWindow::inner_position() const {
  std::lock_guard lock(mu_);
  return position_;
}
Result<Size> MemoryWindow::outer_size() const {
  std::lock_guard lock(mu_);
  return Size{static_cast<std::uint32_t>(width_ * scale),
              static_cast<std::uint32_t>(height_ * scale)};
}
Result<Size> MemoryWindow::inner_size() const {
  return outer_size();
}
bool MemoryWindow::is_visible() const {
  std::lock_guard lock(mu_);
  return visible_ && !closed_;
}
bool MemoryWindow::is_focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}
bool MemoryWindow::is_minimized() const {
  std::lock_guard lock(mu_);
  return minimized_;
}
bool MemoryWindow::is_always_on_top() const {
  std::lock_guard lock(mu_);
  return options_.always_on_top;
}
std::string MemoryWindow::title() const {
  std::lock_guard lock(mu_);
  return options_.title;
}
Status MemoryWindow::eval(std::string script) {
  ORVANE_MEMORY_GUARD();
  scripts_.push_back(std::move(script));
  return {};
}
void MemoryWindow::eval_checked(std::string script, std::function<void(bool)> done) {
  bool ok = false;
  {
    std::lock_guard lock(mu_);
    ok = !closed_ && !eval_fails;
    if (ok) scripts_.push_back(std::move(script));
  }
  if (done) done(ok);
}
std::optional<std::string> MemoryWindow::current_url() const {
  std::lock_guard lock(mu_);
  return url_;
}
void MemoryWindow::on_navigation(std::function<bool(const std::string&)> guard) {
  std::lock_guard lock(mu_);
  navigation_guard_ = std::move(guard);
}
void MemoryWindow::on_page_load(std::function<void(const std::string&, PageLoad)> hook) {
  std::lock_guard lock(mu_);
  load_hook_ = std::move(hook);
}
Status MemoryWindow::set_click_through(bool on) {
  std::lock_guard lock(mu_);
  if (closed_) return fail("the window is closed");
  click_through_ = on;
  calls.push_back(on ? "click-through" : "interactive");
  return {};
}
Status MemoryWindow::set_pointer_parts(std::vector<WindowPart> parts) {
  std::lock_guard lock(mu_);
  if (closed_) return fail("the window is closed");
  calls.push_back("pointer parts: " + std::to_string(parts.size()));
  return {};
}
Status MemoryWindow::set_keyboard_focus(bool on) {
  std::lock_guard lock(mu_);
  if (closed_) return fail("the window is closed");
  accepts_focus_ = on;
  focused_ = on;
  calls.push_back(on ? "take-focus" : "give-focus-back");
  return {};
}
Status MemoryWindow::set_stays_above(std::optional<std::string> label) {
  std::lock_guard lock(mu_);
  if (closed_) return fail("the window is closed");
  stays_above_ = std::move(label);
  return {};
}
std::optional<std::string> MemoryWindow::stays_above() const {
  std::lock_guard lock(mu_);
  return stays_above_;
}
bool MemoryWindow::accepts_focus() const {
  std::lock_guard lock(mu_);
  return accepts_focus_.value_or(options_.focusable);
}
bool MemoryWindow::navigate(const std::string& url) {
  std::function<bool(const std::string&)> guard;
  {
    std::lock_guard lock(mu_);
    guard = navigation_guard_;
  }
  return !guard || guard(url);
}
void MemoryWindow::page_load(const std::string& url, PageLoad event) {
  std::function<void(const std::string&, PageLoad)> hook;
  {
    std::lock_guard lock(mu_);
    if (event != PageLoad::failed) url_ = url;
    hook = load_hook_;
  }
  if (hook) hook(url, event);
}
void MemoryWindow::set_current_url(std::optional<std::string> url) {
  std::lock_guard lock(mu_);
  url_ = std::move(url);
}
bool MemoryWindow::click_through() const {
  std::lock_guard lock(mu_);
  return click_through_;
}
void MemoryWindow::on_close_requested(std::function<bool()> handler) {
  std::lock_guard lock(mu_);
  close_handler_ = std::move(handler);
}
void MemoryWindow::on_focus_changed(std::function<void(bool)> handler) {
  std::lock_guard lock(mu_);
  focus_handler_ = std::move(handler);
}
void MemoryWindow::on_destroyed(std::function<void()> handler) {
  std::lock_guard lock(mu_);
  destroyed_handler_ = std::move(handler);
}
void MemoryWindow::on_native_replaced(std::function<void(std::uint32_t, std::uint32_t)> handler) {
  std::lock_guard lock(mu_);
  if (handler) replaced_handlers_.push_back(std::move(handler));
}
void MemoryWindow::replace_native(std::uint32_t now) {
  std::vector<std::function<void(std::uint32_t, std::uint32_t)>> handlers;
  {
    std::lock_guard lock(mu_);
    handlers = replaced_handlers_;
  }
  const std::uint32_t before = std::exchange(native, now);
  for (const auto& handler : handlers) handler(before, now);
}
Status MemoryWindow::close() {
  std::function<void()> destroyed;
  {
    ORVANE_MEMORY_GUARD();
    closed_ = true;
    visible_ = false;
    focused_ = false;
    destroyed = std::move(destroyed_handler_);
  }
  if (destroyed) destroyed();
  return {};
}
void MemoryWindow::set_focused(bool focused) {
  std::function<void(bool)> handler;
  {
    std::lock_guard lock(mu_);
    if (closed_ || focused_ == focused) return;
    focused_ = focused;
    handler = focus_handler_;
  }
  if (handler) handler(focused);
}
Status MemoryWindow::add_permission_handler(PermissionHandler handler) {
  std::lock_guard lock(mu_);
  permission_handlers_.push_back(std::move(handler));
  return {};
}
PermissionAnswer MemoryWindow::ask_permission(const PermissionRequest& request) {
  std::vector<PermissionHandler> handlers;
  {
    std::lock_guard lock(mu_);
    handlers = permission_handlers_;
  }
  for (const auto& h : handlers) {
    const PermissionAnswer a = h(request);
    if (a != PermissionAnswer::default_handling) return a;
  }
  return PermissionAnswer::default_handling;
}
bool MemoryWindow::request_close() {
  std::function<bool()> handler;
  {
    std::lock_guard lock(mu_);
    handler = close_handler_;
  }
  if (handler && handler()) return true;
  (void)close();
  return false;
}
std::vector<std::string> MemoryWindow::scripts() const {
  std::lock_guard lock(mu_);
  return scripts_;
}
bool MemoryWindow::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

#undef ORVANE_MEMORY_GUARD

// ---- shell ----

MemoryShell::MemoryShell() : main_thread_(std::this_thread::get_id()) {}

int MemoryShell::run(std::vector<WindowOptions> startup_windows,
                     std::function<void(RunEvent)> on_event) {
  for (const auto& w : startup_windows) (void)create_window(w);
  if (on_event) on_event(RunEvent::ready);
  while (!exit_code && run_pending() > 0) {
  }
  if (on_event) on_event(RunEvent::exit);
  return exit_code.value_or(0);
}

bool MemoryShell::run_on_main(base::stall::JobName, std::function<void()> job) {
  std::lock_guard lock(mu_);
  jobs_.push_back(std::move(job));
  return true;
}

bool MemoryShell::run_on_main_after(base::stall::JobName, std::chrono::milliseconds delay,
                                    std::function<void()> job) {
  std::lock_guard lock(mu_);
  timed_.emplace_back(std::chrono::steady_clock::now() + delay, std::move(job));
  return true;
}

bool MemoryShell::on_main_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == main_thread_;
}

void MemoryShell::exit(int code) {
  std::lock_guard lock(mu_);
  exit_code = code;
}

std::size_t MemoryShell::run_pending() {
  std::size_t ran = 0;
  std::thread::id saved;
  {
    std::lock_guard lock(mu_);
    saved = main_thread_;
    main_thread_ = std::this_thread::get_id();
  }
  {
    // The timed jobs due now join the queue once: one that asks again for later waits for
    // the next call instead of keeping this one going.
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = timed_.begin(); it != timed_.end();) {
      if (it->first > now) {
        ++it;
        continue;
      }
      jobs_.push_back(std::move(it->second));
      it = timed_.erase(it);
    }
  }
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) break;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
    ++ran;
  }
  std::lock_guard lock(mu_);
  main_thread_ = saved;
  return ran;
}

std::size_t MemoryShell::pending_jobs() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

Result<std::shared_ptr<Window>> MemoryShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mu_);
  if (options.label.empty()) return fail("a window needs a label");
  auto it = windows_.find(options.label);
  if (it != windows_.end() && !it->second->closed()) {
    return fail("a window with label `" + options.label + "` already exists");
  }
  auto w = std::make_shared<MemoryWindow>(options);
  windows_[options.label] = w;
  return std::shared_ptr<Window>(w);
}

std::shared_ptr<Window> MemoryShell::window(std::string_view label) const {
  return memory_window(label);
}

std::shared_ptr<MemoryWindow> MemoryShell::memory_window(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end() || it->second->closed()) return nullptr;
  return it->second;
}

std::vector<std::string> MemoryShell::window_labels() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) {
    if (!w->closed()) out.push_back(label);
  }
  return out;
}

std::vector<Monitor> MemoryShell::monitors() const {
  return screen;
}
std::optional<Monitor> MemoryShell::primary_monitor() const {
  if (screen.empty()) return std::nullopt;
  return screen.front();
}
std::optional<Position> MemoryShell::cursor_position() const {
  return pointer;
}

Status MemoryShell::open_url(std::string_view url) {
  std::lock_guard lock(mu_);
  urls_.emplace_back(url);
  return {};
}
Status MemoryShell::reveal(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  revealed_.push_back(path);
  return {};
}
Status MemoryShell::reveal_and_wait(const std::filesystem::path& path) {
  std::lock_guard lock(mu_);
  revealed_.push_back(path);
  if (!file_manager) {
    return fail(base::ErrorKind::unavailable, "No file manager opened " + path.string());
  }
  return {};
}
void MemoryShell::choose_files(FileDialog, FilesChosen done) {
  done(dialog_answer);
}
void MemoryShell::choose_save_path(FileDialog, FilesChosen done) {
  done(dialog_answer);
}
void MemoryShell::show_message(MessageDialog, MessageAnswered done) {
  done(message_answer);
}

std::vector<DeliveredEvent> MemoryShell::delivered() const {
  std::lock_guard lock(mu_);
  return delivered_;
}
std::vector<std::string> MemoryShell::opened_urls() const {
  std::lock_guard lock(mu_);
  return urls_;
}
std::vector<std::filesystem::path> MemoryShell::revealed() const {
  std::lock_guard lock(mu_);
  return revealed_;
}

void MemoryShell::deliver_to_pages(std::optional<std::string> label, std::string event,
                                   std::string payload_json) {
  std::lock_guard lock(mu_);
  delivered_.push_back({std::move(label), std::move(event), std::move(payload_json)});
}

}  // namespace orvane::platform::shell
