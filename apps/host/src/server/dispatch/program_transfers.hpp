// A helper of the tests that run sessions over real sockets: while it lives, sessions get
// their transfer engines as in the program (the slots it fills are emptied again after).
#pragma once

#include <functional>
#include <memory>

#include "drawings/pictures.hpp"
#include "hub/hub.hpp"
#include "mcp/transfer_targets.hpp"
#include "server/session/transfers.hpp"
#include "transfers/side.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch::testing {

struct ProgramTransfers {
  explicit ProgramTransfers(const std::shared_ptr<hub::Hub>& hub) {
    transfers::install_transfers(hub);
  }
  wiring::ScopedFill<std::function<const session::TransferSide*()>> side{
      session::slots::transfer_side, {}};
  wiring::ScopedFill<drawings::slots::EnginesForConsumer> drawing_engines{
      drawings::slots::engines_for_consumer, {}};
  wiring::ScopedFill<mcp::TransferLinks> links{mcp::slots::transfer_links, {}};
  wiring::ScopedFill<mcp::TransferOffers> offers{mcp::slots::transfer_offers, {}};
  wiring::ScopedFill<mcp::SendTransfer> sends{mcp::slots::send_transfer, {}};
};

}  // namespace orvane::dispatch::testing
