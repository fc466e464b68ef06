#include "roam_link/paired_peers.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include "hub/hub.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/log.hpp"

namespace orvane::roam_link {

namespace {

constexpr std::string_view kShortcutTags[] = {"command", "control"};

// The list's edit lock, one per Hub.
struct PairedPeersLock {
  std::mutex mu;
};

Status read_style(json::Reader& r, void* target) {
  std::string name;
  ORVANE_TRY(r.read_string(name));
  auto style = modifier_style_of(name);
  if (!style) {
    return fail("unknown variant `" + name + "`, expected one of `role`, `meaning`, `position`");
  }
  *static_cast<std::uint8_t*>(target) = *style;
  return {};
}

Status read_shortcut(json::Reader& r, void* target) {
  auto& out = *static_cast<std::optional<ShortcutModifier>*>(target);
  bool present = false;
  ORVANE_TRY(r.read_option(present));
  if (!present) {
    out.reset();
    return {};
  }
  ShortcutModifier v{};
  ORVANE_TRY(json::read_enum(r, v, kShortcutTags));
  out = v;
  return {};
}

}  // namespace

std::string_view modifier_style_name(std::uint8_t style) {
  return style == kStylePosition ? "position" : "role";
}

std::optional<std::uint8_t> modifier_style_of(std::string_view name) {
  if (name == "role" || name == "meaning") return kStyleRole;
  if (name == "position") return kStylePosition;
  return std::nullopt;
}

std::string_view shortcut_name(ShortcutModifier shortcut) {
  return kShortcutTags[static_cast<std::size_t>(shortcut)];
}

Status read_json(json::Reader& r, DeskDisplay& out) {
  return r.read_record(
      "struct DeskDisplay",
      {json::required("id", out.id), json::required("x", out.x), json::required("y", out.y),
       json::required("width", out.width), json::required("height", out.height)});
}

Status read_json(json::Reader& r, Peer& out) {
  return r.read_record(
      "struct Peer",
      {json::required("hostId", out.host_id), json::required("hostName", out.host_name),
       json::required("address", out.address), json::required("clientId", out.client_id),
       json::defaulted("screens", out.screens),
       json::Field{"shortcut", json::Presence::Optional, false, &read_shortcut, &out.shortcut},
       json::Field{"modifierStyle", json::Presence::Defaulted, true, &read_style,
                   &out.modifier_style},
       json::optional("publicKey", out.public_key)});
}

json::Value desk_display_json(const DeskDisplay& d) {
  json::Value v = json::Value::object();
  v["id"] = d.id;
  v["x"] = d.x;
  v["y"] = d.y;
  v["width"] = d.width;
  v["height"] = d.height;
  return v;
}

json::Value peer_json(const Peer& p) {
  json::Value v = json::Value::object();
  v["hostId"] = p.host_id;
  v["hostName"] = p.host_name;
  v["address"] = p.address;
  v["clientId"] = p.client_id;
  json::Value screens = json::Value::array();
  for (const auto& s : p.screens) screens.push_back(desk_display_json(s));
  v["screens"] = std::move(screens);
  v["shortcut"] = p.shortcut ? json::Value(std::string(shortcut_name(*p.shortcut))) : nullptr;
  v["modifierStyle"] = std::string(modifier_style_name(p.modifier_style));
  v["publicKey"] = p.public_key ? json::Value(*p.public_key) : nullptr;
  return v;
}

std::string write_paired_peers(const std::vector<Peer>& peers) {
  json::Value list = json::Value::array();
  for (const auto& p : peers) list.push_back(peer_json(p));
  return json::write(list);
}

Result<std::vector<Peer>> read_paired_peers(std::string_view text) {
  return json::decode_text<std::vector<Peer>>(text);
}

std::vector<Peer> load_paired_peers(hub::Hub& hub) {
  const std::optional<std::string> text = hub.settings().roam_peers();
  if (!text) return {};
  auto peers = read_paired_peers(*text);
  if (!peers.ok()) {
    log::emit(log::Level::warn, kPeersLog,
              "roam: the paired-peer list didn't parse; treating it as empty",
              {{"err", peers.error_text()}});
    return {};
  }
  return std::move(*peers);
}

Status save_paired_peers(hub::Hub& hub, const std::vector<Peer>& peers) {
  return hub.settings().set_roam_peers(write_paired_peers(peers));
}

Result<bool> edit_paired_peers(hub::Hub& hub, const std::function<bool(std::vector<Peer>&)>& edit) {
  auto& lock = hub.area<PairedPeersLock>();
  std::lock_guard guard(lock.mu);
  std::vector<Peer> peers = load_paired_peers(hub);
  if (!edit(peers)) return false;
  ORVANE_TRY(save_paired_peers(hub, peers));
  return true;
}

Result<bool> forget_paired_peer(hub::Hub& hub, std::string_view host_id) {
  return edit_paired_peers(hub, [&](std::vector<Peer>& peers) {
    return std::erase_if(peers, [&](const Peer& p) { return p.host_id == host_id; }) > 0;
  });
}

bool remember_peer_screens(hub::Hub& hub, std::string_view host_id,
                           const std::vector<DeskDisplay>& screens, double scale) {
  if (screens.empty()) return false;
  std::vector<DeskDisplay> copies = screens;
  const double factor = std::isfinite(scale) && scale > 0 ? 1 / scale : 1;
  if (factor != 1) {
    for (auto& s : copies) {
      s.x *= factor;
      s.y *= factor;
      s.width *= factor;
      s.height *= factor;
    }
  }
  auto saved = edit_paired_peers(hub, [&](std::vector<Peer>& peers) {
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const Peer& p) { return p.host_id == host_id; });
    if (it == peers.end() || it->screens == copies) return false;
    it->screens = std::move(copies);
    return true;
  });
  if (!saved.ok()) {
    log::emit(log::Level::warn, kPeersLog,
              "roam: couldn't remember how big " + std::string(host_id) + " is",
              {{"err", saved.error_text()}});
    return false;
  }
  return *saved;
}

bool remember_peer_shortcut(hub::Hub& hub, std::string_view host_id,
                            std::optional<ShortcutModifier> shortcut) {
  auto saved = edit_paired_peers(hub, [&](std::vector<Peer>& peers) {
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const Peer& p) { return p.host_id == host_id; });
    if (it == peers.end() || it->shortcut == shortcut) return false;
    it->shortcut = shortcut;
    return true;
  });
  if (!saved.ok()) {
    log::emit(log::Level::warn, kPeersLog,
              "roam: couldn't remember which modifier " + std::string(host_id) + " copies with",
              {{"err", saved.error_text()}});
    return false;
  }
  return *saved;
}

Result<bool> set_peer_modifier_style(hub::Hub& hub, std::string_view host_id, std::uint8_t style) {
  return edit_paired_peers(hub, [&](std::vector<Peer>& peers) {
    auto it = std::find_if(peers.begin(), peers.end(),
                           [&](const Peer& p) { return p.host_id == host_id; });
    if (it == peers.end() || it->modifier_style == style) return false;
    it->modifier_style = style;
    return true;
  });
}

Result<Peer> remember_paired_peer(hub::Hub& hub, Peer peer) {
  ORVANE_TRY(edit_paired_peers(hub, [&](std::vector<Peer>& peers) {
    if (peer.screens.empty()) {
      auto it = std::find_if(peers.begin(), peers.end(),
                             [&](const Peer& p) { return p.host_id == peer.host_id; });
      if (it != peers.end()) peer.screens = it->screens;
    }
    std::erase_if(peers, [&](const Peer& p) { return p.host_id == peer.host_id; });
    peers.push_back(peer);
    return true;
  }));
  return peer;
}

bool is_paired_peer(hub::Hub& hub, std::string_view host_id) {
  const auto peers = load_paired_peers(hub);
  return std::any_of(peers.begin(), peers.end(),
                     [&](const Peer& p) { return p.host_id == host_id; });
}

std::optional<std::string> paired_peer_name(hub::Hub& hub, std::string_view host_id) {
  for (auto& p : load_paired_peers(hub)) {
    if (p.host_id == host_id) return std::move(p.host_name);
  }
  return std::nullopt;
}

}  // namespace orvane::roam_link
