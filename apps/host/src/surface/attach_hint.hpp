// The attach hint an overlay page pushes for its source: the outline to draw over the
// thing a drawing would attach to and the ladder of candidates under the pointer. One
// reader takes it from the page (unknown members ignored, missing optional ones none) and
// one writer gives it back with the optional members left out when none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}

namespace orvane::surface {

// In CSS pixels of the source's overlay window.
struct RectPayload {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const RectPayload&) const = default;
};

// A 2-pixel line under text being written.
struct UnderlinePayload {
  double x = 0;
  double y = 0;
  double w = 0;
  bool operator==(const UnderlinePayload&) const = default;
};

struct AttachRungPayload {
  std::string name;                 // the label shown in the ladder panel
  std::string kind;                 // "screen", "window", "element" or "mark"
  std::optional<std::string> role;  // the element's accessibility role
  bool operator==(const AttachRungPayload&) const = default;
};

struct AttachHintPayload {
  std::optional<RectPayload> rect;  // the outline to draw; none hides it
  bool mark = false;                // rect is the box around a drawn mark
  std::optional<UnderlinePayload> underline;
  std::optional<RectPayload> start_rect;  // "startRect": where the attach started
  std::optional<bool> panel;              // only false hides the ladder panel
  std::vector<AttachRungPayload> rungs;   // from the screen down to the innermost element
  std::uint64_t index = 0;                // the current rung
  std::string phase;                      // "selection", "hover" or "drawing"
  std::optional<std::string> start;       // name of the rung where the attach started
  bool operator==(const AttachHintPayload&) const = default;
};

// Readers naming the record they expected ("struct AttachHintPayload", ...).
Status read_json(json::Reader& r, RectPayload& out);
Status read_json(json::Reader& r, UnderlinePayload& out);
Status read_json(json::Reader& r, AttachRungPayload& out);
Status read_json(json::Reader& r, AttachHintPayload& out);

// {rect?, mark?, underline?, startRect?, panel?, rungs, index, phase, start?}: members that
// are none (and mark when false) are left out.
json::Value to_json(const AttachHintPayload& hint);

}  // namespace orvane::surface
