#include "server/net/host_message.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

namespace orvane::net {

const std::array<std::string_view, 72> kHostMessageTags = {
    "blob-offer",
    "blob-offer-retract",
    "blob-fetch",
    "blob-credit",
    "blob-fetch-end",
    "welcome",
    "pong",
    "roam-geometry",
    "roam-crossing",
    "roam-clipboard",
    "roam-pointer",
    "roam-returning",
    "desk-seal",
    "loan-opened",
    "loan-refused",
    "loan-hidden",
    "auth-challenge",
    "host-proof",
    "pair-result",
    "vouch-result",
    "auth-result",
    "resume-token",
    "resumed",
    "sources",
    "still",
    "source-preview",
    "ax-tree",
    "ax-subtree",
    "ax-menu",
    "key-refused",
    "attach-targets",
    "attach-poses",
    "layout-shift",
    "source-error",
    "webrtc-offer",
    "webrtc-ice",
    "input-state",
    "input-focus",
    "permission-result",
    "drawing-state",
    "camera-state",
    "mic-state",
    "audio-state",
    "ax-state",
    "virtual-monitor-state",
    "virtual-monitor-result",
    "transfer-state",
    "drag-in-hand",
    "library-listed",
    "terminal-state",
    "terminal-opened",
    "terminal-output",
    "terminal-exit",
    "terminal-busy",
    "terminal-sessions",
    "terminal-tmux",
    "shell-result",
    "quality-state",
    "recording-state",
    "saved-areas",
    "keymap-state",
    "broker-token",
    "draw-ops",
    "draw-read-result",
    "draw-text-run-result",
    "draw-provisional",
    "draw-transform",
    "host-pointer",
    "host-mouse",
    "cursor-image",
    "network-disallowed",
    "client-logging",
};

namespace host {

namespace {

template <std::size_t N>
std::string_view pick(const std::string_view (&names)[N], std::uint8_t v) {
  return v < N ? names[v] : std::string_view();
}

}  // namespace

std::string_view wire_name(AdmissionStatus v) {
  static constexpr std::string_view k[] = {"admitted", "pending", "rejected"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(AuthRefusal v) {
  static constexpr std::string_view k[] = {
      "unknown-client",   "revoked",        "bad-token",         "approval-denied",
      "approval-timeout", "connect-denied", "protocol-mismatch", "would-ask"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(PairRefusal v) {
  static constexpr std::string_view k[] = {"invalid-code", "expired-code", "used-code",
                                           "rate-limited"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(VouchRefusal v) {
  static constexpr std::string_view k[] = {"no-account", "cloud-unreachable", "not-on-account",
                                           "unusable-key"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(ClientLogLevel v) {
  static constexpr std::string_view k[] = {"off", "info", "debug"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(MediaSourceKind v) {
  static constexpr std::string_view k[] = {"display", "window"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(AttachTargetKind v) {
  static constexpr std::string_view k[] = {"screen", "window", "element"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(SourceFailure v) {
  static constexpr std::string_view k[] = {"permission-denied", "unsupported", "unavailable",
                                           "capture-failed", "codec-unsupported"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(KeyRefusal v) {
  static constexpr std::string_view k[] = {"no-menu-command", "no-text-mapping", "no-focus"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(MouseButton v) {
  static constexpr std::string_view k[] = {"primary", "secondary", "middle", "other"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(Actor v) {
  static constexpr std::string_view k[] = {"operator", "client"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(VirtualMonitorRefusal v) {
  static constexpr std::string_view k[] = {"unsupported", "disabled", "invalid-dimensions",
                                           "limit-reached", "creation-failed"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(QualityPreset v) {
  static constexpr std::string_view k[] = {"adaptive", "high", "balanced", "dataSaver"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(QualityTier v) {
  static constexpr std::string_view k[] = {"high", "balanced", "dataSaver"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(RecordingPhase v) {
  static constexpr std::string_view k[] = {"idle", "recording", "paused"};
  return pick(k, static_cast<std::uint8_t>(v));
}
std::string_view wire_name(LoanRefusal v) {
  static constexpr std::string_view k[] = {"denied", "unsupported", "limit", "failed"};
  return pick(k, static_cast<std::uint8_t>(v));
}

std::vector<std::string> modifier_names(std::uint32_t flags) {
  static constexpr std::pair<std::string_view, std::uint32_t> kBits[] = {
      {"cmd", 0x100000}, {"shift", 0x20000}, {"alt", 0x80000},
      {"ctrl", 0x40000}, {"fn", 0x800000},   {"caps", 0x10000}};
  std::vector<std::string> names;
  for (const auto& [name, bit] : kBits) {
    if ((flags & bit) != 0) names.emplace_back(name);
  }
  return names;
}

}  // namespace host

namespace {

using namespace host;

// ---- values ----
void put(std::string& out, const std::string& s) {
  json::append_quoted(out, s);
}
void put(std::string& out, bool b) {
  out += b ? "true" : "false";
}
void put(std::string& out, std::uint64_t v) {
  out += std::to_string(v);
}
void put(std::string& out, std::uint32_t v) {
  out += std::to_string(v);
}
void put(std::string& out, std::uint16_t v) {
  out += std::to_string(v);
}
void put(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}
void put(std::string& out, std::int32_t v) {
  out += std::to_string(v);
}
void put(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  out += json::format_float(v);
}
void put(std::string& out, const json::Value& v) {
  json::append_json(out, v);
}
template <std::size_t N>
void put(std::string& out, const std::array<double, N>& a) {
  out += '[';
  for (std::size_t i = 0; i < N; ++i) {
    if (i) out += ',';
    put(out, a[i]);
  }
  out += ']';
}
template <class E>
requires std::is_enum_v<E>
void put(std::string& out, E e) {
  json::append_quoted(out, wire_name(e));
}
void put(std::string& out, PermissionResource r) {
  json::append_quoted(out, kPermissionResourceTags[static_cast<std::size_t>(r)]);
}
void put(std::string& out, FetchEndReason r) {
  json::append_quoted(out, kFetchEndReasonTags[static_cast<std::size_t>(r)]);
}

// Records (declared first: they nest).
void put(std::string& out, const PairGrant& v);
void put(std::string& out, const VouchGrant& v);
void put(std::string& out, const SourceOrigin& v);
void put(std::string& out, const MediaSource& v);
void put(std::string& out, const StillImage& v);
void put(std::string& out, const TreeRead& v);
void put(std::string& out, const AttachTarget& v);
void put(std::string& out, const AttachPose& v);
void put(std::string& out, const LayoutShiftEntry& v);
void put(std::string& out, const MirrorTrack& v);
void put(std::string& out, const FocusRect& v);
void put(std::string& out, const TextRun& v);
void put(std::string& out, const RecordingRegion& v);
void put(std::string& out, const SavedArea& v);
void put(std::string& out, const TerminalSessionInfo& v);
void put(std::string& out, const TmuxSession& v);
void put(std::string& out, const HiddenWindow& v);
void put(std::string& out, const DeskDisplay& v);
void put(std::string& out, const PointerPlace& v);
void put(std::string& out, const DraggedItem& v);
void put(std::string& out, const OfferedBlob& v);
void put(std::string& out, const Preview& v);
void put(std::string& out, const Offer& v);

template <class T>
void put(std::string& out, const std::vector<T>& list) {
  out += '[';
  bool first = true;
  for (const auto& item : list) {
    if (!first) out += ',';
    first = false;
    put(out, item);
  }
  out += ']';
}

// The fields of a message after its "type", each with its leading comma, and the three
// rules for optional ones.
class Fields {
 public:
  explicit Fields(std::string& out) : out_(out) {}
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  template <class T>
  Fields& field(std::string_view key, const T& value) {
    this->key(key);
    put(out_, value);
    return *this;
  }
  // Left out when absent.
  template <class T>
  Fields& opt(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
    return *this;
  }
  // Written as null when absent.
  template <class T>
  Fields& nullable(std::string_view key, const std::optional<T>& value) {
    if (value) return field(key, *value);
    this->key(key);
    out_ += "null";
    return *this;
  }
  // Written only when true.
  Fields& flag(std::string_view key, bool value) {
    if (value) field(key, value);
    return *this;
  }
  // Written only when not empty.
  template <class T>
  Fields& nonempty(std::string_view key, const std::vector<T>& value) {
    if (!value.empty()) field(key, value);
    return *this;
  }
  Fields& access(const ResourceAccess& a) {
    field("enabled", a.enabled)
        .flag("ask", a.ask)
        .opt("unavailable", a.unavailable)
        .opt("message", a.message);
    return *this;
  }

 private:
  void key(std::string_view k) {
    out_ += ',';
    json::append_quoted(out_, k);
    out_ += ':';
  }
  std::string& out_;
};

// A nested record: the same rules without the leading "type".
class Record {
 public:
  explicit Record(std::string& out) : out_(out) { out_ += '{'; }
  ~Record() { out_ += '}'; }
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  template <class T>
  Record& field(std::string_view key, const T& value) {
    this->key(key);
    put(out_, value);
    return *this;
  }
  template <class T>
  Record& opt(std::string_view key, const std::optional<T>& value) {
    if (value) field(key, *value);
    return *this;
  }
  template <class T>
  Record& nullable(std::string_view key, const std::optional<T>& value) {
    if (value) return field(key, *value);
    this->key(key);
    out_ += "null";
    return *this;
  }
  Record& flag(std::string_view key, bool value) {
    if (value) field(key, value);
    return *this;
  }
  template <class T>
  Record& nonempty(std::string_view key, const std::vector<T>& value) {
    if (!value.empty()) field(key, value);
    return *this;
  }

 private:
  void key(std::string_view k) {
    if (!first_) out_ += ',';
    first_ = false;
    json::append_quoted(out_, k);
    out_ += ':';
  }
  std::string& out_;
  bool first_ = true;
};

void put(std::string& out, const PairGrant& v) {
  Record(out)
      .field("clientId", v.client_id)
      .field("token", v.token)
      .field("hostId", v.host_id)
      .field("hostName", v.host_name)
      .field("hostPublicKey", v.host_public_key);
}
void put(std::string& out, const VouchGrant& v) {
  Record(out)
      .field("clientId", v.client_id)
      .field("hostId", v.host_id)
      .field("hostName", v.host_name)
      .field("hostPublicKey", v.host_public_key);
}
void put(std::string& out, const SourceOrigin& v) {
  Record(out).field("x", v.x).field("y", v.y);
}
void put(std::string& out, const MediaSource& v) {
  Record(out)
      .field("id", v.id)
      .field("kind", v.kind)
      .field("title", v.title)
      .field("width", v.width)
      .field("height", v.height)
      .opt("app", v.app)
      .opt("contentWidth", v.content_width)
      .opt("contentHeight", v.content_height)
      .opt("origin", v.origin);
}
void put(std::string& out, const StillImage& v) {
  Record(out)
      .field("sourceId", v.source_id)
      .field("dataUrl", v.data_url)
      .field("width", v.width)
      .field("height", v.height);
}
void put(std::string& out, const TreeRead& v) {
  Record(out).field("generation", v.generation).field("ageMs", v.age_ms);
}
void put(std::string& out, const AttachTarget& v) {
  Record(out)
      .field("id", v.id)
      .field("kind", v.kind)
      .opt("role", v.role)
      .opt("label", v.label)
      .opt("app", v.app)
      .field("frame", v.frame)
      .flag("covered", v.covered)
      .nonempty("children", v.children);
}
void put(std::string& out, const AttachPose& v) {
  Record(out).field("id", v.id).field("frame", v.frame).opt("clip", v.clip);
}
void put(std::string& out, const LayoutShiftEntry& v) {
  out += '[';
  put(out, v.index);
  out += ',';
  put(out, v.a);
  out += ',';
  put(out, v.b);
  out += ']';
}
void put(std::string& out, const MirrorTrack& v) {
  Record(out).field("mid", v.mid).field("sourceId", v.source_id);
}
void put(std::string& out, const FocusRect& v) {
  Record(out).field("x", v.x).field("y", v.y).field("w", v.w).field("h", v.h);
}
void put(std::string& out, const TextRun& v) {
  Record(out)
      .field("rect", v.rect)
      .field("line", v.line)
      .field("vertical", v.vertical)
      .opt("owner", v.owner)
      .opt("ownerRect", v.owner_rect)
      .opt("lines", v.lines)
      .opt("lineIndex", v.line_index)
      .opt("text", v.text);
}
void put(std::string& out, const RecordingRegion& v) {
  Record(out).field("x", v.x).field("y", v.y).field("width", v.width).field("height", v.height);
}
void put(std::string& out, const SavedArea& v) {
  Record(out)
      .field("id", v.id)
      .field("name", v.name)
      .field("color", v.color)
      .field("x", v.x)
      .field("y", v.y)
      .field("width", v.width)
      .field("height", v.height);
}
void put(std::string& out, const TerminalSessionInfo& v) {
  Record(out)
      .field("tabId", v.tab_id)
      .field("state", v.state)
      .nullable("command", v.command)
      .field("openedAt", v.opened_at);
}
void put(std::string& out, const TmuxSession& v) {
  Record(out).field("name", v.name).field("attached", v.attached).field("windows", v.windows);
}
void put(std::string& out, const HiddenWindow& v) {
  Record(out).opt("app", v.app).field("parts", v.parts);
}
void put(std::string& out, const DeskDisplay& v) {
  Record(out)
      .field("id", v.id)
      .field("x", v.x)
      .field("y", v.y)
      .field("width", v.width)
      .field("height", v.height);
}
void put(std::string& out, const PointerPlace& v) {
  Record(out).field("sourceId", v.source_id).field("x", v.x).field("y", v.y);
}
void put(std::string& out, const DraggedItem& v) {
  Record(out).field("name", v.name).field("size", v.size).field("type", v.type);
}
void put(std::string& out, const OfferedBlob& v) {
  Record(out)
      .field("hash", v.hash)
      .field("size", v.size)
      .field("path", v.path)
      .field("type", v.type);
}
void put(std::string& out, const Preview& v) {
  Record(out)
      .field("hash", v.hash)
      .field("size", v.size)
      .field("type", v.type)
      .field("w", v.w)
      .field("h", v.h);
}
void put(std::string& out, const Offer& v) {
  Record(out)
      .field("id", v.id)
      .field("consumer", v.consumer)
      .field("name", v.name)
      .field("size", v.size)
      .field("blobs", v.blobs)
      .opt("meta", v.meta)
      .opt("preview", v.preview);
}

// ---- the kinds' fields ----
void fields(Fields& f, const BlobOffer& m) {
  f.field("offer", m.offer);
}
void fields(Fields& f, const BlobOfferRetract& m) {
  f.field("offerId", m.offer_id);
}
void fields(Fields& f, const BlobFetch& m) {
  f.field("fetchId", m.fetch_id).field("hash", m.hash).field("from", m.from).field("to", m.to);
}
void fields(Fields& f, const BlobCredit& m) {
  f.field("fetchId", m.fetch_id).field("bytes", m.bytes);
}
void fields(Fields& f, const BlobFetchEnd& m) {
  f.field("fetchId", m.fetch_id).field("reason", m.reason);
}
void fields(Fields& f, const Welcome& m) {
  f.field("hostId", m.host_id)
      .field("hostName", m.host_name)
      .field("protocolVersion", m.protocol_version);
}
void fields(Fields& f, const Pong& m) {
  f.field("id", m.id).field("ts", m.ts);
}
void fields(Fields& f, const RoamGeometry& m) {
  f.field("displays", m.displays).opt("platform", m.platform);
}
void fields(Fields& f, const RoamCrossing& m) {
  f.nullable("sourceId", m.source_id).nullable("reason", m.reason);
}
void fields(Fields& f, const RoamClipboard& m) {
  f.field("text", m.text);
}
void fields(Fields& f, const RoamPointer& m) {
  f.field("locked", m.locked).opt("at", m.at);
}
void fields(Fields& f, const RoamReturning& m) {
  f.field("requestId", m.request_id).field("items", m.items);
}
void fields(Fields& f, const DeskSeal& m) {
  f.field("publicKey", m.public_key).field("signature", m.signature);
}
void fields(Fields& f, const LoanOpened& m) {
  f.field("sourceId", m.source_id);
}
void fields(Fields& f, const LoanRefused& m) {
  f.field("reason", m.reason);
}
void fields(Fields& f, const LoanHidden& m) {
  f.field("sourceId", m.source_id).field("windows", m.windows);
}
void fields(Fields& f, const AuthChallenge& m) {
  f.field("nonce", m.nonce);
}
void fields(Fields& f, const HostProof& m) {
  f.field("hostId", m.host_id)
      .field("hostName", m.host_name)
      .field("fingerprint", m.fingerprint)
      .field("signature", m.signature)
      .field("protocolVersion", m.protocol_version);
}
void fields(Fields& f, const PairResult& m) {
  f.opt("grant", m.grant).opt("reason", m.reason);
}
void fields(Fields& f, const VouchResult& m) {
  f.opt("grant", m.grant).opt("reason", m.reason);
}
void fields(Fields& f, const AuthResult& m) {
  f.field("status", m.status).opt("reason", m.reason).opt("name", m.name);
}
void fields(Fields& f, const ResumeToken& m) {
  f.field("token", m.token);
}
void fields(Fields&, const Resumed&) {}
void fields(Fields& f, const Sources& m) {
  f.field("sources", m.sources);
}
void fields(Fields& f, const Still& m) {
  f.field("requestId", m.request_id).opt("image", m.image);
}
void fields(Fields& f, const SourcePreview& m) {
  f.field("sourceId", m.source_id)
      .field("image", m.image)
      .field("width", m.width)
      .field("height", m.height)
      .opt("icon", m.icon);
}
void fields(Fields& f, const AxTree& m) {
  f.field("sourceId", m.source_id)
      .opt("captureRect", m.capture_rect)
      .nullable("root", m.root)
      .opt("read", m.read);
}
void fields(Fields& f, const AxSubtree& m) {
  f.field("sourceId", m.source_id)
      .field("nodeId", m.node_id)
      .opt("from", m.from)
      .nullable("root", m.root);
}
void fields(Fields& f, const AxMenu& m) {
  f.field("sourceId", m.source_id).field("nodeId", m.node_id).nullable("root", m.root);
}
void fields(Fields& f, const KeyRefused& m) {
  f.field("sourceId", m.source_id).field("reason", m.reason);
}
void fields(Fields& f, const AttachTargets& m) {
  f.field("sourceId", m.source_id)
      .opt("captureRect", m.capture_rect)
      .nullable("root", m.root)
      .flag("axReady", m.ax_ready);
}
void fields(Fields& f, const AttachPoses& m) {
  f.field("sourceId", m.source_id).field("poses", m.poses).nonempty("gone", m.gone);
}
void fields(Fields& f, const LayoutShift& m) {
  f.field("sourceId", m.source_id).field("shifts", m.shifts);
}
void fields(Fields& f, const SourceError& m) {
  f.field("reason", m.reason).opt("sourceId", m.source_id).opt("message", m.message);
}
void fields(Fields& f, const WebrtcOffer& m) {
  f.field("sdp", m.sdp).opt("epoch", m.epoch).nonempty("mirrors", m.mirrors);
}
void fields(Fields& f, const WebrtcIce& m) {
  f.field("candidate", m.candidate)
      .field("sdpMLineIndex", m.sdp_m_line_index)
      .opt("epoch", m.epoch);
}
void fields(Fields& f, const InputState& m) {
  f.access(m.access);
}
void fields(Fields& f, const InputFocus& m) {
  f.field("focused", m.focused).opt("rect", m.rect);
}
void fields(Fields& f, const PermissionResult& m) {
  f.field("resource", m.resource).field("allowed", m.allowed);
}
void fields(Fields& f, const DrawingState& m) {
  f.access(m.access);
}
void fields(Fields& f, const CameraState& m) {
  f.access(m.access);
}
void fields(Fields& f, const MicState& m) {
  f.access(m.access);
}
void fields(Fields& f, const AudioState& m) {
  f.access(m.access);
}
void fields(Fields& f, const AxState& m) {
  f.field("enabled", m.enabled);
}
void fields(Fields& f, const VirtualMonitorState& m) {
  f.field("enabled", m.enabled).opt("sourceId", m.source_id).opt("unavailable", m.unavailable);
}
void fields(Fields& f, const VirtualMonitorResult& m) {
  f.opt("sourceId", m.source_id).opt("reason", m.reason);
}
void fields(Fields& f, const TransferState& m) {
  f.field("enabled", m.enabled).opt("unavailable", m.unavailable);
}
void fields(Fields& f, const DragInHand& m) {
  f.field("items", m.items);
}
void fields(Fields& f, const LibraryListed& m) {
  f.field("consumer", m.consumer);
}
void fields(Fields& f, const TerminalState& m) {
  f.field("enabled", m.enabled)
      .field("ask", m.ask)
      .opt("unavailable", m.unavailable)
      .field("hostOs", m.host_os);
}
void fields(Fields& f, const TerminalOpened& m) {
  f.field("tabId", m.tab_id).field("cols", m.cols).field("rows", m.rows);
}
void fields(Fields& f, const TerminalOutput& m) {
  f.field("tabId", m.tab_id).field("data", m.data).flag("replay", m.replay);
}
void fields(Fields& f, const TerminalExit& m) {
  f.field("tabId", m.tab_id).opt("code", m.code).opt("error", m.error);
}
void fields(Fields& f, const TerminalBusy& m) {
  f.field("tabId", m.tab_id).field("command", m.command);
}
void fields(Fields& f, const TerminalSessions& m) {
  f.field("sessions", m.sessions);
}
void fields(Fields& f, const TerminalTmux& m) {
  f.field("sessions", m.sessions);
}
void fields(Fields& f, const ShellResult& m) {
  f.field("runId", m.run_id)
      .opt("error", m.error)
      .field("stdout", m.stdout_text)
      .field("stderr", m.stderr_text)
      .flag("stdoutTruncated", m.stdout_truncated)
      .flag("stderrTruncated", m.stderr_truncated)
      .opt("exitCode", m.exit_code)
      .flag("timedOut", m.timed_out)
      .flag("stopped", m.stopped)
      .opt("cwd", m.cwd)
      .field("durationMs", m.duration_ms);
}
void fields(Fields& f, const QualityState& m) {
  f.field("preset", m.preset)
      .field("effectiveTier", m.effective_tier)
      .field("adaptive", m.adaptive);
}
void fields(Fields& f, const RecordingState& m) {
  f.field("status", m.status)
      .field("available", m.available)
      .opt("sourceId", m.source_id)
      .opt("startedAt", m.started_at)
      .opt("durationSecs", m.duration_secs)
      .opt("bytes", m.bytes)
      .opt("timelapse", m.timelapse)
      .opt("region", m.region);
}
void fields(Fields& f, const SavedAreas& m) {
  f.field("sourceId", m.source_id).field("areas", m.areas);
}
void fields(Fields& f, const KeymapState& m) {
  f.field("keychord", m.keychord);
}
void fields(Fields& f, const BrokerToken& m) {
  f.field("token", m.token).field("exp", m.exp);
}
void fields(Fields& f, const DrawOps& m) {
  f.field("source", m.source).field("epoch", m.epoch).field("base", m.base).field("ops", m.ops);
}
void fields(Fields& f, const DrawReadResult& m) {
  f.field("readId", m.read_id).opt("text", m.text);
}
void fields(Fields& f, const DrawTextRunResult& m) {
  f.field("readId", m.read_id).opt("run", m.run);
}
void fields(Fields& f, const DrawProvisional& m) {
  f.field("frame", m.frame);
}
void fields(Fields& f, const DrawTransform& m) {
  f.field("frame", m.frame);
}
void fields(Fields& f, const HostPointer& m) {
  f.nullable("at", m.at).opt("cursor", m.cursor).opt("scale", m.scale).opt("kind", m.kind);
}
void fields(Fields& f, const HostMouse& m) {
  f.field("kind", m.kind)
      .field("at", m.at)
      .opt("button", m.button)
      .opt("clicks", m.clicks)
      .opt("dx", m.dx)
      .opt("dy", m.dy)
      .field("mods", m.mods)
      .field("by", m.by);
}
void fields(Fields& f, const CursorImage& m) {
  f.field("id", m.id)
      .opt("name", m.name)
      .field("size_pt", m.size_pt)
      .field("hotspot", m.hotspot)
      .field("png", m.png);
}
void fields(Fields&, const NetworkDisallowed&) {}
void fields(Fields& f, const ClientLogging& m) {
  f.field("level", m.level);
}

}  // namespace

void append_host_message(std::string& out, const HostMessage& message) {
  out += "{\"type\":";
  json::append_quoted(out, kHostMessageTags[message.index()]);
  Fields f(out);
  std::visit([&](const auto& m) { fields(f, m); }, message);
  out += '}';
}

std::string write_host_message(const HostMessage& message) {
  std::string out;
  out.reserve(128);
  append_host_message(out, message);
  return out;
}

}  // namespace orvane::net
