#include "server/net/client_message.hpp"
#include "server/net/client_message_parts.hpp"
#include "server/net/offered_blob.hpp"

#include <charconv>
#include <set>
#include <cmath>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "orvane/json/content.hpp"
#include "orvane/json/messages.hpp"

namespace orvane::net {

std::optional<std::string> validate_drag_items(const std::vector<DraggedItem>& items) {
  constexpr std::size_t kMostItems = 4096;
  constexpr std::size_t kMostTypeBytes = 128;
  constexpr std::uint64_t kSizeLimit = std::uint64_t{1} << 53;
  if (items.empty()) return std::string("nothing dragged");
  if (items.size() > kMostItems) return std::string("too many items");
  std::set<std::string_view> names;
  std::uint64_t total = 0;
  for (const auto& item : items) {
    if (!is_safe_offer_path(item.name)) return std::string("bad name");
    if (!names.insert(item.name).second) return std::string("duplicate name");
    if (item.type.empty() || item.type.size() > kMostTypeBytes) return std::string("bad type");
    if (item.size >= kSizeLimit - total) return std::string("bad size");
    total += item.size;
  }
  return std::nullopt;
}

const std::array<std::string_view, 78> kClientMessageTags = {
    "blob-offer",
    "blob-offer-retract",
    "blob-fetch",
    "blob-credit",
    "blob-fetch-end",
    "library-want",
    "client-log",
    "ping",
    "auth",
    "auth-challenge",
    "auth-signed",
    "verify-host",
    "pair-request",
    "vouch-request",
    "roam-enter",
    "roam-leave",
    "roam-return",
    "roam-key",
    "roam-clipboard",
    "roam-drag",
    "desk-seal",
    "loan-open",
    "loan-close",
    "loan-picture",
    "list-sources",
    "request-source-previews",
    "select-source",
    "show-sources",
    "request-ax-tree",
    "request-ax-subtree",
    "request-ax-action",
    "request-ax-menu",
    "close-ax-menu",
    "request-attach-targets",
    "attach-bindings",
    "create-virtual-monitor",
    "viewport",
    "webrtc-answer",
    "webrtc-ice",
    "pointer-down",
    "pointer-move",
    "pointer-up",
    "drag-out",
    "drag-take",
    "drag-let-go",
    "scroll",
    "zoom",
    "key",
    "text",
    "draw-ops",
    "draw-sync",
    "draw-read",
    "draw-text-run",
    "draw-provisional",
    "draw-transform",
    "draw-cursor",
    "request-still",
    "capture",
    "recording-start",
    "recording-pause",
    "recording-resume",
    "recording-stop",
    "recording-timelapse",
    "set-saved-areas",
    "recording-zoom",
    "bring-to-front",
    "camera-active",
    "mic-active",
    "request-audio",
    "request-permission",
    "terminal-open",
    "terminal-data",
    "terminal-resize",
    "terminal-close",
    "terminal-detach",
    "terminal-attach",
    "terminal-hello",
    "shell-run",
};

std::string_view ClientMessage::tag() const {
  return kClientMessageTags[value.index()];
}

namespace {

using M = ClientMessage;

// How a field that may be none or take a default is handled beyond the reading rules.
enum Flags : unsigned {
  kPlain = 0,
  // The array form may end before this field (an optional one then reads none).
  kTail = 1,
  // The writer leaves the field out when it is none (else it writes null).
  kOmitNone = 2,
  // The writer writes a boolean only when it is true.
  kOnlyTrue = 4,
};

template <class T>
void write_value(std::string& out, const T& value);

// ---- the two walks over a record's fields ----

// Collects a record's fields for the JSON reader.
class ReadFields {
 public:
  void name(std::string_view n) { name_ = n; }
  template <class T>
  void required(std::string_view key, T& target) {
    add(json::required(key, target));
  }
  template <class T>
  void optional(std::string_view key, std::optional<T>& target, unsigned flags) {
    json::Field f = json::optional(key, target);
    add((flags & kTail) ? f.omittable_at_end() : f);
  }
  template <class T>
  void defaulted(std::string_view key, T& target, unsigned = kPlain) {
    add(json::defaulted(key, target));
  }
  // An optional field with a reader of its own.
  template <class T>
  void custom(std::string_view key, std::optional<T>& target, unsigned flags,
              Status (*read)(json::Reader&, void*)) {
    add(json::Field{key, json::Presence::Optional, (flags & kTail) != 0, read, &target});
  }

  Status read(json::Reader& r) const {
    return r.read_record(name_, std::span<const json::Field>(fields_.data(), count_));
  }

 private:
  void add(json::Field f) { fields_[count_++] = f; }

  std::string_view name_;
  std::array<json::Field, 10> fields_{};
  std::size_t count_ = 0;
};

// Writes a record's fields after an opening brace (and, for a message, after its "type").
class WriteFields {
 public:
  WriteFields(std::string& out, bool first) : out_(out), first_(first) {}

  void name(std::string_view) {}
  template <class T>
  void required(std::string_view key, const T& value) {
    write_key(key);
    write_value(out_, value);
  }
  template <class T>
  void optional(std::string_view key, const std::optional<T>& value, unsigned flags) {
    if (!value && (flags & kOmitNone)) return;
    write_key(key);
    if (value) {
      write_value(out_, *value);
    } else {
      out_ += "null";
    }
  }
  template <class T>
  void defaulted(std::string_view key, const T& value, unsigned flags = kPlain) {
    if constexpr (std::is_same_v<T, bool>) {
      if ((flags & kOnlyTrue) && !value) return;
    }
    write_key(key);
    write_value(out_, value);
  }
  template <class T>
  void custom(std::string_view key, const std::optional<T>& value, unsigned flags,
              Status (*)(json::Reader&, void*)) {
    optional(key, value, flags);
  }

 private:
  void write_key(std::string_view key) {
    if (!first_) out_ += ',';
    first_ = false;
    json::append_quoted(out_, key);
    out_ += ':';
  }

  std::string& out_;
  bool first_;
};

// ---- custom field readers ----

// A JSON object of any keys and values, kept as received; a repeated key keeps its first place
// and takes its last value.
Status read_object_value(json::Reader& r, void* target) {
  auto& out = *static_cast<std::optional<json::Value>*>(target);
  bool present = false;
  ORVANE_TRY(r.read_option(present));
  if (!present) {
    out.reset();
    return {};
  }
  json::Value object = json::Value::object();
  auto& entries = object.get_ref<json::Value::object_t&>();
  std::unordered_map<std::string, std::size_t> index;
  ORVANE_TRY(r.read_map("a map", [&](std::string_view key, json::Reader& e) -> Status {
    json::Value v;
    ORVANE_TRY(e.read_value(v));
    auto [it, added] = index.try_emplace(std::string(key), entries.size());
    if (added) {
      entries.emplace_back(it->first, std::move(v));
    } else {
      (entries.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(v);
    }
    return {};
  }));
  out = std::move(object);
  return {};
}

// An offer's preview, read leniently: a value that does not read as a Preview gives none.
Status read_lenient_preview(json::Reader& r, void* target) {
  auto& out = *static_cast<std::optional<Preview>*>(target);
  out.reset();
  bool present = false;
  ORVANE_TRY(r.read_option(present));
  if (!present) return {};
  json::Value whole;
  ORVANE_TRY(r.read_value(whole));
  Result<Preview> preview = json::decode_value<Preview>(whole);
  if (preview.ok()) out = std::move(preview).value();
  return {};
}

// ---- the records ----

template <class V>
void describe(V& v, PointerSample& m) {
  v.name("struct PointerSample");
  v.required("x", m.x);
  v.required("y", m.y);
  v.defaulted("pressure", m.pressure);
  v.defaulted("tiltX", m.tilt_x);
  v.defaulted("tiltY", m.tilt_y);
  v.defaulted("pointerType", m.pointer_type);
  v.defaulted("buttons", m.buttons);
  v.optional("dx", m.dx, kTail | kOmitNone);
  v.optional("dy", m.dy, kTail | kOmitNone);
  v.optional("source", m.source, kTail | kOmitNone);
}

template <class V>
void describe(V& v, OfferedBlob& m) {
  v.name("struct OfferedBlob");
  v.required("hash", m.hash);
  v.required("size", m.size);
  v.required("path", m.path);
  v.required("type", m.type);
}

template <class V>
void describe(V& v, Preview& m) {
  v.name("struct Preview");
  v.required("hash", m.hash);
  v.required("size", m.size);
  v.required("type", m.type);
  v.required("w", m.w);
  v.required("h", m.h);
}

template <class V>
void describe(V& v, Offer& m) {
  v.name("struct Offer");
  v.required("id", m.id);
  v.required("consumer", m.consumer);
  v.required("name", m.name);
  v.required("size", m.size);
  v.required("blobs", m.blobs);
  v.custom("meta", m.meta, kTail, &read_object_value);
  v.custom("preview", m.preview, kTail, &read_lenient_preview);
}

template <class V>
void describe(V& v, ClientLogLine& m) {
  v.name("struct ClientLogLine");
  v.required("level", m.level);
  v.required("ts", m.ts);
  v.required("line", m.line);
}

template <class V>
void describe(V& v, DraggedItem& m) {
  v.name("struct DraggedItem");
  v.required("name", m.name);
  v.required("size", m.size);
  v.required("type", m.type);
}

template <class V>
void describe(V& v, LoanScreen& m) {
  v.name("struct LoanScreen");
  v.required("width", m.width);
  v.required("height", m.height);
  v.required("scale", m.scale);
  v.required("refreshHz", m.refresh_hz);
  v.optional("name", m.name, kOmitNone);
}

template <class V>
void describe(V& v, CaptureRegion& m) {
  v.name("struct CaptureRegion");
  v.required("x", m.x);
  v.required("y", m.y);
  v.required("width", m.width);
  v.required("height", m.height);
}

template <class V>
void describe(V& v, SavedArea& m) {
  v.name("struct SavedArea");
  v.required("id", m.id);
  v.required("name", m.name);
  v.required("color", m.color);
  v.required("x", m.x);
  v.required("y", m.y);
  v.required("width", m.width);
  v.required("height", m.height);
}

// ---- the messages ----

// Transfer and library.
template <class V>
void describe(V& v, M::BlobOffer& m) {
  v.name("struct variant ClientMessage::BlobOffer");
  v.required("offer", m.offer);
}
template <class V>
void describe(V& v, M::BlobOfferRetract& m) {
  v.name("struct variant ClientMessage::BlobOfferRetract");
  v.required("offerId", m.offer_id);
}
template <class V>
void describe(V& v, M::BlobFetch& m) {
  v.name("struct variant ClientMessage::BlobFetch");
  v.required("fetchId", m.fetch_id);
  v.required("hash", m.hash);
  v.required("from", m.from);
  v.required("to", m.to);
}
template <class V>
void describe(V& v, M::BlobCredit& m) {
  v.name("struct variant ClientMessage::BlobCredit");
  v.required("fetchId", m.fetch_id);
  v.required("bytes", m.bytes);
}
template <class V>
void describe(V& v, M::BlobFetchEnd& m) {
  v.name("struct variant ClientMessage::BlobFetchEnd");
  v.required("fetchId", m.fetch_id);
  v.required("reason", m.reason);
}
template <class V>
void describe(V& v, M::LibraryWant& m) {
  v.name("struct variant ClientMessage::LibraryWant");
  v.required("consumer", m.consumer);
}

// Admission and housekeeping.
template <class V>
void describe(V& v, M::ClientLog& m) {
  v.name("struct variant ClientMessage::ClientLog");
  v.required("lines", m.lines);
}
template <class V>
void describe(V& v, M::Ping& m) {
  v.name("struct variant ClientMessage::Ping");
  v.required("id", m.id);
  v.required("ts", m.ts);
}
template <class V>
void describe(V& v, M::Auth& m) {
  v.name("struct variant ClientMessage::Auth");
  v.required("clientId", m.client_id);
  v.required("token", m.token);
  v.required("protocolVersion", m.protocol_version);
}
template <class V>
void describe(V& v, M::AuthSigned& m) {
  v.name("struct variant ClientMessage::AuthSigned");
  v.required("clientId", m.client_id);
  v.required("signature", m.signature);
  v.required("protocolVersion", m.protocol_version);
  v.defaulted("quiet", m.quiet);
}
template <class V>
void describe(V& v, M::VerifyHost& m) {
  v.name("struct variant ClientMessage::VerifyHost");
  v.required("nonce", m.nonce);
}
template <class V>
void describe(V& v, M::PairRequest& m) {
  v.name("struct variant ClientMessage::PairRequest");
  v.required("code", m.code);
  v.required("name", m.name);
}
template <class V>
void describe(V& v, M::VouchRequest& m) {
  v.name("struct variant ClientMessage::VouchRequest");
  v.required("publicKey", m.public_key);
}

// Roaming and the sealed lane.
template <class V>
void describe(V& v, M::RoamEnter& m) {
  v.name("struct variant ClientMessage::RoamEnter");
  v.required("sourceId", m.source_id);
}
template <class V>
void describe(V& v, M::RoamReturn& m) {
  v.name("struct variant ClientMessage::RoamReturn");
  v.required("requestId", m.request_id);
}
template <class V>
void describe(V& v, M::RoamKey& m) {
  v.name("struct variant ClientMessage::RoamKey");
  v.required("key", m.key);
  v.required("down", m.down);
}
template <class V>
void describe(V& v, M::RoamClipboard& m) {
  v.name("struct variant ClientMessage::RoamClipboard");
  v.required("text", m.text);
}
template <class V>
void describe(V& v, M::RoamDrag& m) {
  v.name("struct variant ClientMessage::RoamDrag");
  v.required("offerId", m.offer_id);
  v.defaulted("items", m.items);
}
template <class V>
void describe(V& v, M::DeskSeal& m) {
  v.name("struct variant ClientMessage::DeskSeal");
  v.required("publicKey", m.public_key);
  v.required("signature", m.signature);
}

// Screen loans.
template <class V>
void describe(V& v, M::LoanOpen& m) {
  v.name("struct variant ClientMessage::LoanOpen");
  v.required("screen", m.screen);
  v.required("side", m.side);
}
template <class V>
void describe(V& v, M::LoanClose& m) {
  v.name("struct variant ClientMessage::LoanClose");
  v.required("sourceId", m.source_id);
}
template <class V>
void describe(V& v, M::LoanPicture& m) {
  v.name("struct variant ClientMessage::LoanPicture");
  v.required("sourceId", m.source_id);
  v.required("tier", m.tier);
}

// Sources, views and WebRTC.
template <class V>
void describe(V& v, M::SelectSource& m) {
  v.name("struct variant ClientMessage::SelectSource");
  v.optional("sourceId", m.source_id, kPlain);
  v.optional("videoDecoders", m.video_decoders, kTail);
  v.defaulted("picture", m.picture);
}
template <class V>
void describe(V& v, M::ShowSources& m) {
  v.name("struct variant ClientMessage::ShowSources");
  v.required("sourceIds", m.source_ids);
  v.optional("videoDecoders", m.video_decoders, kTail);
  v.defaulted("picture", m.picture);
}
template <class V>
void describe(V& v, M::CreateVirtualMonitor& m) {
  v.name("struct variant ClientMessage::CreateVirtualMonitor");
  v.required("width", m.width);
  v.required("height", m.height);
  v.required("devicePixelRatio", m.device_pixel_ratio);
}
template <class V>
void describe(V& v, M::Viewport& m) {
  v.name("struct variant ClientMessage::Viewport");
  v.required("width", m.width);
  v.required("height", m.height);
}
template <class V>
void describe(V& v, M::WebrtcAnswer& m) {
  v.name("struct variant ClientMessage::WebrtcAnswer");
  v.required("sdp", m.sdp);
  v.optional("epoch", m.epoch, kTail);
}
template <class V>
void describe(V& v, M::WebrtcIce& m) {
  v.name("struct variant ClientMessage::WebrtcIce");
  v.required("candidate", m.candidate);
  v.required("sdpMLineIndex", m.sdp_m_line_index);
  v.optional("epoch", m.epoch, kTail);
}

// Accessibility and attach.
template <class V>
void describe(V& v, M::RequestAxTree& m) {
  v.name("struct variant ClientMessage::RequestAxTree");
  v.required("sourceId", m.source_id);
}
template <class V>
void describe(V& v, M::RequestAxSubtree& m) {
  v.name("struct variant ClientMessage::RequestAxSubtree");
  v.required("sourceId", m.source_id);
  v.required("nodeId", m.node_id);
  v.optional("from", m.from, kTail);
}
template <class V>
void describe(V& v, M::RequestAxAction& m) {
  v.name("struct variant ClientMessage::RequestAxAction");
  v.required("sourceId", m.source_id);
  v.required("nodeId", m.node_id);
  v.required("action", m.action);
  v.optional("value", m.value, kTail);
  v.optional("expect", m.expect, kTail);
}
template <class V>
void describe(V& v, M::RequestAxMenu& m) {
  v.name("struct variant ClientMessage::RequestAxMenu");
  v.required("sourceId", m.source_id);
  v.required("nodeId", m.node_id);
}
template <class V>
void describe(V& v, M::CloseAxMenu& m) {
  v.name("struct variant ClientMessage::CloseAxMenu");
  v.required("sourceId", m.source_id);
  v.required("nodeId", m.node_id);
}
template <class V>
void describe(V& v, M::RequestAttachTargets& m) {
  v.name("struct variant ClientMessage::RequestAttachTargets");
  v.required("sourceId", m.source_id);
}
template <class V>
void describe(V& v, M::AttachBindings& m) {
  v.name("struct variant ClientMessage::AttachBindings");
  v.required("sourceId", m.source_id);
  v.required("ids", m.ids);
}

// Pointer samples: the sample's keys stand beside "type".
template <class V>
void describe(V& v, M::PointerDown& m) {
  describe(v, m.sample);
}
template <class V>
void describe(V& v, M::PointerMove& m) {
  describe(v, m.sample);
}
template <class V>
void describe(V& v, M::PointerUp& m) {
  describe(v, m.sample);
}

// Drags leaving this host.
template <class V>
void describe(V& v, M::DragOut& m) {
  v.name("struct variant ClientMessage::DragOut");
  v.optional("source", m.source, kTail);
}
template <class V>
void describe(V& v, M::DragTake& m) {
  v.name("struct variant ClientMessage::DragTake");
  v.optional("source", m.source, kTail);
}
template <class V>
void describe(V& v, M::DragLetGo& m) {
  v.name("struct variant ClientMessage::DragLetGo");
  v.optional("source", m.source, kTail);
}

// Keyboard, text, scroll and zoom.
template <class V>
void describe(V& v, M::Scroll& m) {
  v.name("struct variant ClientMessage::Scroll");
  v.required("cx", m.cx);
  v.required("cy", m.cy);
  v.required("dx", m.dx);
  v.required("dy", m.dy);
  v.optional("nodeId", m.node_id, kTail);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::Zoom& m) {
  v.name("struct variant ClientMessage::Zoom");
  v.required("cx", m.cx);
  v.required("cy", m.cy);
  v.required("delta", m.delta);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::Key& m) {
  v.name("struct variant ClientMessage::Key");
  v.required("key", m.key);
  v.defaulted("ctrl", m.ctrl);
  v.defaulted("shift", m.shift);
  v.defaulted("alt", m.alt);
  v.defaulted("meta", m.meta);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::Text& m) {
  v.name("struct variant ClientMessage::Text");
  v.required("text", m.text);
  v.optional("source", m.source, kTail | kOmitNone);
}

// Drawing.
template <class V>
void describe(V& v, M::DrawOps& m) {
  v.name("struct variant ClientMessage::DrawOps");
  v.required("ops", m.ops);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::DrawSync& m) {
  v.name("struct variant ClientMessage::DrawSync");
  v.required("source", m.source);
  v.optional("epoch", m.epoch, kTail);
  v.defaulted("have", m.have);
}
template <class V>
void describe(V& v, M::DrawRead& m) {
  v.name("struct variant ClientMessage::DrawRead");
  v.required("readId", m.read_id);
  v.required("png", m.png);
}
template <class V>
void describe(V& v, M::DrawTextRun& m) {
  v.name("struct variant ClientMessage::DrawTextRun");
  v.required("readId", m.read_id);
  v.required("from", m.from);
  v.required("to", m.to);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::DrawProvisional& m) {
  v.name("struct variant ClientMessage::DrawProvisional");
  v.required("frame", m.frame);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::DrawTransform& m) {
  v.name("struct variant ClientMessage::DrawTransform");
  v.required("frame", m.frame);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::DrawCursor& m) {
  v.name("struct variant ClientMessage::DrawCursor");
  v.optional("source", m.source, kTail | kOmitNone);
  v.required("x", m.x);
  v.required("y", m.y);
  v.optional("kind", m.kind, kTail | kOmitNone);
  v.defaulted("down", m.down, kOnlyTrue);
  v.optional("color", m.color, kTail | kOmitNone);
  v.optional("pressure", m.pressure, kTail | kOmitNone);
}

// Capture and recording.
template <class V>
void describe(V& v, M::RequestStill& m) {
  v.name("struct variant ClientMessage::RequestStill");
  v.required("requestId", m.request_id);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::Capture& m) {
  v.name("struct variant ClientMessage::Capture");
  v.optional("region", m.region, kTail);
  v.optional("source", m.source, kTail | kOmitNone);
}
template <class V>
void describe(V& v, M::RecordingStart& m) {
  v.name("struct variant ClientMessage::RecordingStart");
  v.required("sourceId", m.source_id);
  v.optional("region", m.region, kTail);
}
template <class V>
void describe(V& v, M::RecordingTimelapse& m) {
  v.name("struct variant ClientMessage::RecordingTimelapse");
  v.optional("speed", m.speed, kTail);
}
template <class V>
void describe(V& v, M::SetSavedAreas& m) {
  v.name("struct variant ClientMessage::SetSavedAreas");
  v.required("sourceId", m.source_id);
  v.required("areas", m.areas);
}
template <class V>
void describe(V& v, M::RecordingZoom& m) {
  v.name("struct variant ClientMessage::RecordingZoom");
  v.required("areaId", m.area_id);
  v.required("region", m.region);
  v.required("atSecs", m.at_secs);
}

// Media switches.
template <class V>
void describe(V& v, M::BringToFront& m) {
  v.name("struct variant ClientMessage::BringToFront");
  v.required("sourceId", m.source_id);
}
template <class V>
void describe(V& v, M::CameraActive& m) {
  v.name("struct variant ClientMessage::CameraActive");
  v.required("on", m.on);
}
template <class V>
void describe(V& v, M::MicActive& m) {
  v.name("struct variant ClientMessage::MicActive");
  v.required("on", m.on);
}
template <class V>
void describe(V& v, M::RequestAudio& m) {
  v.name("struct variant ClientMessage::RequestAudio");
  v.required("enabled", m.enabled);
}
template <class V>
void describe(V& v, M::RequestPermission& m) {
  v.name("struct variant ClientMessage::RequestPermission");
  v.required("resource", m.resource);
}

// Terminals and one-shot commands.
template <class V>
void describe(V& v, M::TerminalOpen& m) {
  v.name("struct variant ClientMessage::TerminalOpen");
  v.required("tabId", m.tab_id);
  v.required("cols", m.cols);
  v.required("rows", m.rows);
}
template <class V>
void describe(V& v, M::TerminalData& m) {
  v.name("struct variant ClientMessage::TerminalData");
  v.required("tabId", m.tab_id);
  v.required("data", m.data);
}
template <class V>
void describe(V& v, M::TerminalResize& m) {
  v.name("struct variant ClientMessage::TerminalResize");
  v.required("tabId", m.tab_id);
  v.required("cols", m.cols);
  v.required("rows", m.rows);
}
template <class V>
void describe(V& v, M::TerminalClose& m) {
  v.name("struct variant ClientMessage::TerminalClose");
  v.required("tabId", m.tab_id);
  v.defaulted("force", m.force);
}
template <class V>
void describe(V& v, M::TerminalDetach& m) {
  v.name("struct variant ClientMessage::TerminalDetach");
  v.required("tabId", m.tab_id);
}
template <class V>
void describe(V& v, M::TerminalAttach& m) {
  v.name("struct variant ClientMessage::TerminalAttach");
  v.required("tabId", m.tab_id);
  v.required("session", m.session);
  v.required("cols", m.cols);
  v.required("rows", m.rows);
}
template <class V>
void describe(V& v, M::ShellRun& m) {
  v.name("struct variant ClientMessage::ShellRun");
  v.required("runId", m.run_id);
  v.required("command", m.command);
  v.optional("cwd", m.cwd, kTail);
  v.optional("timeoutMs", m.timeout_ms, kTail);
}

// The variants without fields (and "terminal-hello") take any entries and ignore them, and no
// array element.
template <class V>
void describe(V& v, M::AuthChallenge&) {
  v.name("unit variant ClientMessage::AuthChallenge");
}
template <class V>
void describe(V& v, M::RoamLeave&) {
  v.name("unit variant ClientMessage::RoamLeave");
}
template <class V>
void describe(V& v, M::ListSources&) {
  v.name("unit variant ClientMessage::ListSources");
}
template <class V>
void describe(V& v, M::RequestSourcePreviews&) {
  v.name("unit variant ClientMessage::RequestSourcePreviews");
}
template <class V>
void describe(V& v, M::RecordingPause&) {
  v.name("unit variant ClientMessage::RecordingPause");
}
template <class V>
void describe(V& v, M::RecordingResume&) {
  v.name("unit variant ClientMessage::RecordingResume");
}
template <class V>
void describe(V& v, M::RecordingStop&) {
  v.name("unit variant ClientMessage::RecordingStop");
}
template <class V>
void describe(V& v, M::TerminalHello&) {
  v.name("struct variant ClientMessage::TerminalHello");
}

// ---- enumerations ----

std::span<const std::string_view> enum_tags(FetchEndReason) {
  return kFetchEndReasonTags;
}
std::span<const std::string_view> enum_tags(LogLineLevel) {
  return kLogLineLevelTags;
}
std::span<const std::string_view> enum_tags(PermissionResource) {
  return kPermissionResourceTags;
}
std::span<const std::string_view> enum_tags(Side) {
  return kSideTags;
}
std::span<const std::string_view> enum_tags(PictureTier) {
  return kPictureTierTags;
}
std::span<const std::string_view> enum_tags(AxAction) {
  return kAxActionTags;
}

// ---- writing values ----

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

template <class T>
void write_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    json::append_quoted(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
  } else if constexpr (std::is_same_v<T, double>) {
    if (std::isfinite(value)) {
      out += json::format_float(value);
    } else {
      out += "null";
    }
  } else if constexpr (std::is_enum_v<T>) {
    json::append_quoted(out, enum_tags(value)[static_cast<std::size_t>(value)]);
  } else if constexpr (std::is_same_v<T, json::Value>) {
    json::append_json(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write_value(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write_value(out, item);
    }
    out += ']';
  } else {
    out += '{';
    WriteFields fields(out, true);
    describe(fields, const_cast<T&>(value));
    out += '}';
  }
}

// ---- reading ----

template <class T>
Status read_described(json::Reader& r, T& out) {
  out = T{};
  ReadFields fields;
  describe(fields, out);
  return fields.read(r);
}

template <class E>
Status read_tag(json::Reader& r, E& out) {
  return json::read_enum(r, out, enum_tags(E{}));
}

using VariantReader = Status (*)(json::Reader&, M::Variant&);

template <std::size_t I>
Status read_variant(json::Reader& r, M::Variant& out) {
  auto& body = out.emplace<I>();
  ReadFields fields;
  describe(fields, body);
  return fields.read(r);
}

template <std::size_t... I>
constexpr std::array<VariantReader, sizeof...(I)> make_variant_readers(std::index_sequence<I...>) {
  return {&read_variant<I>...};
}

constexpr auto kVariantReaders =
    make_variant_readers(std::make_index_sequence<std::variant_size_v<M::Variant>>());

}  // namespace

Status read_json(json::Reader& r, PointerSample& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, OfferedBlob& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, Preview& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, Offer& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, ClientLogLine& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, DraggedItem& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, LoanScreen& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, CaptureRegion& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, SavedArea& out) {
  return read_described(r, out);
}
Status read_json(json::Reader& r, FetchEndReason& out) {
  return read_tag(r, out);
}
Status read_json(json::Reader& r, LogLineLevel& out) {
  return read_tag(r, out);
}
Status read_json(json::Reader& r, PermissionResource& out) {
  return read_tag(r, out);
}
Status read_json(json::Reader& r, Side& out) {
  return read_tag(r, out);
}
Status read_json(json::Reader& r, PictureTier& out) {
  return read_tag(r, out);
}
Status read_json(json::Reader& r, AxAction& out) {
  return read_tag(r, out);
}

Status read_json(json::Reader& r, ClientMessage& out) {
  // The tag is looked for while the object's other entries are kept; the variant then reads
  // its fields from those kept entries (or from the array's further elements).
  json::Content rest;
  std::size_t tag = 0;
  ORVANE_TRY(
      r.read_tagged("internally tagged enum ClientMessage", "type", kClientMessageTags, tag, rest));
  return json::decode_content(
      rest, [&](json::Reader& fields) { return kVariantReaders[tag](fields, out.value); });
}

Result<ClientMessage> decode_client_message(std::string_view text, json::Fault* fault) {
  ClientMessage message;
  Status s = json::decode_text(
      text, [&](json::Reader& r) { return read_json(r, message); }, json::ParseOptions{}, fault);
  if (!s.ok()) return s.error();
  return message;
}

void write_client_message(const ClientMessage& message, std::string& out) {
  if (const auto* p = message.get_if<M::PointerDown>()) {
    return write_pointer_sample(message.tag(), p->sample, out);
  }
  if (const auto* p = message.get_if<M::PointerMove>()) {
    return write_pointer_sample(message.tag(), p->sample, out);
  }
  if (const auto* p = message.get_if<M::PointerUp>()) {
    return write_pointer_sample(message.tag(), p->sample, out);
  }
  out += "{\"type\":";
  json::append_quoted(out, message.tag());
  std::visit(
      [&](const auto& body) {
        WriteFields fields(out, false);
        describe(fields, const_cast<std::decay_t<decltype(body)>&>(body));
      },
      message.value);
  out += '}';
}

std::string write_client_message(const ClientMessage& message) {
  std::string out;
  out.reserve(128);
  write_client_message(message, out);
  return out;
}

void write_pointer_sample(std::string_view tag, const PointerSample& sample, std::string& out) {
  out += "{\"type\":";
  json::append_quoted(out, tag);
  WriteFields fields(out, false);
  describe(fields, const_cast<PointerSample&>(sample));
  out += '}';
}

void write_client_log_line(const ClientLogLine& line, std::string& out) {
  out += '{';
  WriteFields fields(out, true);
  describe(fields, const_cast<ClientLogLine&>(line));
  out += '}';
}

Result<LoanScreen> read_loan_screen(const json::Value& value) {
  return json::decode_value<LoanScreen>(value);
}

}  // namespace orvane::net
