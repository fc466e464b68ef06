// Web surfaces: the program's own pages shown in windows of their own (HUDs, crop window,
// lent screen, overlay, grid, pointer and outline windows). A surface window is made
// hidden and shown only once its current document has proved that it is the page asked
// for and that it finished mounting; a page that fails, loads another document or never
// answers stays hidden until its next document.
//
// The page's side: when its document has loaded, the page sets its root element's data
// attribute `orvaneSurfaceReady` to its own page file name and calls `surface_mounted`;
// the host then evaluates a check in the page that answers `surface_ready` with the
// document generation (or `surface_failed` "document" on the browser's error page). A
// script run at the start of every document fails the page ("script", "stylesheet",
// "runtime") when a resource or its start-up fails before it mounted.
//
// Threads: builds, the navigation and load hooks, the commands and the show and hide
// steps run on the main thread; the readiness time-out waits on the runtime. The
// registry lock and a record's lock are never held together, nor across a window call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "platform/shell/shell.hpp"

namespace orvane::runtime {
class Runtime;
class Timer;
}  // namespace orvane::runtime

namespace orvane::surface {

class SurfaceLayerRegistry;

enum class SurfaceShow : std::uint8_t { quiet = 0, reported = 1, focused = 2 };

// Why a page says its document failed; the wire names of `surface_failed`.
enum class LoadFailure : std::uint8_t { document, script, stylesheet, runtime };
std::optional<LoadFailure> load_failure_of(std::string_view wire_name);
// The text logged for a reason ("browser error document loaded", ...).
std::string_view load_failure_text(LoadFailure reason);

// The program's own failure texts.
inline constexpr std::string_view kUnexpectedDocument = "unexpected document";
inline constexpr std::string_view kAnsweredFromElsewhere =
    "frontend answered from an unexpected document";
inline constexpr std::string_view kCouldNotVerify = "could not verify loaded frontend";
inline constexpr std::string_view kTimedOut = "frontend readiness timed out";
inline constexpr std::string_view kCreationRefused =
    "refusing to create a webview while another is being created";

// One surface's document state.
struct SurfaceReadiness {
  std::mutex mu;
  std::string page;      // "crop.html"
  std::string page_url;  // the origin joined with the page
  std::uint64_t generation = 0;
  std::optional<SurfaceShow> show_request;
  bool loaded = false;
  bool ready = false;
  bool failed = false;
};

// True when `url` has the scheme, host, port and path of `page_url`, and no user,
// password or query. Fragments are not compared.
bool same_app_document(std::string_view page_url, std::string_view url);

// The script run at the start of every document of a surface's top frame.
std::string readiness_script();
// The check evaluated in a loaded page.
std::string verification_script(std::string_view page, std::uint64_t generation);

struct SurfacesConfig {
  std::shared_ptr<platform::shell::Shell> shell;
  // "<scheme>://localhost"
  std::string origin;
  std::shared_ptr<runtime::Runtime> runtime;
  std::shared_ptr<SurfaceLayerRegistry> layers;
  std::chrono::milliseconds readiness_timeout{20000};
  // A surface window was made anew under another native id (after its entry in `layers`
  // followed): what else is kept by its id follows. Main thread.
  std::function<void(std::uint32_t before, std::uint32_t now)> native_replaced;
};

class Surfaces : public std::enable_shared_from_this<Surfaces> {
 public:
  explicit Surfaces(SurfacesConfig config);
  ~Surfaces();

  platform::shell::Shell& shell() const { return *config_.shell; }
  const std::shared_ptr<platform::shell::Shell>& shell_ptr() const { return config_.shell; }
  SurfaceLayerRegistry& layers() const { return *config_.layers; }

  // Prepares the window of a surface: a fresh record under the label, and options for a
  // hidden, transparent, undecorated, always-on-top, fixed-size window of the page with
  // the readiness script. Creators add title, size, position and focus.
  platform::shell::WindowOptions create_surface_webview(const std::string& label,
                                                        const std::string& page);
  // Builds it under the creation guard, binds the navigation guard, the load hook and
  // the destroyed hook, and starts a readiness time-out. Main thread.
  Result<std::shared_ptr<platform::shell::Window>> begin_webview_creation(
      const platform::shell::WindowOptions& options);
  // The creation guard around a build of a window outside the handshake.
  Result<std::shared_ptr<platform::shell::Window>> begin_window_creation(
      const platform::shell::WindowOptions& options);
  // Whether a web view is being built now (any thread).
  static bool creating();

  void show_surface_when_ready(platform::shell::Window& window, SurfaceShow mode);
  void track_surface_window(platform::shell::Window& window);

  // The commands of the page (main thread).
  void mark_surface_mounted(const std::string& label);
  void mark_surface_ready(const std::string& label, std::uint64_t generation);
  void mark_surface_failed(const std::string& label, LoadFailure reason);

  std::shared_ptr<SurfaceReadiness> record_of(const std::string& label) const;

  // Answered true once the page of the window under `label` has started (at once when it
  // has), false when that page fails. The window need not exist yet: one being made, or
  // made anew, answers when its page starts. The answer is given on the thread that marks
  // the page (the main thread) or on the caller's; time limits belong to the waiter
  // (runtime/answer.hpp).
  std::shared_ptr<base::AnswerSlot<bool>> when_page_started(const std::string& label);

  // The hooks, reachable for tests of the memory shell.
  bool guard_navigation(const std::string& label, const std::shared_ptr<SurfaceReadiness>& record,
                        const std::string& url);
  void on_page_load(const std::string& label, const std::shared_ptr<SurfaceReadiness>& record,
                    const std::string& url, platform::shell::PageLoad event);
  void readiness_timed_out(const std::string& label,
                           const std::shared_ptr<SurfaceReadiness>& record,
                           std::uint64_t generation);

 private:
  Result<std::shared_ptr<platform::shell::Window>> guarded_build(
      const platform::shell::WindowOptions& options);
  void verify_loaded_frontend(const std::string& label,
                              const std::shared_ptr<SurfaceReadiness>& record);
  void fail_surface_page(const std::string& label, const std::shared_ptr<SurfaceReadiness>& record,
                         std::string_view reason);
  void hide_unready(const std::string& label);
  void show_ready(platform::shell::Window& window, SurfaceShow mode);
  void start_readiness_timeout(const std::string& label,
                               const std::shared_ptr<SurfaceReadiness>& record);
  bool page_started(const std::string& label) const;
  void answer_started(const std::string& label, bool started);

  SurfacesConfig config_;
  mutable std::mutex registry_mu_;
  std::map<std::string, std::shared_ptr<SurfaceReadiness>, std::less<>> registry_;
  std::mutex started_mu_;
  std::map<std::string, std::vector<std::shared_ptr<base::AnswerSlot<bool>>>, std::less<>>
      started_waiters_;
  std::mutex timers_mu_;
  std::vector<std::unique_ptr<runtime::Timer>> timers_;
};

}  // namespace orvane::surface
