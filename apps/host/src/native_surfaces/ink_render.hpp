// The ink render thread: one thread ("ink-surface") paints the ink of every source that has
// an ink window. While a source has something to paint (or a backdrop to ask for) it waits on
// its channel at most 4 ms, else until a message comes; it drains what is queued, and paints a
// source only when something changed, at most once per 16 ms and never while that source's
// last frame is still on its way to the event-loop thread. It never touches a window: each
// painted frame is posted as an InkFrameJob, and the in-flight flag it sets is cleared by
// the job.
//
// InkRenderer holds the thread's state and is driven with explicit times, so the pacing can
// be tested without a clock; run_ink_render_loop is the thread body around it.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native_surfaces/ink_pictures.hpp"
#include "native_surfaces/native_surface.hpp"
#include "orvane/base/sync.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::native_surfaces {

// Where a page's answer goes: true once its scene is on the screen. The first answer counts.
using InkAnswer = std::shared_ptr<base::AnswerSlot<bool>>;
using InFlight = std::shared_ptr<std::atomic<bool>>;

struct InkDisplaySize {
  double width = 0;  // logical pixels
  double height = 0;
  double scale = 1;
  bool operator==(const InkDisplaySize&) const = default;
};

struct ClipBox {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const ClipBox&) const = default;
};
using ClipList = std::optional<std::vector<ClipBox>>;

struct BackdropPicture {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A grabbed BGRA picture (rows packed) as RGBA, reduced so that its longer side is at most
// 640 pixels (each output pixel the average of the input pixels it covers).
BackdropPicture reduce_backdrop_bgra(const std::uint8_t* bgra, std::int32_t width,
                                     std::int32_t height);

namespace ink_message {
struct Displays {
  std::map<std::string, InkDisplaySize> sizes;
};
struct Scene {
  InkAnswer answer;  // may be null
  std::string source;
  std::optional<InkScene> scene;
  draw::Transform view = draw::kIdentity;
};
struct Clip {
  std::string source;
  ClipList rects;
};
struct Backdrop {
  std::string source;
  std::optional<BackdropPicture> picture;
};
struct Repaint {
  std::string source;
};
struct Pictures {};
struct Stop {};
}  // namespace ink_message

using InkMessage = std::variant<ink_message::Displays, ink_message::Scene, ink_message::Clip,
                                ink_message::Backdrop, ink_message::Repaint, ink_message::Pictures,
                                ink_message::Stop>;
using InkChannel = std::shared_ptr<base::Queue<InkMessage>>;

// What the render thread hands to the event-loop thread for one source. No frame: clear.
struct InkFrameJob {
  std::string source;
  std::vector<InkAnswer> waiters;
  InFlight in_flight;
  std::optional<LayerFrame> frame;
};

// Answers every waiter with the value; gone receivers are passed over.
void answer_ink_waiters(std::vector<InkAnswer>& waiters, bool value);

struct InkRendererHooks {
  // Posts a job to the event-loop thread; false when it cannot.
  std::function<bool(InkFrameJob)> post;
  // Starts a backdrop worker for the source that answers with one Backdrop message; false
  // when it cannot be started.
  std::function<bool(const std::string& source)> start_backdrop;
  // The blob folder for image shapes, asked at start and on Pictures.
  std::function<std::optional<std::filesystem::path>()> pictures_folder;
  // Where the thread's own Backdrop answers go (when no worker can be started).
  std::function<void(InkMessage)> send_self;
};

class InkRenderer {
 public:
  struct Display {
    std::optional<canvas::Canvas2d> canvas;
    std::vector<draw::Shape> shapes;
    std::vector<InkAnswer> waiters;
    ClipList clip;
    InkClips clips;
    InFlight in_flight = std::make_shared<std::atomic<bool>>(false);
    InkDisplaySize size;
    draw::Transform view = draw::kIdentity;
    std::optional<canvas::Image> backdrop;
    double backdrop_time = -1.0 / 0.0;
    double last_paint = -1.0 / 0.0;
    bool needs_backdrop = false;
    bool dirty = false;
    bool shown = false;
    bool backdrop_requested = false;
    draw::ScratchCanvases scratch;
  };

  explicit InkRenderer(InkRendererHooks hooks);
  // Handles one message at `now` (ms since start); false once it was Stop.
  bool handle(InkMessage message, double now);
  // The backdrop and paint steps of every source.
  void pass(double now);
  // Whether a pass may do something yet (a change not yet painted, a backdrop to ask for):
  // without one the thread waits for the next message.
  bool has_work() const;
  // Answers every waiter false (Stop).
  void answer_all_false();
  const Display* display(const std::string& source) const;

 private:
  void backdrop_step(const std::string& source, Display& d, double now);
  void paint_step(const std::string& source, Display& d, double now);
  std::optional<LayerFrame> paint(Display& d);

  InkRendererHooks hooks_;
  InkPictureSource pictures_;
  std::map<std::string, Display> displays_;
};

// The thread body: receives (with a 4 ms timeout while the renderer has work), handles the
// message and everything queued, then runs a pass; ends on Stop or when the channel is
// closed.
void run_ink_render_loop(const InkChannel& channel, InkRenderer& renderer);

}  // namespace orvane::native_surfaces
