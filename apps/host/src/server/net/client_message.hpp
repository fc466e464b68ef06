// The messages that a session client sends to this host, one JSON object per message tagged by
// "type" (or an array whose first element is the tag), their records, the one reader that turns
// a message text into a `ClientMessage` and the host's own writer of the same messages.
//
// Decoding accepts or refuses the shape of a message and nothing more: ranges, ids and forms of
// the values are checked by whoever handles the message. A refused text yields an error whose
// text is the JSON reader's own; refusals met while the text itself is read (syntax, nesting,
// trailing characters, the whole-text type, everything about "type") end with
// " at line L column C", refusals of a variant's fields carry no position.
//
// This header pulls in the full JSON value type; include it only where messages are handled.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"
#include "server/net/offered_blob.hpp"

namespace orvane::net {

// ---- nested records ----

// One pointer event's sample. Positions and motions are fractions of the source's width and
// height from its top-left corner, unclamped.
struct PointerSample {
  double x = 0;
  double y = 0;
  double pressure = 0;
  double tilt_x = 0;
  double tilt_y = 0;
  std::string pointer_type;   // "pen" marks a pen
  std::uint16_t buttons = 0;  // bit 1 primary, 2 secondary, 4 middle
  std::optional<double> dx;
  std::optional<double> dy;
  std::optional<std::string> source;
  bool operator==(const PointerSample&) const = default;
};



// A transfer offer: a named set of blobs for one consumer. "meta" is a JSON object kept as
// received; a "preview" that does not read as a Preview is none.
struct Offer {
  std::string id;
  std::string consumer;
  std::string name;
  std::uint64_t size = 0;
  std::vector<OfferedBlob> blobs;
  std::optional<json::Value> meta;
  std::optional<Preview> preview;
  bool operator==(const Offer&) const = default;
};

enum class FetchEndReason : std::uint8_t { Done, Cancelled, Refused, Gone, Error };
inline constexpr std::string_view kFetchEndReasonTags[] = {"done", "cancelled", "refused", "gone",
                                                           "error"};

// The severity under which a client logged one of its lines.
enum class LogLineLevel : std::uint8_t { Debug, Info, Warn, Error };
inline constexpr std::string_view kLogLineLevelTags[] = {"debug", "info", "warn", "error"};

struct ClientLogLine {
  LogLineLevel level = LogLineLevel::Debug;
  std::int64_t ts = 0;  // ms since 1970
  std::string line;
  bool operator==(const ClientLogLine&) const = default;
};

// The resources a client may be granted.
enum class PermissionResource : std::uint8_t {
  Connect,
  Input,
  Roam,
  Terminal,
  Drawing,
  CameraMicrophone,
  Audio,
  VirtualMonitor,
  Record
};
inline constexpr std::string_view kPermissionResourceTags[] = {
    "connect", "input",           "roam",  "terminal", "drawing", "camera-microphone",
    "audio",   "virtual-monitor", "record"};

// One item of a drag.
struct DraggedItem {
  std::string name;
  std::uint64_t size = 0;
  std::string type;
  bool operator==(const DraggedItem&) const = default;
};
// What a host requires of the items of one drag, checked in list order, the first failure
// naming the reason: "nothing dragged", "too many items" (above 4096), then item by item
// "bad name" (fails the offer path check), "duplicate name", "bad type" (1 to 128 bytes)
// and "bad size" (the running total reaches 2^53). None when they pass.
std::optional<std::string> validate_drag_items(const std::vector<DraggedItem>& items);

// A screen that a peer lends to this host.
struct LoanScreen {
  double width = 0;
  double height = 0;
  double scale = 0;
  double refresh_hz = 0;
  std::optional<std::string> name;
  bool operator==(const LoanScreen&) const = default;
};

// Where a lent screen is placed beside this host's screens.
enum class Side : std::uint8_t { Left, Right, Top, Bottom };
inline constexpr std::string_view kSideTags[] = {"left", "right", "top", "bottom"};

// How the lending computer shows the lent display's picture.
enum class PictureTier : std::uint8_t { Hidden, Pip, Full };
inline constexpr std::string_view kPictureTierTags[] = {"hidden", "pip", "full"};

enum class AxAction : std::uint8_t {
  Press,
  ShowMenu,
  Increment,
  Decrement,
  Confirm,
  Focus,
  SetValue,
  Pick,
  DoubleClick,
  Perform
};
inline constexpr std::string_view kAxActionTags[] = {
    "press", "showMenu", "increment", "decrement",   "confirm",
    "focus", "setValue", "pick",      "doubleClick", "perform"};

// A rectangle of a source, in fractions of its width and height.
struct CaptureRegion {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const CaptureRegion&) const = default;
};

// A named, coloured area of a source.
struct SavedArea {
  std::string id;
  std::string name;
  std::string color;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const SavedArea&) const = default;
};

// Readers of the nested records and enumerations, for other message sets that carry them.
Status read_json(json::Reader& r, PointerSample& out);
Status read_json(json::Reader& r, OfferedBlob& out);
Status read_json(json::Reader& r, Preview& out);
Status read_json(json::Reader& r, Offer& out);
Status read_json(json::Reader& r, ClientLogLine& out);
Status read_json(json::Reader& r, DraggedItem& out);
Status read_json(json::Reader& r, LoanScreen& out);
Status read_json(json::Reader& r, CaptureRegion& out);
Status read_json(json::Reader& r, SavedArea& out);
Status read_json(json::Reader& r, FetchEndReason& out);
Status read_json(json::Reader& r, LogLineLevel& out);
Status read_json(json::Reader& r, PermissionResource& out);
Status read_json(json::Reader& r, Side& out);
Status read_json(json::Reader& r, PictureTier& out);
Status read_json(json::Reader& r, AxAction& out);

// ---- the message set ----

// One client message. `value` holds one record per tag; its index is the tag's place in
// kClientMessageTags.
struct ClientMessage {
  // Transfer and library.
  struct BlobOffer {
    Offer offer;
    bool operator==(const BlobOffer&) const = default;
  };
  struct BlobOfferRetract {
    std::string offer_id;
    bool operator==(const BlobOfferRetract&) const = default;
  };
  struct BlobFetch {
    std::uint32_t fetch_id = 0;
    std::string hash;
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    bool operator==(const BlobFetch&) const = default;
  };
  struct BlobCredit {
    std::uint32_t fetch_id = 0;
    std::uint64_t bytes = 0;
    bool operator==(const BlobCredit&) const = default;
  };
  struct BlobFetchEnd {
    std::uint32_t fetch_id = 0;
    FetchEndReason reason = FetchEndReason::Done;
    bool operator==(const BlobFetchEnd&) const = default;
  };
  struct LibraryWant {
    std::string consumer;
    bool operator==(const LibraryWant&) const = default;
  };

  // Admission and housekeeping.
  struct ClientLog {
    std::vector<ClientLogLine> lines;
    bool operator==(const ClientLog&) const = default;
  };
  struct Ping {
    std::string id;
    std::int64_t ts = 0;
    bool operator==(const Ping&) const = default;
  };
  struct Auth {
    std::string client_id;
    std::string token;
    std::uint32_t protocol_version = 0;
    bool operator==(const Auth&) const = default;
  };
  struct AuthChallenge {
    bool operator==(const AuthChallenge&) const = default;
  };
  struct AuthSigned {
    std::string client_id;
    std::string signature;
    std::uint32_t protocol_version = 0;
    bool quiet = false;
    bool operator==(const AuthSigned&) const = default;
  };
  struct VerifyHost {
    std::string nonce;
    bool operator==(const VerifyHost&) const = default;
  };
  struct PairRequest {
    std::string code;
    std::string name;
    bool operator==(const PairRequest&) const = default;
  };
  struct VouchRequest {
    std::string public_key;
    bool operator==(const VouchRequest&) const = default;
  };

  // Roaming and the sealed lane.
  struct RoamEnter {
    std::string source_id;
    bool operator==(const RoamEnter&) const = default;
  };
  struct RoamLeave {
    bool operator==(const RoamLeave&) const = default;
  };
  struct RoamReturn {
    std::string request_id;
    bool operator==(const RoamReturn&) const = default;
  };
  struct RoamKey {
    std::string key;
    bool down = false;
    bool operator==(const RoamKey&) const = default;
  };
  struct RoamClipboard {
    std::string text;
    bool operator==(const RoamClipboard&) const = default;
  };
  struct RoamDrag {
    std::string offer_id;
    std::vector<DraggedItem> items;
    bool operator==(const RoamDrag&) const = default;
  };
  struct DeskSeal {
    std::string public_key;
    std::string signature;
    bool operator==(const DeskSeal&) const = default;
  };

  // Screen loans.
  struct LoanOpen {
    LoanScreen screen;
    Side side = Side::Left;
    bool operator==(const LoanOpen&) const = default;
  };
  struct LoanClose {
    std::string source_id;
    bool operator==(const LoanClose&) const = default;
  };
  struct LoanPicture {
    std::string source_id;
    PictureTier tier = PictureTier::Hidden;
    bool operator==(const LoanPicture&) const = default;
  };

  // Sources, views and WebRTC.
  struct ListSources {
    bool operator==(const ListSources&) const = default;
  };
  struct RequestSourcePreviews {
    bool operator==(const RequestSourcePreviews&) const = default;
  };
  struct SelectSource {
    std::optional<std::string> source_id;
    std::optional<std::vector<std::string>> video_decoders;
    bool picture = true;
    bool operator==(const SelectSource&) const = default;
  };
  struct ShowSources {
    std::vector<std::string> source_ids;
    std::optional<std::vector<std::string>> video_decoders;
    bool picture = true;
    bool operator==(const ShowSources&) const = default;
  };

  // Accessibility and attach.
  struct RequestAxTree {
    std::string source_id;
    bool operator==(const RequestAxTree&) const = default;
  };
  struct RequestAxSubtree {
    std::string source_id;
    std::string node_id;
    std::optional<std::uint64_t> from;
    bool operator==(const RequestAxSubtree&) const = default;
  };
  struct RequestAxAction {
    std::string source_id;
    std::string node_id;
    AxAction action = AxAction::Press;
    std::optional<std::string> value;
    std::optional<std::string> expect;
    bool operator==(const RequestAxAction&) const = default;
  };
  struct RequestAxMenu {
    std::string source_id;
    std::string node_id;
    bool operator==(const RequestAxMenu&) const = default;
  };
  struct CloseAxMenu {
    std::string source_id;
    std::string node_id;
    bool operator==(const CloseAxMenu&) const = default;
  };
  struct RequestAttachTargets {
    std::string source_id;
    bool operator==(const RequestAttachTargets&) const = default;
  };
  struct AttachBindings {
    std::string source_id;
    std::vector<std::string> ids;
    bool operator==(const AttachBindings&) const = default;
  };

  struct CreateVirtualMonitor {
    double width = 0;
    double height = 0;
    double device_pixel_ratio = 0;
    bool operator==(const CreateVirtualMonitor&) const = default;
  };
  struct Viewport {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const Viewport&) const = default;
  };
  struct WebrtcAnswer {
    std::string sdp;
    std::optional<std::uint32_t> epoch;
    bool operator==(const WebrtcAnswer&) const = default;
  };
  struct WebrtcIce {
    std::string candidate;
    std::uint32_t sdp_m_line_index = 0;
    std::optional<std::uint32_t> epoch;
    bool operator==(const WebrtcIce&) const = default;
  };

  // Pointer samples.
  struct PointerDown {
    PointerSample sample;
    bool operator==(const PointerDown&) const = default;
  };
  struct PointerMove {
    PointerSample sample;
    bool operator==(const PointerMove&) const = default;
  };
  struct PointerUp {
    PointerSample sample;
    bool operator==(const PointerUp&) const = default;
  };

  // Drags leaving this host.
  struct DragOut {
    std::optional<std::string> source;
    bool operator==(const DragOut&) const = default;
  };
  struct DragTake {
    std::optional<std::string> source;
    bool operator==(const DragTake&) const = default;
  };
  struct DragLetGo {
    std::optional<std::string> source;
    bool operator==(const DragLetGo&) const = default;
  };

  // Keyboard, text, scroll and zoom.
  struct Scroll {
    double cx = 0;
    double cy = 0;
    double dx = 0;
    double dy = 0;
    std::optional<std::string> node_id;
    std::optional<std::string> source;
    bool operator==(const Scroll&) const = default;
  };
  struct Zoom {
    double cx = 0;
    double cy = 0;
    double delta = 0;
    std::optional<std::string> source;
    bool operator==(const Zoom&) const = default;
  };
  struct Key {
    std::string key;
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool meta = false;
    std::optional<std::string> source;
    bool operator==(const Key&) const = default;
  };
  struct Text {
    std::string text;
    std::optional<std::string> source;
    bool operator==(const Text&) const = default;
  };

  // Drawing. "ops" and "frame" are kept as received.
  struct DrawOps {
    json::Value ops;
    std::optional<std::string> source;
    bool operator==(const DrawOps&) const = default;
  };
  struct DrawSync {
    std::string source;
    std::optional<std::uint64_t> epoch;
    std::uint64_t have = 0;
    bool operator==(const DrawSync&) const = default;
  };
  struct DrawRead {
    std::string read_id;
    std::string png;
    bool operator==(const DrawRead&) const = default;
  };
  struct DrawTextRun {
    std::string read_id;
    std::array<double, 2> from{};
    std::array<double, 2> to{};
    std::optional<std::string> source;
    bool operator==(const DrawTextRun&) const = default;
  };
  struct DrawProvisional {
    json::Value frame;
    std::optional<std::string> source;
    bool operator==(const DrawProvisional&) const = default;
  };
  struct DrawTransform {
    json::Value frame;
    std::optional<std::string> source;
    bool operator==(const DrawTransform&) const = default;
  };
  struct DrawCursor {
    std::optional<std::string> source;
    double x = 0;
    double y = 0;
    std::optional<std::string> kind;
    bool down = false;
    std::optional<std::string> color;
    std::optional<double> pressure;
    bool operator==(const DrawCursor&) const = default;
  };

  // Capture and recording.
  struct RequestStill {
    std::string request_id;
    std::optional<std::string> source;
    bool operator==(const RequestStill&) const = default;
  };
  struct Capture {
    std::optional<CaptureRegion> region;
    std::optional<std::string> source;
    bool operator==(const Capture&) const = default;
  };
  struct RecordingStart {
    std::string source_id;
    std::optional<CaptureRegion> region;
    bool operator==(const RecordingStart&) const = default;
  };
  struct RecordingPause {
    bool operator==(const RecordingPause&) const = default;
  };
  struct RecordingResume {
    bool operator==(const RecordingResume&) const = default;
  };
  struct RecordingStop {
    bool operator==(const RecordingStop&) const = default;
  };
  struct RecordingTimelapse {
    std::optional<double> speed;
    bool operator==(const RecordingTimelapse&) const = default;
  };
  struct SetSavedAreas {
    std::string source_id;
    std::vector<SavedArea> areas;
    bool operator==(const SetSavedAreas&) const = default;
  };
  struct RecordingZoom {
    std::string area_id;
    CaptureRegion region;
    double at_secs = 0;
    bool operator==(const RecordingZoom&) const = default;
  };

  // Media switches.
  struct BringToFront {
    std::string source_id;
    bool operator==(const BringToFront&) const = default;
  };
  struct CameraActive {
    bool on = false;
    bool operator==(const CameraActive&) const = default;
  };
  struct MicActive {
    bool on = false;
    bool operator==(const MicActive&) const = default;
  };
  struct RequestAudio {
    bool enabled = false;
    bool operator==(const RequestAudio&) const = default;
  };
  struct RequestPermission {
    PermissionResource resource = PermissionResource::Connect;
    bool operator==(const RequestPermission&) const = default;
  };

  // Terminals and one-shot commands.
  struct TerminalOpen {
    std::string tab_id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalOpen&) const = default;
  };
  struct TerminalData {
    std::string tab_id;
    std::string data;  // base64
    bool operator==(const TerminalData&) const = default;
  };
  struct TerminalResize {
    std::string tab_id;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalResize&) const = default;
  };
  struct TerminalClose {
    std::string tab_id;
    bool force = false;
    bool operator==(const TerminalClose&) const = default;
  };
  struct TerminalDetach {
    std::string tab_id;
    bool operator==(const TerminalDetach&) const = default;
  };
  struct TerminalAttach {
    std::string tab_id;
    std::string session;
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const TerminalAttach&) const = default;
  };
  struct TerminalHello {
    bool operator==(const TerminalHello&) const = default;
  };
  struct ShellRun {
    std::string run_id;
    std::string command;
    std::optional<std::string> cwd;
    std::optional<std::uint64_t> timeout_ms;
    bool operator==(const ShellRun&) const = default;
  };

  // In tag order.
  using Variant = std::variant<
      BlobOffer, BlobOfferRetract, BlobFetch, BlobCredit, BlobFetchEnd, LibraryWant, ClientLog,
      Ping, Auth, AuthChallenge, AuthSigned, VerifyHost, PairRequest, VouchRequest, RoamEnter,
      RoamLeave, RoamReturn, RoamKey, RoamClipboard, RoamDrag, DeskSeal, LoanOpen, LoanClose,
      LoanPicture, ListSources, RequestSourcePreviews, SelectSource, ShowSources, RequestAxTree,
      RequestAxSubtree, RequestAxAction, RequestAxMenu, CloseAxMenu, RequestAttachTargets,
      AttachBindings, CreateVirtualMonitor, Viewport, WebrtcAnswer, WebrtcIce, PointerDown,
      PointerMove, PointerUp, DragOut, DragTake, DragLetGo, Scroll, Zoom, Key, Text, DrawOps,
      DrawSync, DrawRead, DrawTextRun, DrawProvisional, DrawTransform, DrawCursor, RequestStill,
      Capture, RecordingStart, RecordingPause, RecordingResume, RecordingStop, RecordingTimelapse,
      SetSavedAreas, RecordingZoom, BringToFront, CameraActive, MicActive, RequestAudio,
      RequestPermission, TerminalOpen, TerminalData, TerminalResize, TerminalClose, TerminalDetach,
      TerminalAttach, TerminalHello, ShellRun>;

  Variant value;

  // The message's tag, as "type" names it.
  std::string_view tag() const;
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ClientMessage&) const = default;
};

// The 78 tags in their fixed order: kClientMessageTags[i] names variant index i.
extern const std::array<std::string_view, 78> kClientMessageTags;
static_assert(std::variant_size_v<ClientMessage::Variant> == 78);

// Decodes one complete message text. The error's text ends with " at line L column C" where
// the refusal carries a position; `fault`, when given, receives the parts of the refusal.
Result<ClientMessage> decode_client_message(std::string_view text, json::Fault* fault = nullptr);

// Reads a message from any JSON source (text, Value or Content) under the same rules.
Status read_json(json::Reader& r, ClientMessage& out);

// Writes one message as one compact JSON object: "type" first, then the variant's fields in
// their order, optional fields that are none written as null or left out as each message's
// format has it. Every decoded message is written so that it decodes back to the same value.
std::string write_client_message(const ClientMessage& message);

}  // namespace orvane::net
