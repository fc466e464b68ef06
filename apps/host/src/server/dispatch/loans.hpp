// Screens lent to a paired computer: the loan messages, the computer's picture of its lent
// screen, and the geometry of the displays a crossing may land on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "server/dispatch/extras.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch {

namespace slots {
// Starts a mirror peer of one source for the session, encoding at (width, height), with
// the epoch given; the peer, or why it could not start.
using StartSizedMirror = std::function<boost::asio::awaitable<
    std::variant<std::shared_ptr<session::MediaPeer>, net::host::SourceFailure>>(
    SessionState&, const std::string& source_id, std::uint32_t width, std::uint32_t height,
    std::uint32_t epoch)>;
// Unfilled: no picture can be streamed ("unsupported").
extern wiring::Slot<StartSizedMirror> start_sized_mirror;
}  // namespace slots

// The displays this client may cross onto, as roam-geometry; the session's screen list
// becomes their ids. Empty (and no platform) unless roam is allowed for the client, or
// asked with a remembered yes.
net::host::RoamGeometry lendable_sources(SessionState& s);

Replies open_loan(SessionState& s, const net::ClientMessage::LoanOpen& m);
Replies close_loan(SessionState& s, const net::ClientMessage::LoanClose& m);
// hidden: one frame a second; pip: ten; full: no pacing, and a fresh picture at once.
void set_loan_picture_tier(SessionState& s, const net::ClientMessage::LoanPicture& m);
// select-source and show-sources of a paired computer: only its own ready lent screen. The
// mirror's start is awaited.
boost::asio::awaitable<Replies> serve_computer_picture(SessionState& s,
                                                       std::vector<std::string> requested);

}  // namespace orvane::dispatch
