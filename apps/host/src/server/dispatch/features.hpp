// The smaller feature requests of an admitted client: its log lines, library wants, the
// recording messages, saved areas, stills served to agents, permissions asked for up front,
// and drawing on and capturing a shown source through the session's overlay link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/value.hpp"
#include "server/dispatch/extras.hpp"
#include "wiring/slots.hpp"

namespace orvane::platform::ax {
struct AxSystem;
}

namespace orvane::dispatch {

// The accessibility system the sessions of `hub` read with; none when unset.
std::shared_ptr<const platform::ax::AxSystem> shared_ax_system(hub::Hub& hub);

namespace slots {
// Holds a source in the overlay set while the returned hold lives, and calls `made` on
// another thread once its overlay window is made (or never); unfilled: no overlay.
using HoldOverlay = std::function<std::shared_ptr<void>(const std::string& source_id,
                                                        std::function<void()> made)>;
extern wiring::Slot<HoldOverlay> hold_source_overlay;
// Emits an event to the page of the window with that label; dropped when it is missing.
using EmitToWindow = std::function<void(const std::string& label, const std::string& event,
                                        const json::Value& payload)>;
extern wiring::Slot<EmitToWindow> emit_to_window;
// Captures a region of a source (fractions of it; none: all of it) into the capture
// library with the remembered framing and pushes the captures HUD state; blocking; an
// error text on failure.
using TakeClientCapture = std::function<std::optional<std::string>(
    const std::string& source_id, const std::optional<net::CaptureRegion>& region)>;
extern wiring::Slot<TakeClientCapture> take_client_capture;
// The attach targets of a source, read afresh (blocking): {"captureRect": [x, y, w, h] or
// null, "root": the target tree or null, "axReady"}; unfilled: no targets.
using ReadAttachTargets = std::function<json::Value(const std::string& source_id)>;
extern wiring::Slot<ReadAttachTargets> read_attach_targets;
// Reads the source's accessibility tree anew, so that whoever watches it sees what an
// action changed (blocking); unfilled: nothing is read.
using RefreshAxTree = std::function<void(const std::string& source_id)>;
extern wiring::Slot<RefreshAxTree> refresh_ax_tree;
}  // namespace slots

// One named worker thread of the Hub that runs jobs in order, at most `backlog` of them
// waiting; started with the first job, stopped and joined with the Hub.
class BoundedWorker {
 public:
  BoundedWorker(std::string name, std::size_t backlog);
  ~BoundedWorker();
  BoundedWorker(const BoundedWorker&) = delete;
  BoundedWorker& operator=(const BoundedWorker&) = delete;
  // Queues the job; false (the job dropped) when `backlog` jobs already wait.
  bool submit(std::function<void()> job);
  std::size_t backlog() const { return backlog_; }

 private:
  std::string name_;
  std::size_t backlog_;
  base::Queue<std::function<void()>> jobs_;
  std::mutex mu_;
  base::OwnedThread worker_;
};

// The client id cut after its eighth character (never inside one).
std::string client_log_prefix(std::string_view client_id);
// Characters below U+0020 and from U+007F to U+009F become spaces; at most 2000 are kept.
std::string clean_client_log_line(std::string_view line);
// "HH:MM:SS.mmm" (UTC) of milliseconds since the Unix epoch; "invalid" out of range.
std::string format_client_log_time(std::int64_t ms);

// The saved areas of a source, as set-saved-areas stored them.
std::vector<net::SavedArea> saved_areas_of(hub::Hub& hub, std::string_view source_id);
// Stores them (settings row "saved_areas:" + source id) and emits "saved-areas:changed".
Status write_saved_areas(hub::Hub& hub, std::string_view source_id,
                         const std::vector<net::SavedArea>& areas);

// The source clients' drawing messages last addressed (a capture without a target of its
// own falls back to it).
std::optional<std::string> drawing_source(hub::Hub& hub);

// Marks the source on the overlays (nothing when it is marked already); unmarks.
// The session waits for the overlay window, up to two seconds, holding no thread.
boost::asio::awaitable<void> set_overlay_source(SessionState& s, std::string source_id);
void release_session_overlay(SessionState& s);

// One overlay hold per shown source id, in the order given, for a show-sources arm to keep
// while it changes the shown sources; none while the application is not up.
boost::asio::awaitable<std::vector<std::shared_ptr<void>>> mark_shown_sources(
    hub::Hub& hub, std::vector<std::string> ids);

// draw-ops, draw-provisional, draw-transform, draw-cursor and capture of an admitted client.
boost::asio::awaitable<Replies> handle_drawing_message(SessionState& s,
                                                     const net::ClientMessage& m);
// library-want, client-log, recording-*, set-saved-areas, request-permission.
Replies handle_client_log(SessionState& s, const net::ClientMessage::ClientLog& m);
Replies handle_library_want(SessionState& s, const net::ClientMessage::LibraryWant& m);
Replies handle_recording_message(SessionState& s, const net::ClientMessage& m);
Replies handle_set_saved_areas(SessionState& s, const net::ClientMessage::SetSavedAreas& m);
Replies handle_request_permission(SessionState& s, const net::ClientMessage::RequestPermission& m);
// Reads the on-screen text between two points of the first shown source off the session's
// task, then queues draw-text-run-result (without a run when none could be read).
void start_draw_text_run(SessionState& s, const net::ClientMessage::DrawTextRun& m);
// The audit line of a still served to an agent client; nothing for other clients.
void audit_still_served(hub::Hub& hub, const std::string& client_id, const std::string& source_id);

}  // namespace orvane::dispatch
