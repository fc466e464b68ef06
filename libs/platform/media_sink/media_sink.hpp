// Pictures handed out of a media pipeline through an application sink: a pipeline given as
// text runs, and every sample that reaches the sink of the given name is passed on as its
// bytes with the width and height its caps announce. The linux implementation runs
// GStreamer; the sample callback runs on the pipeline's streaming thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"

namespace orvane::platform {

struct SinkSample {
  // The sample's bytes; none when it has no buffer or the buffer cannot be read.
  std::optional<std::vector<std::uint8_t>> bytes;
  std::int32_t width = 0;  // from the caps' first structure; 0 when absent or below 1
  std::int32_t height = 0;
};

// Takes one sample; runs on the streaming thread.
using SampleHandler = std::function<void(SinkSample)>;

// A running pipeline; destroying it stops the pipeline.
class SinkPipeline {
 public:
  virtual ~SinkPipeline() = default;
  // Whether the pipeline has ended (end of stream or an error).
  virtual bool ended() const = 0;
};

// Starts `description` (gst-launch syntax) and hands every sample of the application sink
// named `sink_name` to `on_sample`. Fails when the text cannot be parsed, has no such sink
// or the pipeline cannot start.
Result<std::unique_ptr<SinkPipeline>> start_sink_pipeline(const std::string& description,
                                                          const std::string& sink_name,
                                                          SampleHandler on_sample);

}  // namespace orvane::platform
