// How the facts AT-SPI reports of an element become a focus answer.
#pragma once

#include <optional>

#include "platform/a11y_focus/a11y_focus.hpp"

namespace orvane::platform::atspi {

struct ElementFacts {
  std::optional<int> role;       // an AtspiRole; none when it could not be read
  bool editable_state = false;   // ATSPI_STATE_EDITABLE
  bool read_only_state = false;  // ATSPI_STATE_READ_ONLY
  std::optional<FocusRect> extents;
  std::optional<unsigned> process;
};

// Text entries always count as editable; containers and documents only when they say
// they are editable and not read-only; everything else does not. An unreadable role
// counts as a generic container and as a password field.
FocusedElement classify(const ElementFacts& facts);

}  // namespace orvane::platform::atspi
