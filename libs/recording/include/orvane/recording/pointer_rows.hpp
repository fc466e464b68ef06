// Two pointer records that reach the program as JSON text: the pointer mark of a still
// capture (`CursorMark`, kept under the `cursor` key of an edit record) and the timed pointer
// rows a preview or an export's paint stage receives with each overlay frame.
//
// Both are flat records: the keys of an inner record (the pointer style inside a mark, the
// mouse event inside a row) stand beside the outer record's own keys. The outer keys are
// taken out by name; every other key is set aside and read as the inner record once the
// object has ended.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::recording {

// Where the pointer of a still capture is drawn, which shape it had and in which pointer
// style it is drawn. The last four members are the pointer style (`off`, `texture`, `size`,
// `opacity`).
struct CursorMark {
  std::array<double, 2> at{};
  std::optional<std::string> cursor;      // key into the capture's cursor map
  std::optional<std::string> shape_name;  // "shapeName"
  std::optional<double> shape_scale;      // "shapeScale"
  bool off = false;
  std::string texture = "captured";
  double size = 1.0;
  double opacity = 1.0;
  bool operator==(const CursorMark&) const = default;
};

// One mouse event of a row.
struct Mouse {
  std::string kind;  // any text
  double x = 0, y = 0;
  std::optional<std::string> button;
  std::optional<std::uint64_t> clicks;
  std::optional<double> dx, dy;
  std::vector<std::string> mods;
  std::optional<double> sent;  // carried as given
  bool operator==(const Mouse&) const = default;
};

// One pointer row: a time on the feeder's clock and the mouse event beside it.
struct MouseRow {
  double at = 0;
  Mouse mouse;
  bool operator==(const MouseRow&) const = default;
};

// An object only (an array is the wrong type). "at" is required; "at", "cursor", "shapeName"
// and "shapeScale" may each appear once; the style keys are read after the object ends, each
// at most once, a missing one taking its default and a wrongly typed one refused; other keys
// are ignored.
Status read_json(json::Reader& r, CursorMark& out);
// A row object: "at" once and required; "kind", "x" and "y" required; "clicks" never
// negative; "mods" absent reads as the empty list; other keys dropped.
Status read_json(json::Reader& r, MouseRow& out);

// The mark of the JSON text holding one value; none for null. Refusals carry the reader's
// text with its position.
Result<std::optional<CursorMark>> read_cursor_mark(std::string_view text);
// The rows of the JSON text holding an array, in array order; any refused row fails the
// whole list.
Result<std::vector<MouseRow>> read_mouse_rows(std::string_view text);

}  // namespace orvane::recording
