// A shell in memory for tests: windows are records, jobs posted to the main thread wait
// until the test runs them, and every event sent to pages is kept.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell/shell.hpp"

namespace orvane::platform::shell {

class MemoryWindow final : public Window {
 public:
  explicit MemoryWindow(WindowOptions options);

  const std::string& label() const override { return options_.label; }
  Status show() override;
  Status hide() override;
  Status release_page() override;
  Status focus() override;
  Status unminimize() override;
  Status set_position(Position outer) override;
  Status set_size(double w, double h) override;
  Status set_always_on_top(bool on) override;
  Status set_title(std::string_view title) override;
  Result<Position> outer_position() const override;
  Result<Position> inner_position() const override;
  Result<Size> outer_size() const override;
  Result<Size> inner_size() const override;
  Result<FrameExtents> frame_extents() const override { return frame; }
  Result<double> scale_factor() const override { return scale; }
  bool is_visible() const override;
  bool is_focused() const override;
  bool is_minimized() const override;
  bool is_maximized() const override { return false; }
  bool is_always_on_top() const override;
  std::string title() const override;
  std::uint32_t native_id() const override { return native; }
  Status eval(std::string script) override;
  void on_close_requested(std::function<bool()> handler) override;
  void on_focus_changed(std::function<void(bool)> handler) override;
  void on_destroyed(std::function<void()> handler) override;
  void on_native_replaced(std::function<void(std::uint32_t, std::uint32_t)> handler) override;
  Status close() override;
  Status add_permission_handler(PermissionHandler handler) override;
  void eval_checked(std::string script, std::function<void(bool ok)> done) override;
  std::optional<std::string> current_url() const override;
  void on_navigation(std::function<bool(const std::string& url)> guard) override;
  void on_page_load(std::function<void(const std::string& url, PageLoad event)> hook) override;
  Status set_click_through(bool on) override;
  Status set_pointer_parts(std::vector<WindowPart> parts) override;
  Status set_keyboard_focus(bool on) override;
  Status set_stays_above(std::optional<std::string> label) override;

  // ---- for tests ----
  // The label of the window this one is kept above; none without such a relation.
  std::optional<std::string> stays_above() const;
  // The top frame asks to go to `url`: answers whether the guard let it (true without one).
  bool navigate(const std::string& url);
  // A load event of the top frame; started and finished also set the current address.
  void page_load(const std::string& url, PageLoad event);
  void set_current_url(std::optional<std::string> url);
  bool click_through() const;
  // Whether the window accepts the keyboard focus now (set_keyboard_focus).
  bool accepts_focus() const;
  // Makes eval_checked answer false until cleared.
  bool eval_fails = false;
  // Asks the window to close as the user would; answers whether it is still open.
  bool request_close();
  // The window manager gives the window the focus or takes it away; the focus handler is
  // told when that changes it. (focus() and hide() change the state without telling.)
  void set_focused(bool focused);
  // A page of the window asks for a permission: the handlers' answer, as the web view
  // would apply it.
  PermissionAnswer ask_permission(const PermissionRequest& request);
  const WindowOptions& options() const { return options_; }
  // The window is made anew under the native id `now`; the handlers are told.
  void replace_native(std::uint32_t now);
  std::vector<std::string> scripts() const;
  bool closed() const;
  double scale = 1.0;
  std::uint32_t native = 0;        // what native_id answers
  FrameExtents frame;              // what frame_extents answers
  std::vector<std::string> calls;  // "show", "hide", "focus", "unminimize", "move", ...

 private:
  mutable std::mutex mu_;
  WindowOptions options_;
  Position position_;
  double width_;
  double height_;
  bool visible_;
  bool focused_ = false;
  bool minimized_ = false;
  bool closed_ = false;
  std::vector<std::string> scripts_;
  std::function<bool()> close_handler_;
  std::function<void(bool)> focus_handler_;
  std::function<void()> destroyed_handler_;
  std::vector<std::function<void(std::uint32_t, std::uint32_t)>> replaced_handlers_;
  std::vector<PermissionHandler> permission_handlers_;
  std::optional<std::string> url_;
  std::function<bool(const std::string&)> navigation_guard_;
  std::function<void(const std::string&, PageLoad)> load_hook_;
  bool click_through_ = false;
  std::optional<std::string> stays_above_;
  std::optional<bool> accepts_focus_;
};

// One event as the pages got it.
struct DeliveredEvent {
  std::optional<std::string> label;  // none: every window
  std::string event;
  std::string payload_json;
  bool operator==(const DeliveredEvent&) const = default;
};

class MemoryShell final : public Shell {
 public:
  MemoryShell();

  // Runs the posted jobs until none is left (and `ready`/`exit` as `run` would not).
  int run(std::vector<WindowOptions> startup_windows,
          std::function<void(RunEvent)> on_event) override;
  bool run_on_main(base::stall::JobName name, std::function<void()> job) override;
  // Kept until `run_pending` finds its time has come.
  bool run_on_main_after(base::stall::JobName name, std::chrono::milliseconds delay,
                         std::function<void()> job) override;
  bool on_main_thread() const override;
  void exit(int code) override;
  void restart() override { exit(0); }

  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override;
  std::shared_ptr<Window> window(std::string_view label) const override;
  bool has_window(std::string_view label) const override { return window(label) != nullptr; }
  std::vector<std::string> window_labels() const override;

  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  std::optional<Position> cursor_position() const override;

  Status open_url(std::string_view url) override;
  Status reveal(const std::filesystem::path& path) override;
  // Records the path as `reveal` does; answers "No file manager opened <path>" while
  // `file_manager` is false.
  Status reveal_and_wait(const std::filesystem::path& path) override;
  bool file_manager = true;
  void choose_files(FileDialog dialog, FilesChosen done) override;
  void choose_save_path(FileDialog dialog, FilesChosen done) override;
  void show_message(MessageDialog dialog, MessageAnswered done) override;

  // ---- for tests ----
  // Runs the jobs posted so far, and the timed ones whose time has come, on the calling
  // thread, which counts as the main thread while they run. Answers how many ran.
  std::size_t run_pending();
  std::size_t pending_jobs() const;
  std::vector<DeliveredEvent> delivered() const;
  std::shared_ptr<MemoryWindow> memory_window(std::string_view label) const;
  std::vector<std::string> opened_urls() const;
  std::vector<std::filesystem::path> revealed() const;

  std::vector<Monitor> screen{{"screen", {0, 0}, {1920, 1080}, 1.0}};
  std::optional<Position> pointer = Position{100, 100};
  // What the dialogs answer.
  std::optional<std::vector<std::filesystem::path>> dialog_answer;
  bool message_answer = true;
  std::optional<int> exit_code;

 protected:
  void deliver_to_pages(std::optional<std::string> label, std::string event,
                        std::string payload_json) override;

 private:
  mutable std::mutex mu_;
  std::thread::id main_thread_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> timed_;
  std::map<std::string, std::shared_ptr<MemoryWindow>, std::less<>> windows_;
  std::vector<DeliveredEvent> delivered_;
  std::vector<std::string> urls_;
  std::vector<std::filesystem::path> revealed_;
};

}  // namespace orvane::platform::shell
