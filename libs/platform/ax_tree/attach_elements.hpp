// The user-interface elements of other programs' windows as attaching drawings needs them:
// a window's elements down from its accessible window (paths of child indices), their
// type names and frames, and the one element at a path read again, with a signature that
// tells whether the same path still holds the same element. The linux implementation
// reads the accessibility bus through the accessibility worker's readers, one per
// calling thread, every call bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/geometry.hpp"
#include "platform/ax_tree/ax_tree.hpp"

namespace orvane::platform::ax {

// An element found earlier, to be read again directly (opaque to callers).
struct ElementHandle {
  std::string bus;
  std::string path;
  bool operator==(const ElementHandle&) const = default;
};

struct AttachElement {
  std::string path;  // "/"-separated child indices from the window's root
  std::string role;  // a control type name ("Button", "Edit", "Text", ...)
  std::optional<std::string> name;  // never the text of a password field
  base::RealRect frame;             // screen pixels, as read
  std::vector<AttachElement> children;
};

struct AttachWalkLimits {
  std::size_t nodes = 400;
  int depth = 19;
  std::size_t children = 256;
  std::chrono::milliseconds time{600};
};

enum class ElementReadState { ok, unavailable, failed };

struct ElementLookup {
  ElementReadState state = ElementReadState::failed;
  base::RealRect frame;
  std::optional<std::string> signature;  // "<type name>#<accessible id>" when looked up anew
  std::optional<ElementHandle> element;  // the element to remember
  bool resolved = false;                 // looked up by its path
};

// Reads for the calling thread (a reader of its own); none when the bus is not usable.
class AttachElementReader {
 public:
  virtual ~AttachElementReader() = default;
  // The window's elements: an element with an empty frame gives its children in its place;
  // one that `shows` refuses (its frame outside the area or hidden) is left out with its
  // subtree. None when the window is not on the bus.
  virtual std::optional<std::vector<AttachElement>> read_window(
      const AxWindow& window, const std::function<bool(const base::RealRect&)>& shows,
      const AttachWalkLimits& limits) = 0;
  // The element at `path` ("/"-separated indices, then one parent per trailing "^"). With
  // `cached`, that element is read first; when it is gone it is looked up by its path, and
  // a signature other than `signature` there orphans it (failed). An application that does
  // not answer gives unavailable.
  virtual ElementLookup look_up(const AxWindow& window, std::string_view path,
                                const std::optional<ElementHandle>& cached,
                                const std::optional<std::string>& signature) = 0;
};

// A reader of the desktop's accessibility bus for the calling thread; none without a bus.
std::unique_ptr<AttachElementReader> atspi_attach_reader();

// The control type name of an AT-SPI role.
std::string attach_type_name(int atspi_role);

// The index path and the number of trailing "^" of a path; none when a part is not a
// 32-bit signed number (an empty part, a lone sign) or an index is negative.
struct ElementPath {
  std::vector<int> indices;
  int parents = 0;
};
std::optional<ElementPath> parse_element_path(std::string_view path);

}  // namespace orvane::platform::ax
