// The attach ladder hint drawn natively: the aimed outline, the underline and the outline
// where the ladder started (moved over 150 ms on an eased curve), and the dark panel in the
// display's lower left corner listing the rungs around the aimed one. Each is painted into a
// fresh canvas just large enough for it, in logical pixels at the display's scale.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "surface/attach_hint.hpp"

namespace orvane::native_surfaces {

struct HintRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const HintRect&) const = default;
};

// The CSS cubic-Bézier timing function from (0, 0) to (1, 1).
double cubic_bezier_ease(double x1, double y1, double x2, double y2, double x);

enum class AttachIcon { screen = 0, window = 1, text = 2, button = 3, element = 4, mark = 5 };
AttachIcon attach_icon_kind(std::string_view kind, const std::optional<std::string>& role);

struct PanelRow {
  std::string name;
  double opacity = 0;
  bool current = false;
  bool blank = false;
  AttachIcon icon = AttachIcon::element;
};
// Five rows for the offsets +2, +1, 0, -1, -2 around `index`.
std::vector<PanelRow> build_panel_rows(const std::vector<surface::AttachRungPayload>& rungs,
                                       std::uint64_t index);

struct HintMove {
  HintRect from;
  HintRect to;
  double start = 0;  // ms
  HintRect at(double now) const;
  bool moving(double now) const;
};

class HintAnimation {
 public:
  enum class Style { offer, settled, plain };
  void update(const std::optional<surface::AttachHintPayload>& hint, double now);
  bool is_animating(double now) const;
  bool empty() const { return !present_; }

  bool present_ = false;
  std::optional<HintMove> outline;
  std::optional<HintMove> start_outline;
  std::optional<HintMove> underline;
  struct Panel {
    std::optional<std::string> start;
    std::vector<PanelRow> rows;
  };
  std::optional<Panel> panel;
  Style style = Style::plain;
};

struct PaintedLayer {
  canvas::Canvas2d canvas;
  HintRect rect;  // where the canvas goes, logical pixels
};

std::optional<PaintedLayer> paint_attach_outlines(const HintAnimation& hint, double now,
                                                  double scale, double width, double height);
std::optional<PaintedLayer> paint_attach_panel(const HintAnimation& hint, double scale,
                                               double width, double height);

}  // namespace orvane::native_surfaces
