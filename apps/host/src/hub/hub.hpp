// The Hub: the one central state of the desktop program, shared by reference
// (std::shared_ptr<Hub>) by commands, servers, watchers and background tasks.
//
// It holds the host identity, the store connection behind the store lock, the page event
// sink, the broadcast channels (hub/channels.hpp) and the state of every feature area.
// Each change follows one shape: lock the one value it concerns (for stored values the
// store lock), change or write it, release, and only on success send on the area's
// channel and emit the page event. No operation holds two Hub locks at once, and nothing
// is sent or emitted while the store lock is held.
//
// Feature areas keep their state in their own types, created on first use and owned by
// the Hub until it goes:
//
//   struct RecordingState {               // in the recording module's own header
//     explicit RecordingState(Hub& hub);  // or a default constructor
//     std::mutex mu;
//     ...
//   };
//   RecordingState& rec = hub.area<RecordingState>();
//
// An area's constructor may read the store (through `store()`) but must not ask for its
// own area again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"

namespace orvane::store {
class Connection;
}
namespace orvane::identity {
struct Identity;
}
namespace orvane::platform {
class InterfaceSource;
}
namespace orvane::screen_capture {
class CaptureBackend;
}
namespace orvane::runtime {
class Runtime;
class Timer;
}

namespace orvane::hub {

class EventSink;                                        // hub/event_sink.hpp
struct Channels;                                        // hub/channels.hpp
class Effects;                                          // hub/effects.hpp
using CaptureBackend = screen_capture::CaptureBackend;  // hub/backends.hpp
class VirtualMonitorBackend;
class CaptureStoreLink;
class BlobStoreLink;
class Settings;  // hub/settings/settings.hpp
class Network;   // hub/network/network.hpp
class Cloud;     // hub/cloud/cloud.hpp
class Input;     // hub/input/input.hpp

// What a connected device's camera delivers, counted since the process started. Each
// counter only grows; the inbound camera pipeline adds to them, anyone reads them.
struct CameraInflowCounters {
  std::atomic<std::uint64_t> arrived{0};  // RTP packets received
  std::atomic<std::uint64_t> lost{0};     // packets missing by their sequence numbers
  std::atomic<std::uint64_t> depayed{0};  // buffers past depayloading
  std::atomic<std::uint64_t> framed{0};   // buffers past framing
  std::atomic<std::uint64_t> decoded{0};  // frames decoded
  std::atomic<std::uint64_t> fed{0};      // frames written into the virtual camera
  std::atomic<std::uint64_t> blocked{0};  // frames dropped instead of written
};
// The same for a connected device's microphone.
struct MicFlowCounters {
  std::atomic<std::uint64_t> decoded{0};  // audio chunks decoded
  std::atomic<std::uint64_t> fed{0};      // chunks played into the virtual audio device
  std::atomic<std::uint64_t> blocked{0};  // chunks dropped
};

// What the Hub is built from.
struct HubConfig {
  HubConfig();
  ~HubConfig();
  HubConfig(HubConfig&&) noexcept;
  HubConfig& operator=(HubConfig&&) noexcept;

  std::shared_ptr<const identity::Identity> identity;
  std::string machine_name;
  std::uint16_t session_port = 36400;
  std::unique_ptr<store::Connection> store;  // the one connection of the process
  std::shared_ptr<CaptureBackend> capture;
  std::shared_ptr<VirtualMonitorBackend> virtual_monitors;
  // Where interface addresses come from; the system's list when not given.
  std::shared_ptr<platform::InterfaceSource> interfaces;
  // The Tailscale programs tried in order; the standard candidates when empty.
  std::vector<std::string> tailscale_programs;
  // The program's asynchronous runtime, where the Hub's delays and periodic work run. When
  // not given, the Hub starts a runtime of one worker of its own on first use.
  std::shared_ptr<runtime::Runtime> runtime;
};

class Hub : public std::enable_shared_from_this<Hub> {
 public:
  // Builds the Hub. Never fails.
  static std::shared_ptr<Hub> create(HubConfig config);
  ~Hub();
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // ---- what the Hub was built with ----
  const identity::Identity& identity() const { return *identity_; }
  const std::string& host_id() const;
  const std::string& machine_name() const { return machine_name_; }
  std::uint16_t session_port() const { return session_port_; }
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }
  // Whether the session server has a web client to serve (its index page), so that a
  // browser can open the pairing address; told by the server when it starts.
  bool web_client_installed() const { return web_client_installed_.load(); }
  void set_web_client_installed(bool installed) { web_client_installed_.store(installed); }

  // ---- the store ----
  // Holds the store lock for its lifetime; every store access of the program goes
  // through one of these. Send and emit only after it is gone.
  class StoreGuard {
   public:
    StoreGuard(StoreGuard&&) noexcept = default;
    ~StoreGuard();
    store::Connection& operator*() const { return *conn_; }
    store::Connection* operator->() const { return conn_; }

   private:
    friend class Hub;
    StoreGuard(Hub& hub);
    std::unique_lock<std::mutex> lock_;
    Hub* hub_;
    store::Connection* conn_;
  };
  StoreGuard store();
  // Whether the calling thread holds the store lock now.
  bool store_held_by_this_thread() const;

  // One settings row under the store lock. A missing row and a failed read both give
  // none (readers never fail); a write gives the store's error.
  std::optional<std::string> read_setting(std::string_view key);
  Status write_setting(std::string_view key, std::string_view value);

  // ---- events to the pages ----
  // Stores the sink once; a later call keeps the first and answers false. Until it is
  // set, changes are stored and broadcast but no event is emitted (nor queued).
  bool set_app_handle(std::shared_ptr<EventSink> sink);
  bool can_emit() const { return app_.is_set(); }
  // Emits when the sink is set and accepts the name; failures are dropped.
  void emit_if_ready(std::string_view event, const json::Value& payload);
  // The same with a JSON null payload.
  void emit_if_ready(std::string_view event);

  // ---- broadcast channels ----
  Channels& channels() { return *channels_; }

  // ---- feature areas ----
  template <class T>
  T& area() {
    return *static_cast<T*>(area_slot(typeid(T), [](Hub& hub) -> std::shared_ptr<void> {
      if constexpr (std::is_constructible_v<T, Hub&>) {
        return std::make_shared<T>(hub);
      } else {
        return std::make_shared<T>();
      }
    }));
  }

  // The typed operations of the areas of this module, as light views of the Hub.
  Settings settings();
  Network network();
  Cloud cloud();
  Input input();

  // ---- services and live components ----
  const std::shared_ptr<CaptureBackend>& capture_backend() const { return capture_; }
  const std::shared_ptr<VirtualMonitorBackend>& virtual_monitor_backend() const {
    return virtual_monitors_;
  }
  platform::InterfaceSource& interface_source() const { return *interfaces_; }
  const std::vector<std::string>& tailscale_programs() const { return tailscale_programs_; }
  // Set once by the setup; a second call keeps the first and answers false.
  bool set_capture_store(std::shared_ptr<CaptureStoreLink> store);
  std::shared_ptr<CaptureStoreLink> capture_store() const;
  bool set_blob_store(std::shared_ptr<BlobStoreLink> store);
  std::shared_ptr<BlobStoreLink> blob_store() const;
  bool set_plugins_dir(std::filesystem::path dir);
  std::optional<std::filesystem::path> plugins_dir() const;
  // Hooks through which the owners of live components take part in setting changes.
  Effects& effects() { return *effects_; }
  // The runtime for delays and periodic work (runtime/timer.hpp) of the Hub and its areas.
  const std::shared_ptr<runtime::Runtime>& runtime();

  // Runs the plugin library sync once, 400 ms from now, unless one is already pending.
  void schedule_plugin_library_sync();

  // ---- small operations ----
  // Sends (source id, frame) on the drawing-frames channel; dropped without receivers.
  void send_draw_frame(std::string source_id, json::Value frame);
  void note_mic_level(float level);
  // The level reported less than 400 ms ago, else 0.
  float mic_level() const { return mic_level_at(std::chrono::steady_clock::now()); }
  float mic_level_at(std::chrono::steady_clock::time_point now) const;
  void note_mic_level_at(std::chrono::steady_clock::time_point at, float level);
  CameraInflowCounters& camera_inflow() { return camera_inflow_; }
  MicFlowCounters& mic_flow() { return mic_flow_; }

  // The files kept in the blob store, as {hash, size, completedAtMs, keys} records (keys:
  // those of the blob's referrers of the consumer "files", oldest first), newest first.
  // The empty list while no blob store is open or when it cannot be read.
  json::Value list_stored_files() const;

  // The pointer-crossing slot: the one client whose pointer crosses onto this computer.
  bool claim_crossing(std::string_view client_id);
  void release_crossing(std::string_view client_id);
  std::optional<std::string> crossing_owner() const;

  // The sources remote viewers watch (display or window ids), one entry per viewing
  // session under a number of the session's own, noted in order. A viewer is away while its
  // session waits for it to come back (it is shown nothing meanwhile).
  //
  // The source viewed now: the latest noted viewer's; none while nobody views one.
  std::optional<std::string> viewed_source() const;
  // The source shown to a viewer now: the latest noted viewer's that is not away.
  std::optional<std::string> shown_source() const;
  // A viewer's source (noted again: it becomes the latest, no longer away); a change of
  // either answer above emits "view:changed".
  void note_viewer(std::uint64_t viewer, std::string source);
  void set_viewer_away(std::uint64_t viewer, bool away);
  // The viewer goes; another's view stays.
  void release_viewer(std::uint64_t viewer);

 private:
  explicit Hub(HubConfig config);
  void* area_slot(const std::type_info& type, std::shared_ptr<void> (*make)(Hub&));

  std::shared_ptr<const identity::Identity> identity_;
  std::string machine_name_;
  std::uint16_t session_port_;
  std::chrono::steady_clock::time_point started_at_;
  std::atomic<bool> web_client_installed_{false};

  mutable std::mutex store_mu_;
  std::atomic<std::thread::id> store_owner_{};
  std::unique_ptr<store::Connection> store_;

  base::OnceCell<std::shared_ptr<EventSink>> app_;
  std::unique_ptr<Channels> channels_;
  std::unique_ptr<Effects> effects_;

  std::shared_ptr<CaptureBackend> capture_;
  std::shared_ptr<VirtualMonitorBackend> virtual_monitors_;
  std::shared_ptr<platform::InterfaceSource> interfaces_;
  std::vector<std::string> tailscale_programs_;
  base::OnceCell<std::shared_ptr<CaptureStoreLink>> capture_store_;
  base::OnceCell<std::shared_ptr<BlobStoreLink>> blob_store_;
  base::OnceCell<std::filesystem::path> plugins_dir_;
  base::OnceCell<std::shared_ptr<runtime::Runtime>> runtime_;
  std::atomic<bool> plugin_sync_pending_{false};
  std::mutex plugin_sync_mu_;
  std::unique_ptr<runtime::Timer> plugin_sync_;  // the pending sync

  mutable std::mutex mic_mu_;
  std::optional<std::pair<std::chrono::steady_clock::time_point, float>> mic_;
  CameraInflowCounters camera_inflow_;
  MicFlowCounters mic_flow_;

  mutable std::mutex crossing_mu_;
  std::optional<std::string> crossing_;

  struct Viewer {
    std::uint64_t id = 0;
    std::string source;
    bool away = false;
  };
  // Changes the viewers under their lock and emits "view:changed" when what they answer
  // changed.
  template <class Change>
  void change_viewers(Change change);
  mutable std::mutex viewed_mu_;
  std::vector<Viewer> viewers_;  // oldest first

  struct Areas;
  std::unique_ptr<Areas> areas_;
};

// The RFC 3339 text (UTC) of now plus one hour; empty when it cannot be formed.
std::string expiry_in_one_hour();

}  // namespace orvane::hub
