// Finishing a capture: the crop page's commit turns the episode's frame of the chosen
// display into a capture in the library, then the follow-up ("copy", "download", "edit").
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "capture_editor/records/records.hpp"
#include "capture_editor/save.hpp"
#include "captures/listing.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/result.hpp"

namespace orvane::commands {
class SharedState;
}
namespace orvane::platform::shell {
class Shell;
}
namespace orvane::scroll_shot {
struct ScrollRequest;
}
namespace orvane::runtime {
class BlockingPool;
}

namespace orvane::capture_take {

enum class ThenAction : std::uint8_t { copy = 0, download = 1, edit = 2 };

struct FinishRequest {
  std::string source;
  std::optional<capture_edit::Region> region;  // fractions of the frame; none: all of it
  // The offered area the user picked for the region (a window, a saved area), by its id.
  std::optional<std::string> area;
  // The scrolling capture asked for (the page's request as the scroll reader took it).
  std::shared_ptr<const scroll_shot::ScrollRequest> scroll;
  std::optional<ThenAction> then;
  bool copy = true;
  std::optional<capture_edit::FramingSubmission> framing;
  // Where a scrolling run refreshes its controls HUD, so that it goes on looking meanwhile;
  // none: on the run's own thread.
  std::shared_ptr<runtime::BlockingPool> refresh_pool;
};

// How long a finish waits for the session to fill the episode.
inline constexpr std::chrono::seconds kFramesWait{10};

// The whole finish. Answers the new capture's id, none when there was nothing to save (also
// when the session did not fill the episode within `wait`), or the error.
Result<std::optional<std::string>> finish_capture_command(
    commands::SharedState& app, hud::PendingCapture& pending, const FinishRequest& request,
    std::chrono::milliseconds wait = kFramesWait);

// What a capture is named after: the application and the title of what it shows.
struct ShownName {
  std::optional<std::string> app;
  std::optional<std::string> title;
  bool operator==(const ShownName&) const = default;
};

// The name of what a still capture of a display shows: for a picked window its title and
// application, for a saved area its name, for a drawn rectangle the window under its centre
// (the topmost offered window area holding it), nothing for a rectangle over no window (the
// capture then goes by its id); none for the whole display, which keeps the grab's own (the
// front-most window over the display).
std::optional<ShownName> shown_name(const std::vector<capture_shot::AreaEntry>& areas,
                                    const std::optional<std::string>& area,
                                    const std::optional<capture_edit::Region>& region);

// Saves one frame as a new capture and deletes its temporary files; answers the id. `name`,
// when given, names the capture in place of the grab's application and title.
Result<std::string> save_finished_capture(
    const captures::CaptureStore& store, const hud::SourceFrame& frame,
    const std::optional<capture_edit::Region>& region,
    const std::optional<capture_edit::FramingSubmission>& framing = std::nullopt,
    const std::optional<ShownName>& name = std::nullopt);

// Copies the capture's file to the clipboard; false (with a warning) when it could not.
bool quick_copy_capture(commands::SharedState& app, const captures::CaptureStore& store,
                        const std::string& id);
Status run_then_action(commands::SharedState& app, const captures::CaptureStore& store,
                       const std::string& id, ThenAction then,
                       const std::optional<capture_edit::Region>& region);
// The capture's file copied into the Downloads folder under a readable free name.
Result<std::filesystem::path> capture_library_save_file(const captures::CaptureStore& store,
                                                        const std::string& id,
                                                        const std::filesystem::path& downloads);
// The free file name for a capture in a folder: its title (else suggested title) as ASCII
// letters and digits with "-" between runs, else the file's stem, else "capture"; then its
// extension; "-2", "-3"... before the extension while taken.
std::filesystem::path download_file_name(const std::filesystem::path& folder,
                                         const captures::CaptureRecord& record);

// Leaves the crop surfaces for the drawing pen (`canvas` false) or a blank canvas.
void leave_capture_for(commands::SharedState& app, hud::PendingCapture& pending, bool canvas);

// capture_library_save_file into the user's Downloads folder, made when it is missing.
Result<std::filesystem::path> save_capture_to_downloads(const captures::CaptureStore& store,
                                                        const std::string& id);

// "captures:capture" {captureId, region, edit false, copied} to the captures HUD; for a
// scrolling capture that did not scroll or ended before the end of its document, also
// "incomplete": true and "stopped": what the user is told of it (`stopped`, empty for none).
void push_capture_hud_to(platform::shell::Shell& shell, const std::string& id,
                         const std::optional<capture_edit::Region>& region, bool copied,
                         const std::string& stopped = "");

}  // namespace orvane::capture_take
