// How a screen recording receives its frames: the callable subscribed to the source's
// shared capture worker declares the application source's caps, drops frames while paused
// or after a resize it cannot follow, marks the first frame on the recording's clocks and
// pushes the frame's bytes into the pipeline without copying them.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "recording/clock.hpp"
#include "shared_source/shared_source.hpp"

typedef struct _GstElement GstElement;

namespace orvane::recording {

inline constexpr std::uint64_t kNoFirstFrame = std::numeric_limits<std::uint64_t>::max();
// How far ahead of the time it came a frame may be placed on the frame rate's grid.
inline constexpr double kMaxLeadSecs = 0.5;

// The cells a recording shares between its frame sink, its encoder probe, its status and
// the workers that follow its pause.
struct RecordingCells {
  std::atomic<std::uint64_t> frame_size{0};  // width in the low half, height in the high
  std::atomic<bool> paused{false};
  // Set as the take's stop reads its time map: the frames the feed still delivers while it
  // and the sound channels are wound down come after the take's end and are not pushed.
  std::atomic<bool> ended{false};
  std::atomic<std::uint64_t> first_frame_ns{kNoFirstFrame};  // pipeline running time
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> got_frame{false};
  // Frames that reached the encoder; frames the feed queue let go of because the encoder was
  // behind; frames that came faster than the frame rate could place.
  std::atomic<std::uint64_t> encoded{0};
  std::atomic<std::uint64_t> dropped_behind{0};
  std::atomic<std::uint64_t> dropped_early{0};

  std::uint64_t dropped() const { return dropped_behind.load() + dropped_early.load(); }

  std::pair<std::uint32_t, std::uint32_t> size() const {
    const std::uint64_t v = frame_size.load();
    return {static_cast<std::uint32_t>(v & 0xffffffffu), static_cast<std::uint32_t>(v >> 32)};
  }
  void set_size(std::uint32_t w, std::uint32_t h) {
    frame_size.store(static_cast<std::uint64_t>(w) | (static_cast<std::uint64_t>(h) << 32));
  }
};

struct DeclaredCaps {
  std::string format;
  std::int32_t width = 0;
  std::int32_t height = 0;
};

// The sink's own state; touched only by the thread that delivers the frames.
struct FrameSinkState {
  GstElement* appsrc = nullptr;  // one reference, released with the state
  std::uint32_t fps = 30;
  bool pinned = false;
  std::optional<DeclaredCaps> declared;
  bool warned_resize = false;
  std::shared_ptr<RecordingCells> cells;
  std::shared_ptr<RecordingClock> clock;
  // Called after each frame pushed (the pointer sampling of the side tracks).
  std::function<void()> after_push;

  FrameSinkState(GstElement* appsrc, std::uint32_t fps, bool pinned,
                 std::shared_ptr<RecordingCells> cells, std::shared_ptr<RecordingClock> clock);
  ~FrameSinkState();
  FrameSinkState(const FrameSinkState&) = delete;
  FrameSinkState& operator=(const FrameSinkState&) = delete;
};

// True when the frame was pushed or dropped by rule; false when the push failed.
bool push_recording_frame(FrameSinkState& state, const shared_source::SharedFrame& frame);
// The callable handed to the capture subscription.
shared_source::Deliver make_frame_sink(std::shared_ptr<FrameSinkState> state);

// Shifts every buffer entering the encoder "enc" by the first frame's running time (buffers
// before it are dropped), so the file starts at time zero, and places each frame on the grid
// of the frame rate its caps declare, so the file's frames are evenly timed however unevenly
// they came: a frame whose slot is taken goes to the next free one, and only a frame that
// would land more than kMaxLeadSecs ahead of its time is dropped (counted in the cells).
// Frames the feed queue "feed" lets go of while the encoder is behind are counted too.
void install_encoder_start_probe(GstElement* pipeline, std::shared_ptr<RecordingCells> cells);
// The same with the first frame's running time in a cell of its own (a webcam clip's).
void install_encoder_start_probe(GstElement* pipeline,
                                 std::shared_ptr<std::atomic<std::uint64_t>> first_frame_ns);
// The element's running time in nanoseconds; none until its pipeline runs with a clock.
std::optional<std::uint64_t> element_running_time_ns(GstElement* element);

// ORVANE_CAPTURE_NV12: false for "0", "no", "off", "false" (trimmed, any case), else true.
bool capture_prefers_nv12();

}  // namespace orvane::recording
