// Shared-memory segments the X server writes pictures straight into (MIT-SHM), lent to
// the receivers of the pictures as their bytes.
//
// A reader takes a free segment, has the server fill it and lends it out; the receiver's
// buffer gives it back when dropped, from any thread, and a later `take` on the reader's
// thread finds it free again. So a stream of frames of one size reuses a few segments and
// neither allocates nor copies. Every call but the giving back runs on the reader's
// thread, the one that owns the connection: segments are attached and detached only there.
// A segment given back stays attached for a while even beyond the spares kept, so that a
// receiver that holds a varying number of frames does not have segments detached and made
// anew (each a fresh 8 MB the server faults in page by page) from one frame to the next.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orvane/pixels/buffer.hpp"
#include "platform/screen/linux/row_spans.hpp"
#include "platform/screen/linux/x11_connection.hpp"

#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

namespace orvane::platform::x11 {

class SegmentPool {
 public:
  struct Segment {
    XShmSegmentInfo info{};
    std::size_t capacity = 0;
    bool lent = false;
    // A depth-32 pixmap over the segment's first bytes and a picture on it, for reads the
    // server composes into the segment; made for one size at a time.
    Pixmap pixmap = 0;
    ::Picture picture = 0;
    int width = 0;
    int height = 0;
    // For a reader that keeps its pictures up to date row by row: whether the segment
    // holds a whole picture, and the rows drawn on the screen since it was read.
    bool written = false;
    RowSpans stale;
    std::chrono::steady_clock::time_point free_since{};
  };

  // Keeps at most `spares` free segments besides those lent out.
  SegmentPool(Connection& conn, std::size_t spares);
  // Detaches every segment from the server. Segments still lent stay mapped until their
  // buffers are dropped.
  ~SegmentPool();
  SegmentPool(const SegmentPool&) = delete;
  SegmentPool& operator=(const SegmentPool&) = delete;

  // Whether segments can be had at all (false once the server refused one: a server on
  // another machine, or the system's limits reached).
  bool usable() const { return usable_; }

  // A free segment of at least `bytes`, attached to the server; null when none can be
  // had. It stays free (and may be taken again) until it is lent.
  Segment* take(std::size_t bytes);
  // The same, preferring the written segment with the fewest stale rows (the one whose
  // picture is least out of date).
  Segment* take_freshest(std::size_t bytes);

  // Calls `f` with every segment attached now, lent or free.
  template <class F>
  void each(F f) {
    for (auto& s : segments_) f(*s);
  }

  // The first `size` bytes of a taken segment as a buffer; the segment is lent until the
  // buffer drops it.
  pixels::PixelBuffer lend(Segment& segment, std::size_t size);

  // Gives the segment a width x height pixmap of depth 32 and a picture of `format` on
  // it (rows packed, four bytes a pixel). False when the server refuses.
  bool ensure_pixmap(Segment& segment, int width, int height, XRenderPictFormat* format);

  // Lets go of the free segments, spares too, that have not been taken again for
  // `unused_for` since the pool saw them come back.
  void let_go_of_unused(std::chrono::steady_clock::duration unused_for);

  // Segments attached now, lent or free (for tests).
  std::size_t attached() const { return segments_.size(); }

 private:
  class Bank;

  // Marks the segments given back since the last call free, and lets go of free ones
  // beyond the spares that have not been used for a while.
  void collect();
  // Makes room for a segment of `bytes` where every free one is too small.
  void drop_a_free_one(std::size_t bytes);
  Segment* create(std::size_t bytes);
  // Frees the segment's pixmap and detaches it from the server (when the connection
  // lives); unmaps it too unless it is lent.
  void release(Segment& segment);
  void release_pixmap(Segment& segment);
  std::size_t free_count() const;

  Connection& c_;
  std::size_t spares_;
  bool usable_;
  std::shared_ptr<Bank> bank_;
  std::vector<std::unique_ptr<Segment>> segments_;
};

}  // namespace orvane::platform::x11
