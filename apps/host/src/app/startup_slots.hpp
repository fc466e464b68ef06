// The late-bound slots at start-up: the ones no area of this build can fill yet, and the
// check that runs at the end of the setup sequence. An area that lands fills its slots in
// the setup sequence and takes them off this list.
#pragma once

#include <array>
#include <string_view>

namespace orvane::app {

struct UnbuiltSlot {
  std::string_view slot;  // the slot's name
  std::string_view area;  // the area that will fill it
};

inline constexpr std::array kSlotsOfAreasNotBuilt = {
    UnbuiltSlot{"capture_edit.framing_painter", "framing"},
    UnbuiltSlot{"capture_shot.framing_composer", "framing"},
};

// Logs each empty slot of the list once by name ("slot waits for an area not built yet",
// with slot= and area=), each empty slot missing from the list as an error ("slot left
// empty"), each listed slot that is filled as an error ("slot filled but listed as not
// built"), then one line "slots checked" with the counts. Answers whether no error was
// logged.
bool check_startup_slots();

}  // namespace orvane::app
