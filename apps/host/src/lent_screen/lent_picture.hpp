// The native viewer's picture on the lent screen: a click-through surface over the lent
// display, stacked directly below the lent screen's window, so that the transparent page
// keeps its panel, boxes and animations over the picture. It is shown while the full-screen
// viewer is up and hidden while the pointer is home.
//
// Threads: every call runs on any thread; frames are handed to the event loop one at a time
// (a newer frame replaces one that has not been shown yet), where the surfaces live.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lent_screen/native_viewer.hpp"
#include "native_surfaces/native_surface.hpp"
#include "orvane/base/geometry.hpp"

namespace orvane::lent_screen {

struct LentPictureServices {
  native_surfaces::SurfaceServices surfaces;
  // The rectangle of a "display:" source in physical pixels; none for any other id.
  std::function<std::optional<base::RealRect>(std::string_view source)> display_bounds;
  // The X11 id of the lent screen's window of the label; none while it has none.
  std::function<std::optional<std::uint32_t>(const std::string& label)> window_id;
};

class LentPictures : public std::enable_shared_from_this<LentPictures> {
 public:
  static std::shared_ptr<LentPictures> create(LentPictureServices services);

  // The size the viewer scales the screen's picture to: the display's pixels.
  std::optional<std::pair<std::int32_t, std::int32_t>> size_of(const std::string& screen) const;
  void frame(const std::string& screen, const ViewerFrame& frame);
  // Whether the full-screen viewer is up.
  void set_viewer(const std::string& screen, bool up);
  void drop(const std::string& screen);

 private:
  struct Picture {
    std::shared_ptr<const std::vector<std::uint8_t>> next;  // waiting for the event loop
    std::int32_t width = 0, height = 0;
    bool posted = false;
    bool up = false;
    std::unique_ptr<native_surfaces::NativeSurface> surface;  // event loop only
  };
  explicit LentPictures(LentPictureServices services) : services_(std::move(services)) {}
  void post(const std::string& screen);
  void show(const std::string& screen);  // event loop

  LentPictureServices services_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Picture>> pictures_;
};

}  // namespace orvane::lent_screen
