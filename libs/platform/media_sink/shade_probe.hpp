// A buffer probe on the "src" pad of a named queue of a media pipeline: every BGRA frame
// leaving the queue is handed to a shader that may rewrite it in place, and the queue's
// overruns (a one-frame leaky queue dropping its older frame) are reported. The probe never
// drops or blocks a buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

typedef struct _GstBin GstBin;

namespace orvane::platform {

struct ShadeFrame {
  std::uint8_t* data = nullptr;  // the first plane, from its offset to the end of the buffer
  std::size_t length = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t stride = 0;
};

// Rewrites the frame in place; answers whether it did. Called on the streaming thread.
using FrameShader = std::function<bool(const ShadeFrame& frame)>;

// Attaches the shader to the queue named `queue` in `bin` and `on_first_overrun` to the
// queue's first "overrun" (later ones are not reported). False when the queue or its "src"
// pad is missing.
bool attach_shade_probe(GstBin* bin, std::string_view queue, FrameShader shader,
                        std::function<void()> on_first_overrun);

}  // namespace orvane::platform
