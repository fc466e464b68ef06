// The headless render harness of the plugin check: one loaded frame, ground or surface with
// its framing workspace, the fixed check framing around it, the scripted pointer (the
// fixture hand) and the helpers the checks use on a rendered frame.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/canvas/canvas2d.hpp"
#include "orvane/framing/layout.hpp"
#include "orvane/framing/paint.hpp"
#include "orvane/framing/workspace.hpp"
#include "orvane/plugin_api/notes.hpp"
#include "orvane/plugin_api/surface.hpp"
#include "orvane/pointer/pointer_history.hpp"
#include "plugin/check.hpp"

namespace orvane::cli::plugin {

// One event of the fixture hand, in a 320 x 180 space of logical points.
struct FixtureEvent {
  const char* kind;
  double t, x, y;
  const char* button;
  std::vector<const char*> mods;
  std::optional<double> scroll;
};
extern const FixtureEvent kFixtureHand[12];
pointer::PointerHistory fixture_hand_history();

// One frame (0), ground (1) or surface (2) under check.
struct CheckLayer {
  int kind = 0;
  std::string id;         // the item's id
  std::string reference;  // "<plugin id>/<item id>", how the workspace finds it
  std::unique_ptr<plugin_api::ShaderSurface> surface;
  plugin_api::PluginNotes load_notes;
  plugin_api::PluginNotes render_notes;
  std::string note_key, note_label;
  double loop = 0, at = 0;
  bool animated = false;
  json::Value options;  // the checked item
  framing::FramingPictures pictures;
  std::unique_ptr<framing::FramingWorkspace> workspace;
};

struct CheckFrame {
  framing::FramingTree tree;
  framing::FramingLayout layout;
};

CheckFrame render_check_frame(CheckLayer& layer, const json::Value& values);
canvas::Canvas2d render_surface_check(CheckLayer& layer, const json::Value& values, bool time_given,
                                      double t);
std::vector<plugin_api::PluginNote> collect_layer_notes(const CheckLayer& layer);
// PNG bytes of the canvas; empty when it cannot be encoded.
std::string encode_canvas_png(canvas::Canvas2d&& canvas);

void check_layers(const fs::path& plugin_folder, const CheckedManifest& manifest,
                  const json::Value& item, int kind, const std::optional<fs::path>& frames_dir,
                  bool loop, bool extremes, CheckReport& report);

}  // namespace orvane::cli::plugin
