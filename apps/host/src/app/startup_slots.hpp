// The late-bound slots at start-up: the ones no area of this build can fill yet, and the
// check that runs at the end of the setup sequence. An area that lands fills its slots in
// the setup sequence and takes them off this list.
#pragma once

#include <array>
#include <string_view>

#include "wiring/slots.hpp"

namespace orvane::app {

struct UnbuiltSlot {
  std::string_view slot;  // the slot's name
  std::string_view area;  // the area that will fill it
};

// Every area of this build fills its slots.
inline constexpr std::array<UnbuiltSlot, 0> kSlotsOfAreasNotBuilt{};

// Logs every slot of the program once by name: each filled one ("slot filled", debug, with
// slot=), each empty slot of the list ("slot waits for an area not built yet", with slot=
// and area=), each empty slot missing from the list as an error ("slot left empty"), each
// listed slot that is filled as an error ("slot filled but listed as not built"), then one
// line "slots checked" with the counts. Answers what it found: the check passes
// (`ok()`) only when no error was logged.
wiring::SlotCheck check_startup_slots();

}  // namespace orvane::app
