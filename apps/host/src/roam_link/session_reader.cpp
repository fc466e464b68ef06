#include "roam_link/session_reader.hpp"

#include <cmath>

#include "desk_seal/desk_seal.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/reader.hpp"
#include "server/net/transfer_message.hpp"

namespace orvane::roam_link {

namespace {

constexpr std::string_view kReaderLog = "orvane::desk";

}  // namespace

PlatformClass platform_class_of(std::string_view platform) {
  if (platform == "ios" || platform == "macos") return PlatformClass::apple;
  for (std::string_view p :
       {"linux", "netbsd", "windows", "freebsd", "openbsd", "android", "dragonfly"}) {
    if (platform == p) return PlatformClass::other;
  }
  return PlatformClass::unknown;
}

SessionReader::SessionReader(std::string host_id, std::shared_ptr<desk_seal::DeskSeal> seal,
                             ReaderSession& session, std::function<double()> display_scale)
    : host_id_(std::move(host_id)),
      seal_(std::move(seal)),
      session_(session),
      display_scale_(std::move(display_scale)) {}

bool SessionReader::read(bool binary, std::string_view data) {
  if (!binary) {
    log::emit(log::Level::debug, kReaderLog, "roam: a plain message on a sealed lane; ignoring");
    return true;
  }
  auto opened = seal_->open(data);
  if (!opened) return false;
  auto& [kind, payload] = *opened;
  if (kind == desk_seal::kChunkFrame) {
    session_.chunk_frame(payload);
    return true;
  }
  if (kind != desk_seal::kMessageFrame) return true;
  json::ParseOptions strict;
  strict.refuse_duplicate_keys = true;
  auto v = json::parse(payload, strict);
  if (!v.ok()) return true;
  if (net::read_transfer_message(*v).ok()) {
    session_.transfer_message(*v);
    return true;
  }
  read_peer_message(*v);
  return true;
}

void SessionReader::read_peer_message(const json::Value& v) {
  const auto type = text_member(v, "type");
  const std::string& id = host_id_;
  // The lane was sealed before the session began: a later answer has nothing to complete.
  if (type == "desk-seal") return;
  if (type == "pong") {
    pong_ = nonempty_text_member(v, "id");
  } else if (type == "roam-pointer") {
    std::optional<DeskPointerAt> at;
    if (auto it = v.find("at"); it != v.end()) {
      if (auto read = read_desk_pointer_at(*it); read.ok()) at = std::move(*read);
    }
    auto locked = v.find("locked");
    session_.publish(event::PeerPointer{
        id, at, locked != v.end() && locked->is_boolean() && locked->get<bool>()});
  } else if (type == "roam-geometry") {
    const auto platform = text_member(v, "platform");
    platform_ = platform ? platform_class_of(*platform) : PlatformClass::unknown;
    std::vector<DeskDisplay> displays;
    if (auto it = v.find("displays"); it != v.end()) {
      if (auto read = read_desk_displays(*it); read.ok()) displays = std::move(*read);
    }
    double s = display_scale_ ? display_scale_() : 1.0;
    if (!(s > 0) || !std::isfinite(s)) s = 1.0;
    if (s != 1.0) {
      for (auto& d : displays) {
        d.x *= s;
        d.y *= s;
        d.width *= s;
        d.height *= s;
      }
    }
    if (publish_peer_displays(displays_, std::move(displays))) {
      session_.publish(event::PeerGeometry{id, displays_.displays(), platform_});
    }
  } else if (type == "roam-crossing") {
    session_.publish(event::PeerCrossing{id, nonempty_text_member(v, "sourceId"),
                                         nonempty_text_member(v, "reason")});
  } else if (type == "roam-clipboard") {
    session_.publish(event::PeerClipboard{id, nonempty_text_member(v, "text")});
  } else if (type == "roam-returning") {
    if (auto returning = read_returning(v); returning.ok()) {
      session_.publish(event::PeerReturning{id, returning->request_id, v["items"]});
    }
  } else if (read_loan_news(v)) {
    session_.publish(event::PeerLoanNews{id, v});
  }
}

}  // namespace orvane::roam_link
