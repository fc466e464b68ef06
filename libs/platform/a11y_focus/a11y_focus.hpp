// The control that has keyboard focus on the desktop, read from the accessibility layer.
#pragma once

#include "orvane/base/geometry.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace orvane::platform {

using FocusRect = base::RealRect;

// What the accessibility layer says of the focused element.
struct FocusedElement {
  bool found = false;                    // an element has focus
  std::optional<FocusRect> rect;         // only when width and height are above 0
  std::optional<std::uint32_t> process;  // only when above 0
  bool editable = false;                 // takes typed text
  bool password = false;                 // hides what is typed (true when unknown)
  bool operator==(const FocusedElement&) const = default;
};

class FocusProbe {
 public:
  virtual ~FocusProbe() = default;
  // Never fails: anything that cannot be read gives "no element" or the defaults above.
  virtual FocusedElement focused_element() = 0;
};

// The desktop's accessibility bus (AT-SPI), shared by the whole process: its
// connection runs on a thread of its own, which follows focus changes as they are
// announced. Without a bus every answer is "no element". Link orvane_platform_atspi.
std::shared_ptr<FocusProbe> atspi_focus_probe();

// An answer set by the caller, for tests and systems without an accessibility layer.
class MemoryFocusProbe : public FocusProbe {
 public:
  void set(FocusedElement element);
  FocusedElement focused_element() override;

 private:
  std::mutex mu_;
  FocusedElement element_;
};

}  // namespace orvane::platform
