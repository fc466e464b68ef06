// The outline surface: the frame around the area being recorded (record outline) and the
// frame and guides of a scrolling capture (scroll outline), drawn straight onto the desktop
// in a native window of nine layers per display. One render thread ("outline-surface")
// paints the pieces of every outline; only pieces that changed are painted again, a piece
// that only moved is placed anew with its old pixels. When an outline cannot get a window
// the caller keeps its web window.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "native_surfaces/grid_render.hpp"
#include "native_surfaces/native_surface.hpp"

namespace orvane::native_surfaces {

struct ScrollGuide {
  std::optional<double> position;        // 0..1 along the document
  std::optional<std::uint32_t> covered;  // percent of the area already captured
  HintRect region;                       // fractions of the display
  std::uint32_t sticky_top = 0;          // percent; 0 none
  std::uint32_t sticky_bottom = 0;
  std::uint8_t axis = 0;          // 0 vertical, 1 horizontal
  std::uint8_t covered_from = 0;  // 0 from the start, 1 from the end
  std::uint8_t go = 3;            // 0 scroll down, 1 hold still, 2 scroll up, 3 nothing
};
// A guide from its JSON form: {"position"?, "covered"?, "region": {x, y, width, height},
// "stickyTop"?, "stickyBottom"?, "axis"?, "coveredFrom"?, "go"?}.
std::optional<ScrollGuide> read_scroll_guide(const json::Value& value);

struct OutlineSpec {
  bool scroll = false;
  HintRect region;  // fractions of the display
  ScrollGuide guide;
};

struct OutlinePiece {
  std::uint8_t kind = 4;    // 0 bar, 1 covered band, 2 sticky band, 3 badge, 4 none
  std::uint8_t detail = 0;  // edge (kinds 1, 2: 0 top, 1 bottom, 2 left, 3 right); alpha (kind 3)
  std::uint8_t icon = 0;
  std::uint8_t rotate = 0;
  double alpha = 0;  // kind 0
  double x = 0, y = 0, w = 0, h = 0;
};

struct Transition {
  bool active = false;
  double from = 0, to = 0, start = 0, duration = 0;
  double at(double now) const;
};

struct OutlineEntry {
  bool scroll = false;
  HintRect region;  // logical units
  double width = 0, height = 0;
  std::uint32_t sticky_top = 0, sticky_bottom = 0;
  std::uint8_t axis = 0, covered_from = 0, go = 3;
  Transition covered, position;
  double badge_start = 0;
  double scale = 1;
  double last_paint = -1e18;
  bool repaint_all = false;
  InFlight in_flight = std::make_shared<std::atomic<bool>>(false);
  std::array<OutlinePiece, 9> pieces;
  std::array<std::optional<LayerFrame>, 9> images;
};

std::array<OutlinePiece, 9> build_outline_pieces(const OutlineEntry& entry, double now,
                                                 double scale);
LayerFrame paint_outline_piece(const OutlinePiece& piece, double scale);

namespace outline_message {
struct Set {
  OutlineSpec spec;
  std::string label;
  double width = 0, height = 0, scale = 1;
};
struct Guide {
  ScrollGuide guide;
};
struct Remove {
  std::string label;
};
struct Stop {};
}  // namespace outline_message
using OutlineMessage = std::variant<outline_message::Set, outline_message::Guide,
                                    outline_message::Remove, outline_message::Stop>;

struct OutlineFramesJob {
  std::string label;
  std::vector<SlotUpdate> updates;
  InFlight in_flight;
};

// The render thread's state, driven with explicit times.
class OutlineRenderer {
 public:
  explicit OutlineRenderer(std::function<bool(OutlineFramesJob)> post) : post_(std::move(post)) {}
  bool handle(OutlineMessage message, double now);
  void pass(double now);
  const OutlineEntry* entry(const std::string& label) const;

 private:
  std::function<bool(OutlineFramesJob)> post_;
  std::map<std::string, OutlineEntry> entries_;
};

struct OutlineSurfaceConfig {
  SurfaceServices services;
  std::function<bool()> surfaces_may_be_captured;
};

class OutlineSurface : public std::enable_shared_from_this<OutlineSurface> {
 public:
  explicit OutlineSurface(OutlineSurfaceConfig config);
  ~OutlineSurface();
  // True when the outline is drawn natively; false: the caller keeps its web window.
  bool start(const std::string& label, const base::RealRect& display, const OutlineSpec& spec);
  void remove(std::string_view prefix);
  void close();
  void scroll_guide(const ScrollGuide& guide);
  void apply_capture_policy();
  void present_frames(OutlineFramesJob job);
  bool has(std::string_view label) const;

 private:
  struct Window {
    std::unique_ptr<NativeSurface> surface;
    base::RealRect rect;
  };
  OutlineSurfaceConfig config_;
  mutable std::mutex mu_;
  std::shared_ptr<base::Queue<OutlineMessage>> channel_;
  base::OwnedThread thread_;
  std::map<std::string, Window, std::less<>> windows_;
};

}  // namespace orvane::native_surfaces
