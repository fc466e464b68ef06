// The saved-drawings store: the drawings the user makes on the screen overlays and in the
// capture editor, as documents in the drawings folder of the data folder:
//
//   drawings/saved/<stem>.orvane.json     named drawings, shared by all sources
//   drawings/autosave/<source stem>.session.json   this run's autosave of a source
//   drawings/autosave/<source stem>.json           the last run's ("Last session autosave")
//   drawings/assets/<sha256>.<ext>        pictures moved out of autosaves
//   drawings/log/<source stem>.json       op logs ("orvane/drawlog@1")
//
// and, in memory only, the previous scene of each source. Every file is written whole to
// a temporary name and renamed into place. Folders are made when their path is asked for.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/json/value.hpp"
#include "wiring/slots.hpp"

namespace orvane::runtime {
class Runtime;
}  // namespace orvane::runtime

namespace orvane::drawings {

class OverlayDocumentRequests;
namespace fs = std::filesystem;

namespace slots {
// The source the controls HUD views; unfilled or none: it views none ("no display").
extern wiring::Slot<std::function<std::optional<std::string>()>> controls_viewed_source;
}  // namespace slots

struct DrawingStoreConfig {
  fs::path data_dir;  // the application data folder
  std::shared_ptr<OverlayDocumentRequests> requests;
  // Shows a file or folder selected in the file manager.
  std::function<Status(const fs::path&)> reveal;
  // Sends an event to one window's pages ("overlay:<source>").
  std::function<Status(const std::string& label, std::string_view event, const json::Value&)> send;
  // Answered true once that window's page has started and hears events, false when it
  // failed. Unset: every page counts as started.
  std::function<std::shared_ptr<base::AnswerSlot<bool>>(const std::string& label)> page_started;
};

// How long a load waits for the overlay page to start (drawing just turned on, the window
// still being made or made anew).
inline constexpr std::chrono::milliseconds kOverlayStartWait{15000};

class DrawingStore {
 public:
  explicit DrawingStore(DrawingStoreConfig config);

  // ---- folders (each made when asked for) ----
  Result<fs::path> drawings_dir() const;
  Result<fs::path> saved_drawings_dir() const;
  Result<fs::path> drawing_autosave_dir() const;
  Result<fs::path> drawing_assets_dir() const;
  Result<fs::path> drawing_log_dir() const;
  // The source's last-session autosave file.
  Result<fs::path> autosave_file_path(std::string_view source) const;
  // The source's autosave file of this run.
  Result<fs::path> session_autosave_path(std::string_view source) const;

  // The given non-empty source, else the viewed one, else "no display".
  Result<std::string> resolve_drawing_source(const std::optional<std::string>& source) const;

  // Previous scene, last-session autosave, then the saved drawings, newest first.
  json::Value list_drawing_entries(std::string_view source) const;
  // "previous", "autosave" or a saved drawing's id; pictures put back as data URLs.
  Result<json::Value> read_drawing_document(std::string_view source, std::string_view id) const;
  // Saves under a free name made of the name's stem ("name", "name-2", ...); answers its
  // listing entry. A document without live shapes is "nothing to save".
  Result<json::Value> save_drawing_document(std::string_view name, json::Value doc) const;
  // Reads the drawing, keeps the overlay's current one as the previous scene, and hands
  // the drawing to the overlay page. Blocks up to the document request's time-out.
  Status load_drawing_into_overlay(const std::string& source, std::string_view id);
  // Keeps an unsaved drawing with live shapes as the source's previous scene, unless it is
  // the same drawing (same live shape ids) as the kept one, the last-session autosave or a
  // saved drawing.
  void keep_previous_scene(const std::string& source, json::Value doc);
  std::optional<json::Value> previous_scene_of(std::string_view source) const;
  // Removing a file that is not there succeeds.
  Status delete_saved_drawing(std::string_view id) const;
  Status discard_autosave(std::string_view source) const;
  Status reveal_drawings_folder() const;

  // The page commands that resolve their source or ask the overlay.
  Result<json::Value> save_current_drawing(std::string_view name,
                                           const std::optional<std::string>& source,
                                           std::optional<json::Value> doc);

  // Answered once the source's overlay page has started (see DrawingStoreConfig).
  std::shared_ptr<base::AnswerSlot<bool>> overlay_page_started(const std::string& source) const;

  OverlayDocumentRequests* requests() const { return config_.requests.get(); }

 private:
  Result<fs::path> sub_dir(std::string_view name) const;

  DrawingStoreConfig config_;
  mutable std::mutex previous_mu_;
  std::map<std::string, json::Value, std::less<>> previous_;
};

// The page command's load: the saved drawing `id` into the viewed source's overlay. A page
// that has not started yet would not hear the document, so the load waits for it, holding
// no thread, for at most `wait`, then reads and hands over the drawing on the runtime's
// blocking pool. `done` is called once, with the failure when the page did not start.
void load_saved_drawing(const std::shared_ptr<DrawingStore>& store, std::string id,
                        const std::shared_ptr<runtime::Runtime>& runtime,
                        std::function<void(Status)> done,
                        std::chrono::milliseconds wait = kOverlayStartWait);

}  // namespace orvane::drawings
