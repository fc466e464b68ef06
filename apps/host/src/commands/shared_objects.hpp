// The shared objects that commands and the areas reach through the application's shared
// state, each named once here together with its type. Code reads and registers them
// through these keys only (state.get(shared::hub), state.manage(shared::hub, ...)).
#pragma once

#include "commands/shared_state.hpp"

namespace orvane::hub {
class Hub;
}
namespace orvane::logging {
class LogWriterGuard;
class LogFilterHandle;
}  // namespace orvane::logging
namespace orvane::captures {
class CaptureStore;
}
namespace orvane::scroll_shot {
class Running;
}
namespace orvane::capture_window {
class CaptureWindows;
}
namespace orvane::capture_edit {
class CanvasRegistry;
}
namespace orvane::capture_shot {
class SceneRequests;
}
namespace orvane::tray {
struct TrayHandles;
}
namespace orvane::shortcuts {
struct GlobalBindings;
struct DrawingBindings;
struct LeaderKeyBindings;
struct LeaderState;
struct GlobalShortcutPlugin;
}  // namespace orvane::shortcuts

namespace orvane::broker {
class BrokerStatusCell;
}
namespace orvane::commands {
struct PortStatus;
struct UpdaterSettings;
}  // namespace orvane::commands
namespace orvane::surface {
class SurfaceHost;
}
namespace orvane::native_surfaces {
class InkSurface;
}
namespace orvane::local_input {
struct LocalInput;
}
namespace orvane::hud {
class HudShell;
class PendingOpen;
class PendingCapture;
class HudWindows;
}  // namespace orvane::hud
namespace orvane::drawings {
class DrawingStore;
class OverlayDocumentRequests;
}  // namespace orvane::drawings
namespace orvane::recording {
class ArmedRecording;
}  // namespace orvane::recording
namespace orvane::camera_ext {
class CameraExtState;
}  // namespace orvane::camera_ext
namespace orvane::camera {
class MicPluginState;
}  // namespace orvane::camera
namespace orvane::mcp {
class WatchRegistry;
class PollRegistry;
}  // namespace orvane::mcp

namespace orvane::commands::shared {

inline constexpr SharedKey<logging::LogWriterGuard> log_writer_guard{"LogWriterGuard"};
inline constexpr SharedKey<logging::LogFilterHandle> log_filter_handle{"LogFilterHandle"};
inline constexpr SharedKey<PortStatus> port_status{"PortStatus"};
// The broker link's status, which the Settings page reads.
inline constexpr SharedKey<broker::BrokerStatusCell> broker_status{"BrokerStatus"};
// The updater's entry of the shell's plugin settings (the feed and its signing key).
inline constexpr SharedKey<UpdaterSettings> updater_settings{"UpdaterSettings"};
inline constexpr SharedKey<hub::Hub> hub{"Hub"};
inline constexpr SharedKey<captures::CaptureStore> capture_store{"CaptureStore"};
inline constexpr SharedKey<scroll_shot::Running> running{"Running"};
inline constexpr SharedKey<capture_window::CaptureWindows> capture_window_state{
    "CaptureWindowState"};
inline constexpr SharedKey<capture_edit::CanvasRegistry> canvas_registry{"CanvasRegistry"};
// The captures' pending requests for the drawings on the overlays.
inline constexpr SharedKey<capture_shot::SceneRequests> overlay_scene_requests{
    "OverlaySceneRequests"};
inline constexpr SharedKey<tray::TrayHandles> tray_handles{"TrayHandles"};
// The program's surface windows: overlays, outlines and the readiness of web surfaces.
inline constexpr SharedKey<surface::SurfaceHost> surface_host{"SurfaceHost"};
inline constexpr SharedKey<shortcuts::GlobalBindings> global_bindings{"GlobalBindings"};
inline constexpr SharedKey<shortcuts::DrawingBindings> drawing_bindings{"DrawingBindings"};
inline constexpr SharedKey<shortcuts::LeaderKeyBindings> leader_key_bindings{"LeaderKeyBindings"};
inline constexpr SharedKey<shortcuts::LeaderState> leader_state{"LeaderState"};
// The global-shortcut service of the shell, which the shortcuts register with.
inline constexpr SharedKey<shortcuts::GlobalShortcutPlugin> global_shortcut_plugin{
    "GlobalShortcutPlugin"};
// Local input: raw input, the mouse tap, the modifier watcher, the try-out grab and the
// clipboard.
inline constexpr SharedKey<local_input::LocalInput> local_input{"LocalInput"};
inline constexpr SharedKey<native_surfaces::InkSurface> ink_surface{"InkSurface"};

// The saved-drawings store, and the pending requests for the overlays' drawing documents.
inline constexpr SharedKey<drawings::DrawingStore> drawing_store{"DrawingStore"};
inline constexpr SharedKey<drawings::OverlayDocumentRequests> overlay_document_requests{
    "OverlayDocumentRequests"};
// The HUD windows' shared state: panel layouts, follow claims, pointer takers.
inline constexpr SharedKey<hud::HudShell> hud_shell{"HudShell"};
// The capture the captures HUD opens once its page is up.
inline constexpr SharedKey<hud::PendingOpen> pending_open{"PendingEditorOpen"};
// The open crop episode of a capture.
inline constexpr SharedKey<hud::PendingCapture> pending_capture{"PendingCapture"};
// The microphone plug-in's status and its probe.
inline constexpr SharedKey<camera::MicPluginState> mic_plugin_state{"MicPluginState"};
// The HUD windows: building, fitting, showing, the cursor poller.
inline constexpr SharedKey<hud::HudWindows> hud_windows{"HudWindows"};
// The agents' watch and poll feeds, which capture sends go out on.
inline constexpr SharedKey<mcp::WatchRegistry> watch_registry{"WatchRegistry"};
inline constexpr SharedKey<mcp::PollRegistry> poll_registry{"PollRegistry"};
// The one armed recording and its countdown.
inline constexpr SharedKey<recording::ArmedRecording> armed_recording{"ArmedRecording"};
// The virtual camera extension's phase.
inline constexpr SharedKey<camera_ext::CameraExtState> camera_ext_state{"CameraExtState"};

}  // namespace orvane::commands::shared
