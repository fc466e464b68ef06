// Screen loans inside the desk task: the desk's loan handlers and peer hooks filled with the
// lender's side of the loans, the lent-screen windows and the lent pointer.
#pragma once

#include "desk_cross/desk.hpp"

namespace orvane::desk_cross::loan {

// The loan news, the lent-screen signals, the crossing publications and the pointer over a
// borrower's screen.
void install_loan_parts(DeskParts& parts);
// The peers' hooks of the desk: bringing the loans in line and closing a peer's lent screen.
void install_loan_hooks(Desk& desk);

}  // namespace orvane::desk_cross::loan
