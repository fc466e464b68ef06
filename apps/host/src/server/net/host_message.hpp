// What the host says to a connected client: one tagged union of 72 kinds, each written as
// one compact JSON object with "type" first and its fields in a fixed order. Optional
// fields are left out when absent unless a field says null; a few bools and lists are
// written only when true or not empty. Floats keep ".0" when whole; NaN and the infinities
// are written as null.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "orvane/json/value.hpp"
#include "server/net/client_message.hpp"

namespace orvane::net {

using Point = std::array<double, 2>;  // [x, y]
using Rect = std::array<double, 4>;   // [x, y, w, h]

// This host's system, as "hostOs" and "platform" name it.
inline constexpr std::string_view kHostPlatform = "linux";

namespace host {

// ---- enumerations (wire texts in value order) ----
enum class AdmissionStatus : std::uint8_t { admitted, pending, rejected };
enum class AuthRefusal : std::uint8_t {
  unknown_client,
  revoked,
  bad_token,
  approval_denied,
  approval_timeout,
  connect_denied,
  protocol_mismatch,
  would_ask
};
enum class PairRefusal : std::uint8_t { invalid_code, expired_code, used_code, rate_limited };
enum class VouchRefusal : std::uint8_t {
  no_account,
  cloud_unreachable,
  not_on_account,
  unusable_key
};
enum class ClientLogLevel : std::uint8_t { off, info, debug };
enum class MediaSourceKind : std::uint8_t { display, window };
enum class AttachTargetKind : std::uint8_t { screen, window, element };
enum class SourceFailure : std::uint8_t {
  permission_denied,
  unsupported,
  unavailable,
  capture_failed,
  codec_unsupported
};
enum class KeyRefusal : std::uint8_t { no_menu_command, no_text_mapping, no_focus };
enum class MouseButton : std::uint8_t { primary, secondary, middle, other };
enum class Actor : std::uint8_t { operator_, client };
enum class VirtualMonitorRefusal : std::uint8_t {
  unsupported,
  disabled,
  invalid_dimensions,
  limit_reached,
  creation_failed
};
enum class QualityPreset : std::uint8_t { adaptive, high, balanced, data_saver };
enum class QualityTier : std::uint8_t { high, balanced, data_saver };
enum class RecordingPhase : std::uint8_t { idle, recording, paused };
enum class LoanRefusal : std::uint8_t { denied, unsupported, limit, failed };

std::string_view wire_name(AdmissionStatus v);
std::string_view wire_name(AuthRefusal v);
std::string_view wire_name(PairRefusal v);
std::string_view wire_name(VouchRefusal v);
std::string_view wire_name(ClientLogLevel v);
std::string_view wire_name(MediaSourceKind v);
std::string_view wire_name(AttachTargetKind v);
std::string_view wire_name(SourceFailure v);
std::string_view wire_name(KeyRefusal v);
std::string_view wire_name(MouseButton v);
std::string_view wire_name(Actor v);
std::string_view wire_name(VirtualMonitorRefusal v);
std::string_view wire_name(QualityPreset v);
std::string_view wire_name(QualityTier v);
std::string_view wire_name(RecordingPhase v);
std::string_view wire_name(LoanRefusal v);

// The modifier names of a host mouse event's flag word, in the order cmd, shift, alt,
// ctrl, fn, caps.
std::vector<std::string> modifier_names(std::uint32_t flags);

// ---- records ----
struct PairGrant {
  std::string client_id, token, host_id, host_name, host_public_key;
};
struct VouchGrant {
  std::string client_id, host_id, host_name, host_public_key;
};
struct SourceOrigin {
  double x = 0, y = 0;
};
struct MediaSource {
  std::string id;
  MediaSourceKind kind = MediaSourceKind::display;
  std::string title;
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> app;
  std::optional<double> content_width, content_height;
  std::optional<SourceOrigin> origin;
};
struct StillImage {
  std::string source_id, data_url;
  std::uint32_t width = 0, height = 0;
};
struct TreeRead {
  std::uint64_t generation = 0, age_ms = 0;
};
struct AttachTarget {
  std::string id;
  AttachTargetKind kind = AttachTargetKind::screen;
  std::optional<std::string> role, label, app;
  Rect frame{};
  bool covered = false;                // written only when true
  std::vector<AttachTarget> children;  // written only when not empty
};
struct AttachPose {
  std::string id;
  Rect frame{};
  std::optional<std::vector<Rect>> clip;
};
struct LayoutShiftEntry {
  std::uint32_t index = 0;
  double a = 0, b = 0;
};
struct MirrorTrack {
  std::string mid, source_id;
};
struct FocusRect {
  double x = 0, y = 0, w = 0, h = 0;
};
struct TextRun {
  Rect rect{};
  bool line = false, vertical = false;
  std::optional<std::string> owner;
  std::optional<Rect> owner_rect;
  std::optional<std::vector<Rect>> lines;
  std::optional<std::uint64_t> line_index;
  std::optional<std::string> text;
};
struct ResourceAccess {
  bool enabled = false;
  bool ask = false;  // written only when true
  std::optional<std::string> unavailable;
  std::optional<std::string> message;  // why it is refused, in words the client may show
  bool operator==(const ResourceAccess&) const = default;
};
struct RecordingRegion {
  double x = 0, y = 0, width = 0, height = 0;
};
struct TerminalSessionInfo {
  std::string tab_id, state;
  std::optional<std::string> command;  // null when absent
  std::uint64_t opened_at = 0;
};
struct TmuxSession {
  std::string name;
  bool attached = false;
  std::uint32_t windows = 0;
};
struct HiddenWindow {
  std::optional<std::string> app;
  std::vector<Rect> parts;
};
struct DeskDisplay {
  std::string id;
  double x = 0, y = 0, width = 0, height = 0;
};
struct PointerPlace {
  std::string source_id;
  double x = 0, y = 0;
};

// ---- the kinds, in tag order ----
struct BlobOffer {
  Offer offer;
};
struct BlobOfferRetract {
  std::string offer_id;
};
struct BlobFetch {
  std::uint32_t fetch_id = 0;
  std::string hash;
  std::uint64_t from = 0, to = 0;
};
struct BlobCredit {
  std::uint32_t fetch_id = 0;
  std::uint64_t bytes = 0;
};
struct BlobFetchEnd {
  std::uint32_t fetch_id = 0;
  FetchEndReason reason = FetchEndReason::Done;
};
struct Welcome {
  std::string host_id, host_name;
  std::uint32_t protocol_version = 3;
};
struct Pong {
  std::string id;
  std::int64_t ts = 0;
};
struct RoamGeometry {
  std::vector<DeskDisplay> displays;
  std::optional<std::string> platform;  // "linux", with a non-empty list
};
struct RoamCrossing {
  std::optional<std::string> source_id, reason;
};  // both null when absent
struct RoamClipboard {
  std::string text;
};
struct RoamPointer {
  bool locked = false;
  std::optional<PointerPlace> at;
};
struct RoamReturning {
  std::string request_id;
  std::vector<DraggedItem> items;
};
struct DeskSeal {
  std::string public_key, signature;
};
struct LoanOpened {
  std::string source_id;
};
struct LoanRefused {
  LoanRefusal reason = LoanRefusal::denied;
};
struct LoanHidden {
  std::string source_id;
  std::vector<HiddenWindow> windows;
};
struct AuthChallenge {
  std::string nonce;
};
struct HostProof {
  std::string host_id, host_name, fingerprint, signature;
  std::uint32_t protocol_version = 3;
};
struct PairResult {
  std::optional<PairGrant> grant;
  std::optional<PairRefusal> reason;
};
struct VouchResult {
  std::optional<VouchGrant> grant;
  std::optional<VouchRefusal> reason;
};
struct AuthResult {
  AdmissionStatus status = AdmissionStatus::admitted;
  std::optional<AuthRefusal> reason;
  std::optional<std::string> name;
};
struct ResumeToken {
  std::string token;
};
struct Resumed {};
struct Sources {
  std::vector<MediaSource> sources;
};
struct Still {
  std::string request_id;
  std::optional<StillImage> image;
};
struct SourcePreview {
  std::string source_id, image;
  std::uint32_t width = 0, height = 0;
  std::optional<std::string> icon;
};
struct AxTree {
  std::string source_id;
  std::optional<Rect> capture_rect;
  std::optional<json::Value> root;  // null when absent
  std::optional<TreeRead> read;
};
struct AxSubtree {
  std::string source_id, node_id;
  std::optional<std::uint64_t> from;
  std::optional<json::Value> root;  // null when absent
};
struct AxMenu {
  std::string source_id, node_id;
  std::optional<json::Value> root;  // null when absent
};
struct KeyRefused {
  std::string source_id;
  KeyRefusal reason = KeyRefusal::no_focus;
};
struct AttachTargets {
  std::string source_id;
  std::optional<Rect> capture_rect;
  std::optional<AttachTarget> root;  // null when absent
  bool ax_ready = false;             // written only when true
};
struct AttachPoses {
  std::string source_id;
  std::vector<AttachPose> poses;
  std::vector<std::string> gone;  // written only when not empty
};
struct LayoutShift {
  std::string source_id;
  std::vector<LayoutShiftEntry> shifts;
};
struct SourceError {
  SourceFailure reason = SourceFailure::unavailable;
  std::optional<std::string> source_id;
  std::optional<std::string> message;  // why, in words the client may show
};
struct WebrtcOffer {
  std::string sdp;
  std::optional<std::uint32_t> epoch;
  std::vector<MirrorTrack> mirrors;  // written only when not empty
};
struct WebrtcIce {
  std::string candidate;
  std::uint32_t sdp_m_line_index = 0;
  std::optional<std::uint32_t> epoch;
};
struct InputState {
  ResourceAccess access;
};
struct InputFocus {
  bool focused = false;
  std::optional<FocusRect> rect;
};
struct PermissionResult {
  PermissionResource resource = PermissionResource::Connect;
  bool allowed = false;
};
struct DrawingState {
  ResourceAccess access;
};
struct CameraState {
  ResourceAccess access;
};
struct MicState {
  ResourceAccess access;
};
struct AudioState {
  ResourceAccess access;
};
struct AxState {
  bool enabled = false;
};
struct VirtualMonitorState {
  bool enabled = false;
  std::optional<std::string> source_id, unavailable;
};
struct VirtualMonitorResult {
  std::optional<std::string> source_id;
  std::optional<VirtualMonitorRefusal> reason;
};
struct TransferState {
  bool enabled = false;
  std::optional<std::string> unavailable;
};
struct DragInHand {
  std::vector<DraggedItem> items;
};
struct LibraryListed {
  std::string consumer;
};
struct TerminalState {
  bool enabled = false;
  bool ask = false;  // always written
  std::optional<std::string> unavailable;
  std::string host_os{kHostPlatform};
};
struct TerminalOpened {
  std::string tab_id;
  std::uint16_t cols = 0, rows = 0;
};
struct TerminalOutput {
  std::string tab_id, data;
  bool replay = false;
};
struct TerminalExit {
  std::string tab_id;
  std::optional<std::int32_t> code;
  std::optional<std::string> error;
};
struct TerminalBusy {
  std::string tab_id, command;
};
struct TerminalSessions {
  std::vector<TerminalSessionInfo> sessions;
};
struct TerminalTmux {
  std::vector<TmuxSession> sessions;
};
struct ShellResult {
  std::string run_id;
  std::optional<std::string> error;
  std::string stdout_text, stderr_text;
  bool stdout_truncated = false, stderr_truncated = false;
  std::optional<std::int32_t> exit_code;
  bool timed_out = false, stopped = false;
  std::optional<std::string> cwd;
  std::uint64_t duration_ms = 0;
};
struct QualityState {
  QualityPreset preset = QualityPreset::adaptive;
  QualityTier effective_tier = QualityTier::high;
  bool adaptive = false;
};
struct RecordingState {
  RecordingPhase status = RecordingPhase::idle;
  bool available = false;
  std::optional<std::string> source_id, started_at;
  std::optional<double> duration_secs;
  std::optional<std::uint64_t> bytes;
  std::optional<double> timelapse;
  std::optional<RecordingRegion> region;
};
struct SavedAreas {
  std::string source_id;
  std::vector<SavedArea> areas;
};
struct KeymapState {
  std::string keychord;
};
struct BrokerToken {
  std::string token;
  std::int64_t exp = 0;
};
struct DrawOps {
  std::string source;
  std::uint64_t epoch = 0, base = 0;
  json::Value ops;
};
struct DrawReadResult {
  std::string read_id;
  std::optional<std::string> text;
};
struct DrawTextRunResult {
  std::string read_id;
  std::optional<TextRun> run;
};
struct DrawProvisional {
  json::Value frame;
};
struct DrawTransform {
  json::Value frame;
};
struct HostPointer {
  std::optional<Point> at;  // null when absent
  std::optional<std::string> cursor;
  std::optional<double> scale;
  std::optional<std::string> kind;
};
struct HostMouse {
  std::string kind;  // "down", "up" or "scroll"
  Point at{};
  std::optional<MouseButton> button;
  std::optional<std::int64_t> clicks;
  std::optional<double> dx, dy;
  std::vector<std::string> mods;
  Actor by = Actor::operator_;
};
struct CursorImage {
  std::string id;
  std::optional<std::string> name;
  Point size_pt{}, hotspot{};
  std::string png;
};
struct NetworkDisallowed {};
struct ClientLogging {
  ClientLogLevel level = ClientLogLevel::off;
};

}  // namespace host

using HostMessage = std::variant<
    host::BlobOffer, host::BlobOfferRetract, host::BlobFetch, host::BlobCredit, host::BlobFetchEnd,
    host::Welcome, host::Pong, host::RoamGeometry, host::RoamCrossing, host::RoamClipboard,
    host::RoamPointer, host::RoamReturning, host::DeskSeal, host::LoanOpened, host::LoanRefused,
    host::LoanHidden, host::AuthChallenge, host::HostProof, host::PairResult, host::VouchResult,
    host::AuthResult, host::ResumeToken, host::Resumed, host::Sources, host::Still,
    host::SourcePreview, host::AxTree, host::AxSubtree, host::AxMenu, host::KeyRefused,
    host::AttachTargets, host::AttachPoses, host::LayoutShift, host::SourceError, host::WebrtcOffer,
    host::WebrtcIce, host::InputState, host::InputFocus, host::PermissionResult, host::DrawingState,
    host::CameraState, host::MicState, host::AudioState, host::AxState, host::VirtualMonitorState,
    host::VirtualMonitorResult, host::TransferState, host::DragInHand, host::LibraryListed,
    host::TerminalState, host::TerminalOpened, host::TerminalOutput, host::TerminalExit,
    host::TerminalBusy, host::TerminalSessions, host::TerminalTmux, host::ShellResult,
    host::QualityState, host::RecordingState, host::SavedAreas, host::KeymapState,
    host::BrokerToken, host::DrawOps, host::DrawReadResult, host::DrawTextRunResult,
    host::DrawProvisional, host::DrawTransform, host::HostPointer, host::HostMouse,
    host::CursorImage, host::NetworkDisallowed, host::ClientLogging>;

// The "type" texts in tag order.
extern const std::array<std::string_view, 72> kHostMessageTags;
static_assert(std::variant_size_v<HostMessage> == 72);

inline std::string_view host_message_tag(const HostMessage& m) {
  return kHostMessageTags[m.index()];
}

// Appends the message's JSON text to `out`.
void append_host_message(std::string& out, const HostMessage& message);
// The message's JSON text, from a buffer of 128 bytes' initial capacity.
std::string write_host_message(const HostMessage& message);

}  // namespace orvane::net
