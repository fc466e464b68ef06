#include "server/dispatch/features.hpp"

#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "access/access.hpp"
#include "access/agents.hpp"
#include "access/gates.hpp"
#include "drawings/oplog.hpp"
#include "hub/channels.hpp"
#include "hub/effects.hpp"
#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"
#include "orvane/json/reader.hpp"
#include "platform/ax_tree/ax_service.hpp"
#include "recording/hub_recording.hpp"
#include "runtime/blocking.hpp"
#include "runtime/runtime.hpp"
#include "server/dispatch/input_control.hpp"
#include "server/session/feeds.hpp"
#include "sources/saved_areas.hpp"

namespace orvane::dispatch {

namespace slots {
wiring::Slot<HoldOverlay> hold_source_overlay("dispatch.hold_source_overlay");
wiring::Slot<EmitToWindow> emit_to_window("dispatch.emit_to_window");
wiring::Slot<TakeClientCapture> take_client_capture("dispatch.take_client_capture");
wiring::Slot<ReadAttachTargets> read_attach_targets("dispatch.read_attach_targets");
wiring::Slot<RefreshAxTree> refresh_ax_tree("dispatch.refresh_ax_tree");
}  // namespace slots

BoundedWorker::BoundedWorker(std::string name, std::size_t backlog)
    : name_(std::move(name)), backlog_(backlog), jobs_(backlog) {}

BoundedWorker::~BoundedWorker() {
  jobs_.close();
  worker_.stop();
}

bool BoundedWorker::submit(std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (!worker_.running()) {
      worker_ = base::OwnedThread(name_, [this](const base::CancelToken&) {
        while (auto next = jobs_.pop()) base::run_contained([&] { (*next)(); });
      });
    }
  }
  return jobs_.try_push(std::move(job));
}

namespace {

using M = net::ClientMessage;
using access::PermissionResource;

constexpr std::string_view kFeatureLog = "orvane::server::client_message";
constexpr std::size_t kLogLines = 64;
constexpr std::size_t kLogChars = 2000;

// Clients' captures, taken one at a time on one worker of the Hub; at most kCaptureBacklog
// wait their turn, so a client that sends capture after capture costs neither threads nor
// unbounded memory.
constexpr std::size_t kCaptureBacklog = 8;

struct ClientCaptures : BoundedWorker {
  ClientCaptures() : BoundedWorker("orvane-client-capture", kCaptureBacklog) {}
};

struct DrawingSourceSlot {
  std::mutex mu;
  std::optional<std::string> source;
};

// The length of the UTF-8 sequence that starts with this byte (1 for a stray byte).
std::size_t sequence_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 6) return 2;
  if ((c >> 4) == 14) return 3;
  if ((c >> 3) == 30) return 4;
  return 1;
}

}  // namespace

std::string client_log_prefix(std::string_view client_id) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < client_id.size() && chars < 8; ++chars) {
    i += std::min(sequence_length(static_cast<unsigned char>(client_id[i])), client_id.size() - i);
  }
  return std::string(client_id.substr(0, i));
}

std::string clean_client_log_line(std::string_view line) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < line.size() && chars < kLogChars; ++chars) {
    const auto c = static_cast<unsigned char>(line[i]);
    const std::size_t len = std::min(sequence_length(c), line.size() - i);
    const bool c1 = len == 2 && c == 0xC2 && static_cast<unsigned char>(line[i + 1]) <= 0x9F;
    if ((len == 1 && (c < 0x20 || c == 0x7F)) || c1) {
      out += ' ';
    } else {
      out.append(line.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string format_client_log_time(std::int64_t ms) {
  // Years -9999 to 9999 (days from the epoch, proleptic Gregorian).
  constexpr std::int64_t kFirstMs = -377705116800000;  // -9999-01-01T00:00:00Z
  constexpr std::int64_t kLastMs = 253402300799999;    // 9999-12-31T23:59:59.999Z
  if (ms < kFirstMs || ms > kLastMs) return "invalid";
  constexpr std::int64_t kDayMs = 86'400'000;
  std::int64_t of_day = ms % kDayMs;
  if (of_day < 0) of_day += kDayMs;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", static_cast<int>(of_day / 3'600'000),
                static_cast<int>(of_day / 60'000 % 60), static_cast<int>(of_day / 1000 % 60),
                static_cast<int>(of_day % 1000));
  return buf;
}

std::vector<net::SavedArea> saved_areas_of(hub::Hub& hub, std::string_view source_id) {
  return session::saved_areas_message(hub, std::string(source_id)).areas;
}

Status write_saved_areas(hub::Hub& hub, std::string_view source_id,
                         const std::vector<net::SavedArea>& areas) {
  // Every session showing the source is sent the new list through the saved-areas channel.
  sources::write_saved_areas(hub, source_id, areas);
  return {};
}

std::optional<std::string> drawing_source(hub::Hub& hub) {
  auto& slot = hub.area<DrawingSourceSlot>();
  std::lock_guard lock(slot.mu);
  return slot.source;
}

namespace {

// How long a session waits for the overlays of the sources it marks before it goes on.
constexpr auto kOverlayWait = std::chrono::seconds(2);

// One overlay hold per id, in order, awaited until every overlay window is made (it is made
// on the window-work thread, which a busy machine answers late) or kOverlayWait has passed.
// The wait holds no thread: the last overlay made, or a timer, resumes the task.
boost::asio::awaitable<std::vector<std::shared_ptr<void>>> hold_overlays(
    std::vector<std::string> ids) {
  std::vector<std::shared_ptr<void>> holds;
  const auto hold = slots::hold_source_overlay.get();
  if (!hold || ids.empty()) co_return holds;
  auto executor = co_await boost::asio::this_coro::executor;
  auto waiting = boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        using H = decltype(handler);
        // Whichever comes first, the last window or the timer, takes the handler.
        struct Wait {
          std::mutex mu;
          std::optional<H> handler;
          std::size_t left = 0;
          std::weak_ptr<boost::asio::steady_timer> timer;
          void resume() {
            std::optional<H> h;
            {
              std::lock_guard lock(mu);
              if (!handler) return;
              h.emplace(std::move(*handler));
              handler.reset();
            }
            if (auto t = timer.lock()) {
              boost::asio::post(t->get_executor(), [t] { t->cancel(); });
            }
            auto ex = boost::asio::get_associated_executor(*h);
            boost::asio::post(ex, std::move(*h));
          }
        };
        auto wait = std::make_shared<Wait>();
        wait->handler.emplace(std::move(handler));
        wait->left = ids.size();
        auto timer = std::make_shared<boost::asio::steady_timer>(executor, kOverlayWait);
        wait->timer = timer;
        timer->async_wait([wait, timer](const boost::system::error_code&) { wait->resume(); });
        for (const auto& id : ids) {
          holds.push_back(hold(id, [wait] {
            bool last = false;
            {
              std::lock_guard lock(wait->mu);
              last = --wait->left == 0;
            }
            if (last) wait->resume();
          }));
        }
      },
      boost::asio::use_awaitable);
  co_await std::move(waiting);
  co_return holds;
}

}  // namespace

boost::asio::awaitable<void> set_overlay_source(SessionState& s, std::string source_id) {
  auto& x = extras_of(s);
  if (x.overlay_source == source_id) co_return;
  x.overlay_source = source_id;
  x.overlay_hold.reset();
  auto holding = hold_overlays({source_id});
  auto holds = co_await std::move(holding);
  // The session's messages wait for this one, so nothing moved the mark meanwhile.
  if (!holds.empty()) x.overlay_hold = std::move(holds.front());
}

void release_session_overlay(SessionState& s) {
  auto& x = extras_of(s);
  x.overlay_source.reset();
  x.overlay_hold.reset();
}

boost::asio::awaitable<std::vector<std::shared_ptr<void>>> mark_shown_sources(
    hub::Hub& hub, std::vector<std::string> ids) {
  if (!hub.can_emit()) co_return std::vector<std::shared_ptr<void>>{};
  auto holding = hold_overlays(std::move(ids));
  co_return co_await std::move(holding);
}

boost::asio::awaitable<Replies> handle_drawing_message(SessionState& s, const M& m) {
  if (!s.client_id) co_return Replies{};
  auto& hub = *s.hub;
  if (auto* p = m.get_if<M::Capture>()) {
    // No permission beyond admission: a shown source may be captured.
    auto target = find_target_source(s.shown_sources, p->source);
    if (!target || !hub.can_emit()) co_return Replies{};
    const auto take = slots::take_client_capture.get();
    auto region = p->region;
    const bool queued = hub.area<ClientCaptures>().submit([take, source = *target, region] {
      std::optional<std::string> error =
          take ? take(source, region) : std::optional<std::string>("this host takes no captures");
      if (error) {
        log::emit(log::Level::warn, "orvane::server::control", "client capture failed: " + *error);
      }
      // Whatever came of it, the captures HUD shows the library as it now is.
      hub::Effects{}.push_capture_hud();
    });
    if (!queued) {
      log::emit(log::Level::debug, kFeatureLog,
                "client capture dropped: " + std::to_string(kCaptureBacklog) +
                    " captures already wait their turn");
    }
    co_return Replies{};
  }
  if (!access::check_or_ask_permission(hub, *s.client_id, PermissionResource::drawing)) {
    co_return Replies{};
  }
  std::optional<std::string> source;
  if (auto* p = m.get_if<M::DrawOps>()) source = p->source;
  if (auto* p = m.get_if<M::DrawProvisional>()) source = p->source;
  if (auto* p = m.get_if<M::DrawTransform>()) source = p->source;
  if (auto* p = m.get_if<M::DrawCursor>()) source = p->source;
  const auto target = find_target_source(s.shown_sources, source);
  if (!target) co_return Replies{};
  {
    auto& slot = hub.area<DrawingSourceSlot>();
    std::lock_guard lock(slot.mu);
    slot.source = *target;
  }
  // The drawing source is forgotten when the session ends.
  auto& extras = extras_of(s);
  if (!extras.drawing_source_hold) {
    extras.drawing_source_hold = std::shared_ptr<void>(nullptr, [hub = s.hub](void*) {
      auto& slot = hub->area<DrawingSourceSlot>();
      std::lock_guard lock(slot.mu);
      slot.source.reset();
    });
  }
  auto marking = set_overlay_source(s, *target);
  co_await std::move(marking);
  if (auto* p = m.get_if<M::DrawOps>()) {
    (void)hub.area<drawings::DrawOpLogs>().emit_draw_ops(*target, p->ops);
    co_return Replies{};
  }
  auto& x = extras_of(s);
  const auto emit = slots::emit_to_window.get();
  if (!emit || !x.overlay_source) co_return Replies{};
  const std::string label = "overlay:" + *x.overlay_source;
  if (auto* p = m.get_if<M::DrawProvisional>()) {
    emit(label, "overlay:provisional", p->frame);
  } else if (auto* p = m.get_if<M::DrawTransform>()) {
    emit(label, "overlay:transform", p->frame);
  } else if (auto* p = m.get_if<M::DrawCursor>()) {
    json::Value cursor = json::Value::object();
    cursor["x"] = p->x;
    cursor["y"] = p->y;
    cursor["down"] = p->down;
    cursor["pressure"] = p->pressure ? json::Value(*p->pressure) : json::Value();
    cursor["kind"] = p->kind ? json::Value(*p->kind) : json::Value();
    cursor["color"] = p->color ? json::Value(*p->color) : json::Value();
    emit(label, "overlay:cursor", cursor);
  }
  co_return Replies{};
}

Replies handle_client_log(SessionState& s, const M::ClientLog& m) {
  if (!s.client_id) return {};
  const auto level = s.hub->settings().client_log_level();
  if (level != hub::ClientLogLevel::info && level != hub::ClientLogLevel::debug) return {};
  const std::string prefix = client_log_prefix(*s.client_id);
  static constexpr log::Level kLevels[] = {log::Level::debug, log::Level::info, log::Level::warn,
                                           log::Level::error};
  std::size_t n = 0;
  for (const auto& line : m.lines) {
    if (n++ == kLogLines) break;
    log::emit(kLevels[static_cast<std::size_t>(line.level)], "orvane::client",
              clean_client_log_line(line.line),
              {{"client", prefix}, {"at", format_client_log_time(line.ts)}});
  }
  return {};
}

Replies handle_library_want(SessionState& s, const M::LibraryWant& m) {
  if (!s.client_id) return {};
  auto& hub = *s.hub;
  const bool already = access::client_has_consumer(hub, *s.client_id, m.consumer);
  access::note_library_want(hub, *s.client_id, m.consumer);
  if (already) return {};
  // The library's standing offers may now reach this peer: they go out at once, and those
  // that find no carrier yet are posted again by the session while they wait.
  const bool waiting =
      s.transfer_engine && s.transfer_engine->post_standing_offers(s.client_id);
  if (waiting) s.standing_offers_due = true;
  log::emit_limited(log::Level::debug, kFeatureLog, "library-want", *s.client_id,
                    "a peer asked for a library",
                    {{"consumer", m.consumer}, {"waiting", waiting ? "true" : "false"}});
  return {};
}

Replies handle_recording_message(SessionState& s, const M& m) {
  if (!s.client_id) return {};
  auto& hub = *s.hub;
  if (!hub.settings().screen_recording_experiment_on()) {
    log::emit_limited(log::Level::debug, kFeatureLog, "recording-off", *s.client_id,
                      "client recording message ignored: screen recording is off");
    return {};
  }
  auto report = [id = *s.client_id](std::string_view what, const std::string& error) {
    log::emit_limited(log::Level::debug, kFeatureLog, what, id,
                      "client " + std::string(what) + ": " + error);
  };
  if (auto* p = m.get_if<M::RecordingStart>()) {
    if (!find_target_source(s.shown_sources, p->source_id)) {
      log::emit_limited(log::Level::debug, kFeatureLog, "recording-not-shown", *s.client_id,
                        "recording-start for " + p->source_id + ", which is not on show here");
      return {};
    }
    std::optional<recording::Region> area;
    if (p->region)
      area = recording::Region{p->region->x, p->region->y, p->region->width, p->region->height};
    if (auto st = recording::hub_start_recording(hub, p->source_id, area); !st.ok())
      report("recording-start", st.error_text());
  } else if (m.get_if<M::RecordingPause>()) {
    if (auto st = recording::pause_recording(hub); !st.ok())
      report("recording-pause", st.error_text());
  } else if (m.get_if<M::RecordingResume>()) {
    if (auto st = recording::resume_recording(hub); !st.ok())
      report("recording-resume", st.error_text());
  } else if (m.get_if<M::RecordingStop>()) {
    if (auto st = recording::stop_recording(hub); !st.ok())
      report("recording-stop", st.error_text());
  } else if (auto* t = m.get_if<M::RecordingTimelapse>()) {
    recording::set_recording_timelapse(hub, t->speed);
  } else if (auto* z = m.get_if<M::RecordingZoom>()) {
    recording::zoom_recording_to(hub,
                                 recording::ZoomEvent{z->area_id, z->region.x, z->region.y,
                                                      z->region.width, z->region.height},
                                 z->at_secs);
  }
  return {};
}

Replies handle_set_saved_areas(SessionState& s, const M::SetSavedAreas& m) {
  if (!s.client_id) return {};
  if (std::find(s.shown_sources.begin(), s.shown_sources.end(), m.source_id) ==
      s.shown_sources.end()) {
    return {};
  }
  if (Status st = write_saved_areas(*s.hub, m.source_id, m.areas); !st.ok()) {
    log::emit(log::Level::debug, kFeatureLog, "saved areas not stored: " + st.error_text());
  }
  return {};
}

Replies handle_request_permission(SessionState& s, const M::RequestPermission& m) {
  if (!s.client_id) return {};
  const auto resource = static_cast<PermissionResource>(m.resource);
  if (resource == PermissionResource::connect) return {};
  const bool allowed = access::ask_permission_again(*s.hub, *s.client_id, resource);
  log::emit_limited(log::Level::debug, kFeatureLog, "permission-up-front", *s.client_id,
                    "client asked for a permission up front",
                    {{"resource", std::string(access::wire_name(resource))},
                     {"allowed", allowed ? "true" : "false"}});
  return {};
}

void start_draw_text_run(SessionState& s, const M::DrawTextRun& m) {
  if (s.shown_sources.empty()) return;
  std::weak_ptr<base::Queue<net::HostMessage>> out = s.task_messages;
  // The reading asks the accessibility service: it runs on the blocking pool.
  s.hub->runtime()->blocking().submit(
      "draw-text-run",
      [system = shared_ax_system(*s.hub), source = s.shown_sources.front(), read_id = m.read_id,
       from = m.from, to = m.to, out, wake = s.wake] {
        std::optional<net::host::TextRun> run;
        try {
          std::optional<platform::ax::TextRun> got;
          if (system) got = platform::ax::text_run_at(*system, source, from, to);
          if (got) {
            net::host::TextRun r;
            r.rect = got->rect;
            r.line = got->line;
            r.vertical = got->vertical;
            r.owner = got->owner;
            r.owner_rect = got->owner_rect;
            if (!got->lines.empty()) r.lines = got->lines;
            r.line_index = got->line_index;
            r.text = got->text;
            run = std::move(r);
          }
        } catch (const std::exception& e) {
          log::emit(log::Level::debug, kFeatureLog,
                    std::string("draw-text-run read failed: ") + e.what());
        }
        auto queue = out.lock();
        if (queue && queue->push(net::host::DrawTextRunResult{read_id, std::move(run)}) && wake)
          wake();
      },
      {});
}

void audit_still_served(hub::Hub& hub, const std::string& client_id, const std::string& source_id) {
  const auto principal = access::agent_client_principal(hub, client_id);
  if (!principal) return;
  const std::string name = access::client_display_name(hub, client_id).value_or(principal->id);
  log::emit(log::Level::info, "orvane::mcp::audit", "served a still to an agent session",
            {{"principal", name},
             {"kind", std::string(access::wire_name(principal->kind))},
             {"source", source_id}});
}

}  // namespace orvane::dispatch
