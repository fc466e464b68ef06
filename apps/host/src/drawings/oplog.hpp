// The drawing of each capture source as a list of put operations since an epoch, with an
// index of what the ops say about each shape, and the set of sources changed since the
// autosave last took it. Reached as `hub.area<DrawOpLogs>()`.
//
// Every viewer catches up by (epoch, position): the overlay page, remote clients, the
// recording and the autosave. Ops are kept whole and otherwise opaque. The op logs lock and
// the unsaved lock are separate and never held together, nor across a send or a hook.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::drawings {

// A picture a shape shows: the SHA-256 of its bytes (64 lower-case hex digits) and its
// MIME type ("application/octet-stream" when the op gives none usable).
struct PictureRef {
  std::string hash;
  std::string type;
  bool operator==(const PictureRef&) const = default;
};

struct ShapeIndexEntry {
  std::optional<PictureRef> picture;
  bool has_type = false;
  bool has_geometry = false;
  bool has_z = false;
  bool deleted = false;
  bool live() const { return has_type && has_geometry && has_z && !deleted; }
};

struct DrawOpLog {
  std::vector<json::Value> ops;
  std::uint64_t epoch = 1;
  std::map<std::string, ShapeIndexEntry, std::less<>> shapes;
};

// Unix time in milliseconds; 1 when the clock reads 0 or before 1970.
std::uint64_t fresh_epoch();
// Folds a run of ops into the log's shape index (frame ops and ops without a text "id" or
// without "fields" leave it alone).
void index_draw_ops(DrawOpLog& log, const std::vector<json::Value>& ops);

struct OpsSince {
  std::uint64_t epoch = 0;
  std::uint64_t base = 0;
  std::vector<json::Value> ops;
};
struct OpLogMark {
  std::uint64_t epoch = 0;
  std::uint64_t count = 0;
  bool operator==(const OpLogMark&) const = default;
};
struct OpLogSnapshot {
  std::uint64_t epoch = 0;
  std::vector<json::Value> ops;
};

class DrawOpLogs {
 public:
  explicit DrawOpLogs(hub::Hub& hub) : hub_(hub) {}

  // Ops from `have` on when `epoch` is the log's, else all of them; makes the log when the
  // source has none.
  OpsSince drawing_ops_since(std::string_view source, std::optional<std::uint64_t> epoch,
                             std::uint64_t have);
  // Appends the ops (a JSON array, else none and no change), marks the source unsaved,
  // hands the ops to a running recording, announces them to clients and the source's
  // overlay page, and runs the picture sync when an op names a picture or drawing
  // pictures are offered. Answers (epoch, base).
  std::optional<OpLogMark> emit_draw_ops(std::string_view source, const json::Value& ops);
  // Empties every log under a new, larger epoch; answers the sources, sorted.
  std::vector<std::string> clear_all_drawings();
  // Installs a log read back from disk; a source with a log already keeps it.
  void restore_draw_oplog(std::string_view source, std::uint64_t epoch,
                          std::vector<json::Value> ops);
  std::optional<OpLogSnapshot> draw_oplog_snapshot(std::string_view source) const;
  std::optional<OpLogMark> draw_oplog_mark(std::string_view source) const;
  std::vector<json::Value> source_draw_ops(std::string_view source) const;
  std::vector<std::string> draw_oplog_sources() const;
  bool any_live_shape() const;
  // The pictures of live shapes over all logs, each hash once.
  std::vector<PictureRef> live_picture_refs() const;

  void mark_drawing_unsaved(std::string_view source);
  std::vector<std::string> take_unsaved_drawings();

  // ---- where the announcements go (set once at start-up) ----
  // Sends an event to the pages of one window ("overlay:<source>").
  using PageSender =
      std::function<void(const std::string& label, std::string_view event, const json::Value&)>;
  void set_page_sender(PageSender sender);

 private:
  void announce(const std::string& source, const OpsSince& since);

  hub::Hub& hub_;
  mutable std::mutex mu_;
  std::map<std::string, DrawOpLog, std::less<>> logs_;
  std::mutex unsaved_mu_;
  std::set<std::string, std::less<>> unsaved_;
  std::mutex sender_mu_;
  PageSender sender_;
};

// Late-bound parts of other areas.
namespace slots {
// Hands a source's new ops to the running recording, when one runs.
using SceneOpsSink = std::function<void(const std::string& source, const json::Value& ops)>;
extern wiring::Slot<SceneOpsSink> recording_scene_ops;
}  // namespace slots

}  // namespace orvane::drawings
