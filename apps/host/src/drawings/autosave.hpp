// Drawings survive a restart or a crash two ways: the op log of each source (the Hub's
// ops with their epoch, replayed at the next start) and the autosave of the overlay page's
// whole document (a session file, turned into the "Last session autosave" at the next
// start). One thread, "draw-autosave", writes both, waking every 2 seconds and visiting
// only the sources whose drawing changed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "drawings/oplog.hpp"
#include "orvane/base/result.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::hub {
class Hub;
}

namespace orvane::drawings {

class DrawingStore;

inline constexpr std::string_view kDrawlogFormat = "orvane/drawlog@1";

// Replays every op log of the log folder into the Hub (a source with a drawing keeps it).
// Files that are not op logs are skipped with a warning.
void restore_drawing_oplogs(hub::Hub& hub, const DrawingStore& store);
// Moves each "<stem>.session.json" of the autosave folder to "<stem>.json".
void rotate_drawing_autosaves(const DrawingStore& store);

// Writes the source's op log (removes it when it has no ops). None when the Hub has no
// drawing of the source, else the version written.
Result<std::optional<OpLogMark>> persist_drawing_oplog(hub::Hub& hub, const DrawingStore& store,
                                                       const std::string& source);
// Writes the source's session autosave from its overlay page's document.
Status autosave_drawing(hub::Hub& hub, const DrawingStore& store, const std::string& source);

// The body of the thread, one pass at a time.
class DrawingAutosave {
 public:
  DrawingAutosave(std::function<std::shared_ptr<hub::Hub>()> hub,
                  std::shared_ptr<const DrawingStore> store)
      : hub_(std::move(hub)), store_(std::move(store)) {}
  // Takes the changed sources and writes what changed. False while the Hub is not there.
  bool run_pass();
  // The last pass, as the program ends: the op logs of the changed sources are written (a
  // drawing cleared just before the exit stays cleared at the next start), and a cleared
  // one's session autosave goes. The pages are gone by then, so no document is asked for.
  bool final_pass();

 private:
  // Writes the source's op log unless the version written last is still current; its
  // version, none when it has no drawing or the write failed.
  std::optional<OpLogMark> persist_if_changed(hub::Hub& hub, const std::string& source);

  std::function<std::shared_ptr<hub::Hub>()> hub_;
  std::shared_ptr<const DrawingStore> store_;
  std::map<std::string, OpLogMark> remembered_;
};

// Rotates the autosaves, then starts "draw-autosave" (a pass every `period`). The thread
// stops when the answer is dropped or stopped, after a final pass.
base::OwnedThread start_drawing_autosave(
    std::function<std::shared_ptr<hub::Hub>()> hub, std::shared_ptr<const DrawingStore> store,
    std::chrono::milliseconds period = std::chrono::seconds(2));

}  // namespace orvane::drawings
