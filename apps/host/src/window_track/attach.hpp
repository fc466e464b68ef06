// Attaching drawings to other programs' windows and their user-interface elements: the
// target id grammar, the attachable windows of a display and the window at a point, the
// attach target tree of a source, the per-tick reading of bound targets' poses with its
// caches, and the UI element record.
//
// Target ids: "window:N" is a whole window; "window:N#<path>" an element of that window
// (display sources); a bare path an element of the source's own window (window sources).
// A path is "/"-separated child indices, then one parent per trailing "^".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"
#include "platform/ax_tree/attach_elements.hpp"
#include "window_track/services.hpp"

namespace orvane::window_track {

// ---- target ids ----

// The part before the first "#"; else the id when it is a window id; else the source.
std::string attach_window_key(std::string_view id, std::string_view source);
// An element target: it holds "#" or does not start with "window:".
bool is_element_target(std::string_view id);
// The element path of an element target: after the first "#", else the whole id.
std::string_view element_path_of(std::string_view id);

// ---- windows of a display ----

struct WindowRecord {
  std::string id;  // "window:N"
  Rect rect;       // clipped to the display
  std::optional<std::string> name;  // the title, when it differs from app
  std::optional<std::string> app;   // app, else title, else "Window"
  std::vector<Rect> occluders;      // the parts of the display the windows above it take
};
// {"id", "rect": [x, y, w, h], "name", "app"} (null where absent).
json::Value write_window_record(const WindowRecord& record);

struct WindowInfo {
  std::vector<WindowRecord> windows;  // attachable, topmost first, at most 12
  std::vector<Rect> intersections;    // every window on the display, topmost first
};
// Windows at least 96 x 96 on the display, at least half on it, at least a quarter of that
// part uncovered. Empty when the source is no display.
WindowInfo window_info_for_source(const TrackServices& s, std::string_view source);

// The attachable window of a display under a point; none for a window source.
std::optional<WindowRecord> window_at_point(const TrackServices& s, std::string_view source, double x,
                                            double y);

// ---- the attach target tree ----

struct AttachNode {
  enum class Kind { screen, window, element };
  std::string id;
  Kind kind = Kind::element;
  std::optional<std::string> role;
  std::optional<std::string> label;
  std::optional<std::string> app;
  Rect frame;
  bool covered = false;
  std::vector<AttachNode> children;
};
json::Value to_json(const AttachNode& node);

// The first line of a name, trimmed; at most 40 characters and "…"; none when blank.
std::optional<std::string> clean_attach_label(std::string_view name);

using ReaderFactory = std::function<std::unique_ptr<platform::ax::AttachElementReader>()>;

std::optional<AttachNode> attach_root_for_source(const TrackServices& s, std::string_view source);
struct AttachTargets {
  AttachNode root;
  bool ready = false;  // at least one window's elements were read
};
// The root with each window's elements (read side by side, one thread per window).
std::optional<AttachTargets> attach_targets_for_source(const TrackServices& s, std::string_view source,
                                                       const ReaderFactory& readers);

// ---- poses ----

struct PoseReadTiming {
  std::chrono::milliseconds reuse{0};
  std::chrono::milliseconds period{250};
};
struct AttachPose {
  std::string id;
  Rect frame;
  std::optional<std::vector<Rect>> clip;
  bool operator==(const AttachPose&) const = default;
};
struct AttachPoseRead {
  std::vector<AttachPose> poses;
  std::vector<std::string> gone;
};
// {"id", "frame": [x, y, w, h], "clip": [[...]...]} ("clip" left out when none).
json::Value to_json(const AttachPose& pose);

// The caches of pose reads, by source; one per program (attach_poses()).
class AttachPoseReader {
 public:
  AttachPoseReader(std::function<std::shared_ptr<const TrackServices>()> services, ReaderFactory readers);
  AttachPoseReader(const AttachPoseReader&) = delete;
  AttachPoseReader& operator=(const AttachPoseReader&) = delete;

  // The current frames and clips of bound targets; never fails. Targets of gone windows and
  // elements are listed gone; elements whose application does not answer are left out.
  AttachPoseRead read(std::string_view source, const std::vector<std::string>& ids, PoseReadTiming timing);
  // Drops everything cached for the source.
  void forget(std::string_view source);

 private:
  struct PoseEntry {
    Rect frame;
    Rect window;
    std::chrono::steady_clock::time_point at;
  };
  std::function<std::shared_ptr<const TrackServices>()> services_;
  ReaderFactory readers_;
  std::mutex element_mu_;
  std::map<std::string, platform::ax::ElementHandle, std::less<>> elements_;
  std::mutex signature_mu_;
  std::map<std::string, std::string, std::less<>> signatures_;
  std::mutex pose_mu_;
  std::map<std::string, PoseEntry, std::less<>> poses_;
  std::mutex size_mu_;
  std::map<std::string, std::pair<double, double>, std::less<>> sizes_;
  std::mutex window_mu_;
  std::map<std::string, Rect, std::less<>> windows_;
};

AttachPoseReader& attach_poses();

// ---- the UI element record ----

struct UiNode {
  std::string id;
  std::string role;
  std::optional<std::string> subrole, identifier, label, value;
  std::optional<std::uint64_t> value_len;
  std::optional<double> min, max;
  std::array<std::int32_t, 4> bbox{};
  std::optional<std::array<double, 2>> view;
  std::vector<std::string> actions;
  bool enabled = true, focused = false, selected = false, covered = false, truncated = false;
  std::optional<std::uint64_t> child_count;
  std::vector<UiNode> children;
  // A password field: its value is never written.
  bool secret = false;
};
json::Value serialize_ui_node(const UiNode& node);

}  // namespace orvane::window_track
