// A stream of pictures of a display area that reads from the server only what was drawn.
//
// The stream follows what the server draws on the screen (a DAMAGE object on the root that
// reports each rectangle the damage grows by) and
// keeps each of its shared-memory segments up to date row by row: a picture is read into
// the segment whose picture is least out of date, and of it only the rows drawn on since
// that segment was last read, in full-width bands by XShmGetImage. A still screen costs the server
// nothing to read, and a stream asked for changes only gives no picture at all until something is
// drawn. The segments stay attached for the stream's life. The screen's size is followed from the
// root's configure events, not asked for at every read.
//
// An area that lies partly off the screen, a server without MIT-SHM or one whose pixels
// have another layout is read whole every time, as single pictures are.
#pragma once

#include <chrono>
#include <optional>
#include <utility>

// Before the X11 headers, whose macros (Status, None) would clash with it.
#include "platform/screen/screen.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include "platform/screen/linux/row_spans.hpp"
#include "platform/screen/linux/x11_connection.hpp"
#include "platform/screen/linux/x11_pixels.hpp"
#include "platform/screen/linux/x11_segments.hpp"

namespace orvane::platform::x11 {

class DisplayStream {
 public:
  // Pictures lent to the receiver come back for reuse; `spares` of them are kept free.
  DisplayStream(Connection& conn, const GrabArea& area, std::size_t spares);
  ~DisplayStream();
  DisplayStream(const DisplayStream&) = delete;
  DisplayStream& operator=(const DisplayStream&) = delete;

  ReadResult read();
  bool wait_for_change(std::chrono::steady_clock::time_point deadline);
  // From any thread.
  void interrupt();

  // How many rows the last read took from the server (tests and benchmarks).
  int rows_last_read() const { return rows_last_read_; }

 private:
  // Takes in the events received: drawings, the root's new size.
  void take_events();
  // Moves what was drawn since the last call into every segment's stale rows; answers
  // whether any of it lies on the area.
  bool collect_damage();
  void mark_all_stale();
  bool measure_root();
  bool inside_root() const;
  // Reads the rows into the segment; false when the server refused.
  bool read_rows(SegmentPool::Segment& segment, const RowSpans& rows);

  Connection& c_;
  GrabArea area_;
  bool changes_only_;
  SegmentPool segments_;
  PixelReader whole_;  // areas read whole (see above)
  Damage damage_ = 0;
  RowSpans drawn_;            // the rows of the area drawn on, reported and not yet collected
  bool damage_noted_ = true;  // a drawing was reported and not yet collected
  bool changed_ = true;       // something was drawn on the area since the last picture
  bool delivered_ = false;    // a picture was handed out
  bool layout_checked_ = false;
  bool layout_usable_ = false;
  bool told_ = false;
  int interrupt_fd_ = -1;
  int rows_last_read_ = 0;
  std::optional<std::pair<int, int>> root_size_;
};

}  // namespace orvane::platform::x11
