// What the dispatcher keeps per session beside the session's own state, and the replies
// its arms hand back to be sent. No Asio here: the arms that do not wait are plain code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/dispatch/input_control.hpp"
#include "server/dispatch/seal.hpp"
#include "server/net/client_message.hpp"
#include "server/net/host_message.hpp"
#include "server/session/session.hpp"

namespace orvane::dispatch {
struct OwnHandWatch;
}

namespace orvane::session {

struct DispatchExtras {
  // The challenge slot: the live nonce of the last auth-challenge, and the nonce that
  // auth-signed took (what a desk seal later binds to).
  std::optional<std::string> live_nonce;
  std::optional<std::string> signed_nonce;
  // The sealed lane: its sealed flag is set by auth-signed on a direct socket (never
  // cleared; plain transfers are refused from then on), its keys by desk-seal.
  std::shared_ptr<dispatch::SealSlot> seal = std::make_shared<dispatch::SealSlot>();
  // A paired computer's opening messages, held until its lane is sealed.
  std::vector<net::HostMessage> held_opening;
  bool vp8_only = false;
  std::uint32_t mirror_counter = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> viewport;
  std::optional<std::string> ax_source;
  std::optional<std::string> attach_source;
  std::vector<std::string> attach_bindings;
  std::shared_ptr<std::atomic<bool>> previews_in_flight = std::make_shared<std::atomic<bool>>();
  // The display of this machine a peer's pointer crossed onto (roam).
  std::optional<std::string> crossing;
  // Holds the machine's crossing slot while the crossing lasts; letting go releases it
  // (also when the session ends).
  std::shared_ptr<void> crossing_claim;
  dispatch::HeldRoamKeys held_roam_keys;
  // The displays a crossing may land on, as roam-geometry last listed them.
  std::vector<std::string> screen_list;
  // The watch on this machine's own mouse while a pointer is crossed in.
  std::shared_ptr<dispatch::OwnHandWatch> own_hand;
  // Holds the client's lent screen; letting go removes it (also when the session ends).
  std::shared_ptr<void> monitor_hold;
  // The overlay link: the source the client's drawing marks, and the overlay's hold on it.
  std::optional<std::string> overlay_source;
  std::shared_ptr<void> overlay_hold;
  // Forgets the drawing source this session's drawing set when the session ends.
  std::shared_ptr<void> drawing_source_hold;
  bool pointer_down = false;
  std::vector<net::DraggedItem> items_in_hand;
  // When each refusal of this device's input (the source it would have acted on, "" for
  // none, and the cause) was last told it: the same refusal is told at most once a second.
  // And whether a refusal was logged in this session.
  std::map<std::string, std::chrono::steady_clock::time_point> refused_input;
  bool refusal_logged = false;
  // One thread per streamed tab, carrying the terminal's output to the session's pump.
  std::map<std::string, base::OwnedThread> terminal_bridges;
  std::unique_ptr<dispatch::InputControl> input;
};

}  // namespace orvane::session

namespace orvane::dispatch {

using session::ChannelClass;
using session::DispatchExtras;
using session::SessionState;

// How one reply goes out: delivered (a failed send ends the session), delivered with a
// failure ignored, or sent-or-end (a reply dropped for want of a channel also ends it).
enum class Send : std::uint8_t { deliver, deliver_ignoring_failure, send_or_end };

struct Outgoing {
  net::HostMessage message;
  ChannelClass lane = ChannelClass::control;
  Send how = Send::deliver;
};

// What an arm asks of the router: replies in order, then whether the session ends.
struct Replies {
  std::vector<Outgoing> out;
  bool end = false;
  // Runs once every reply went out and the session goes on.
  std::function<void()> after;
  void deliver(net::HostMessage m, ChannelClass lane = ChannelClass::control) {
    out.push_back(Outgoing{std::move(m), lane, Send::deliver});
  }
  void send_or_end(net::HostMessage m, ChannelClass lane = ChannelClass::control) {
    out.push_back(Outgoing{std::move(m), lane, Send::send_or_end});
  }
};

// The session's extras, made on first use.
DispatchExtras& extras_of(SessionState& s);

}  // namespace orvane::dispatch
