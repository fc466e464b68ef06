// The shape of what a transparent window's page paints, found from a snapshot's pixels on a
// thread of the shell's own, so that a full-screen page's repaint costs the main loop only
// the apply of the finished region.
#pragma once

#include <cairo.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::platform::shell {

// The pixels of one image surface, read on the thread that owns the surface. The bytes stay
// valid while the surface is held and are only read.
struct PixelsView {
  const unsigned char* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  cairo_format_t format = CAIRO_FORMAT_INVALID;
  double scale_x = 1.0;  // the surface's device scale
  double scale_y = 1.0;
};

// The view of an image surface (flushed first); an empty view for any other surface.
PixelsView pixels_of(cairo_surface_t* surface);

// Whether two views hold the same pixels: the same size, layout and bytes. Two empty views
// are the same.
bool same_pixels(const PixelsView& a, const PixelsView& b);

// Whether region_of_paint reads these pixels itself: an ARGB32 or RGB24 picture at a device
// scale of 1. Any other surface is left to GDK's reading of it.
bool paint_readable(const PixelsView& pixels);

// The pixels whose alpha is one half or more, as a region of whole pixels (an RGB24 picture
// is painted all over), the same region GDK finds for the surface; nullptr when the pixels
// are not paint_readable. Built from rows of runs merged into bands, in one go.
cairo_region_t* region_of_paint(const PixelsView& pixels);

// Whether a snapshot painted `painted` away from the parts that take the pointer: more than
// half of it outside every part grown by `margin` on each side. A panel's page paints within
// its parts (a shadow reaches a little further); a snapshot asked for before the page told
// parts at another place shows the page as it was laid out before. No parts: never.
bool painted_away_from_parts(const cairo_region_t* painted,
                             const std::vector<cairo_rectangle_int_t>& parts, int margin);

// What a window shown from its page's snapshots keeps of one: the part its page painted, a
// small picture where the snapshot is a full-screen one that is clear around a panel.
struct KeptPaint {
  cairo_surface_t* surface = nullptr;  // owned by the holder
  int x = 0;                           // where its first pixel lies in the snapshot
  int y = 0;
};

// The smallest rectangle of an ARGB32 picture (paint_readable) outside which every pixel is
// clear (all of its bytes 0, as the transparent pixels of a premultiplied picture are), copied
// into a picture of its own; one clear pixel at the origin when nothing is painted. Drawn at
// its place with the SOURCE operator, it gives what the whole snapshot gives. A picture that
// is not paint_readable, or opaque (RGB24), is kept whole: a new reference to `whole`.
KeptPaint keep_paint(cairo_surface_t* whole, const PixelsView& pixels);

// How long a page shown from its snapshots waits before it is read again, after `quiet`
// readings in a row found it as it was: 200 ms after a change, then twice as long after each
// quiet reading, and no more reading after the third (the page then waits for the next sign
// of a change). A repaint is followed closely and a page at rest costs three readings over
// 1.4 s, not one every 200 ms for a second.
std::optional<std::chrono::milliseconds> next_paint_look(int quiet);

// How a worker's thread shares the cores.
enum class WorkerPriority {
  // Low: it never takes the core from the thread that posts to it, and gets less of a core
  // while others want one. For work that computes.
  background,
  // The process's usual one. For work that holds what other threads wait for while it runs,
  // such as the process's memory map when it returns memory to the system: a thread of low
  // priority, kept off the cores while it holds it, would hold the main loop up with it.
  usual,
};

// Runs jobs one after another, in the order given, on one named thread. Jobs still queued
// when it goes are dropped unrun (each one's captures are released on the thread that
// destroys the worker).
class SerialWorker {
 public:
  explicit SerialWorker(std::string name, WorkerPriority priority = WorkerPriority::background);
  ~SerialWorker();
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  // Answers false when the job cannot run here (no thread could be started, or the worker is
  // going): the caller then runs it itself.
  bool post(std::function<void()> job);

 private:
  std::string name_;
  base::Queue<std::function<void()>> jobs_;
  base::OwnedThread thread_;
  bool failed_ = false;  // the thread could not be started
};

}  // namespace orvane::platform::shell
