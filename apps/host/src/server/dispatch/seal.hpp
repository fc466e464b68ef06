// The sealed lane of a session: the socket's desk seal (the keys a paired computer and this
// host agree on with desk-seal), shared by the session's reader, sender and dispatcher, and
// the session's frames over it.
#pragma once

#include <memory>

#include "desk_seal/desk_seal.hpp"
#include "server/session/transfers.hpp"

namespace orvane::dispatch {

using SealSlot = desk_seal::DeskSeal;

// The session's frames over the seal: each sealed frame holds its kind (0 a message, 1 a
// transfer's binary frame) as its first plain byte.
std::shared_ptr<session::FrameSeal> lane_frames(std::shared_ptr<SealSlot> slot);

}  // namespace orvane::dispatch
