// The native viewer's picture on the lent screen: a click-through surface over the lent
// display, stacked directly below the lent screen's window, so that the transparent page
// keeps its panel, boxes and animations over the picture. While the full-screen viewer is up
// it shows the whole picture; while the pointer is home it shows the picture shrunk into the
// box of the page's picture-in-picture panel, or nothing when the page shows no panel.
//
// Threads: every call runs on any thread; frames are handed to the event loop one at a time
// (a newer frame replaces one that has not been shown yet), where the surfaces live. The
// panel's small picture is made on the thread that hands the frame over.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lent_screen/lent_screen.hpp"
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
  // Where the page's panel shows the picture (the window's pixels from its corner, which is
  // the display's); none while the page shows no panel.
  void set_pip_box(const std::string& screen, std::optional<PipBox> box);
  void drop(const std::string& screen);

 private:
  using Pixels = std::shared_ptr<const std::vector<std::uint8_t>>;
  struct Picture {
    Pixels last;  // the latest whole picture
    std::int32_t width = 0, height = 0;
    Pixels small;  // the latest picture shrunk to `small_size`
    std::pair<std::int32_t, std::int32_t> small_size{0, 0};
    bool fresh = false;  // a picture the event loop has not shown yet
    bool posted = false;
    bool up = false;
    std::optional<PipBox> pip;
    double scale = 1;  // the surface's pixels per page pixel, once it exists
    std::unique_ptr<native_surfaces::NativeSurface> surface;  // event loop only
  };
  // The panel's picture size in the surface's pixels; none when there is nothing to shrink to.
  static std::optional<std::pair<std::int32_t, std::int32_t>> small_size_of(const Picture& p);
  explicit LentPictures(LentPictureServices services) : services_(std::move(services)) {}
  void post(const std::string& screen);
  void show(const std::string& screen);  // event loop

  LentPictureServices services_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Picture>> pictures_;
};

// A BGRA picture shrunk (or grown) to width × height, each pixel the mean of the source
// pixels it covers.
std::vector<std::uint8_t> resize_bgra(const std::vector<std::uint8_t>& bgra, std::int32_t width,
                                      std::int32_t height, std::int32_t to_width,
                                      std::int32_t to_height);

}  // namespace orvane::lent_screen
