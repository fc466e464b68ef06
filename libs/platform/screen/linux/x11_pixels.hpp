// Reading pixels from the X server: display areas from the root window, windows from
// their Composite pixmaps, through a shared-memory image when the server offers MIT-SHM.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "orvane/pixels/buffer.hpp"
#include "platform/screen/linux/x11_connection.hpp"

namespace orvane::platform::x11 {

class PixelReader {
 public:
  // Pictures come from a pool that keeps `spare_pictures` buffers given back by their
  // receivers, so that reading the same area again allocates nothing.
  PixelReader(Connection& conn, std::size_t spare_pictures);
  ~PixelReader();
  PixelReader(const PixelReader&) = delete;
  PixelReader& operator=(const PixelReader&) = delete;

  ReadResult read(const GrabArea& area);

 private:
  ReadResult read_display(const GrabArea& area);
  ReadResult read_window(const GrabArea& area);
  // Reads a w x h area of a drawable at (x, y) into the picture at (dx, dy). Depth-24
  // pixels get an opaque alpha. False with `error` set when the server refuses.
  bool get_image(Drawable d, Visual* visual, int depth, int x, int y, int w, int h, Picture& out,
                 int dx, int dy, std::string& error);
  bool ensure_segment(std::size_t bytes);
  void release_segment();
  void draw_pointer(Picture& picture, const ScreenRect& area);
  // The window that holds `client` among the root's children (its frame), or none.
  ::Window frame_of(::Window client);

  Connection& c_;
  std::shared_ptr<pixels::BufferPool> pool_;
  XShmSegmentInfo shm_{};
  std::size_t shm_size_ = 0;
  bool shm_usable_ = false;
  ::Window client_ = 0;
  ::Window frame_ = 0;
};

}  // namespace orvane::platform::x11
