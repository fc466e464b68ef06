// Reading pixels from the X server: display areas from the root window, windows from
// their Composite pixmaps. A display area is the server's image of the root, which it
// copies into a shared-memory segment (XShmGetImage) that is then lent to the receiver,
// only its alpha set in place (or, for a receiver that reads no alpha, as it is). A window, whose picture holds its inferiors, is composed
// by Render straight into a segment, alpha already opaque, where the server offers MIT-SHM
// with shared pixmaps and Render; else it is read as the display is. Without MIT-SHM the
// image comes over the socket and is copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include "orvane/pixels/buffer.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_segments.hpp"

namespace orvane::platform::x11 {

// Blends the pointer's image into a picture of `area` (screen pixels); answers the rows of
// the picture it drew on, none when the pointer is elsewhere or cannot be read.
std::optional<std::pair<int, int>> draw_pointer(Connection& c, Picture& picture,
                                                const ScreenRect& area);

class PixelReader {
 public:
  // Pictures lent to receivers come back for reuse; `spare_pictures` of them are kept
  // free, so that reading the same area again allocates nothing.
  PixelReader(Connection& conn, std::size_t spare_pictures);
  ~PixelReader();
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  ReadResult read(const GrabArea& area);

  // Lets go of the pictures' shared memory kept for reuse that no read has taken again for
  // `unused_for`.
  void let_go_of_unused(std::chrono::steady_clock::duration unused_for) {
    segments_.let_go_of_unused(unused_for);
  }

 private:
  // What is read from: a drawable, its visual and depth, and the Render picture on it
  // when one is kept.
  struct Source {
    Drawable drawable = 0;
    Visual* visual = nullptr;
    int depth = 0;
    ::Picture picture = 0;
  };
  enum class Attempt { done, failed, unavailable };

  ReadResult read_display(const GrabArea& area);
  ReadResult read_window(const GrabArea& area);
  // Reads a w x h area of the source at (x, y) into the picture (whose width and height
  // are set) at (dx, dy); the rest of the picture is opaque black. Depth-24 pixels get an
  // opaque alpha. False with `error` set when the server refuses.
  bool read_into(const Source& src, int x, int y, int w, int h, Picture& out, int dx, int dy,
                 std::string& error);
  // The server composes the area into a segment.
  Attempt compose(const Source& src, int x, int y, int w, int h, Picture& out, int dx, int dy);
  // Sends the requests that compose the area into a segment and answers the segment,
  // which holds the picture once the server has answered a later request; null when the
  // server composes nothing here.
  SegmentPool::Segment* send_compose(const Source& src, int x, int y, int w, int h,
                                     const Picture& out, int dx, int dy);
  // Measures the root window into `root_size_`; false (and no size) when it cannot.
  bool measure_root();
  // The server's image of the area: into a segment, else over the socket. A whole area
  // read into a segment keeps its padding when the read asks for it.
  Attempt get_image(const Source& src, int x, int y, int w, int h, Picture& out, int dx, int dy,
                    std::string& error);
  // The window that holds `client` among the root's children (its frame), or none.
  ::Window frame_of(::Window client);

  Connection& c_;
  SegmentPool segments_;
  std::shared_ptr<pixels::BufferPool> pool_;  // pictures that are not segments
  XRenderPictFormat* argb_ = nullptr;         // null: the server composes nothing
  bool display_path_told_ = false;            // the way display areas are read is logged once
  bool keep_padding_ = false;                 // the current read's GrabArea::keep_padding
  std::optional<std::pair<unsigned, unsigned>> root_size_;
  ::Window client_ = 0;
  ::Window frame_ = 0;
};

}  // namespace orvane::platform::x11
