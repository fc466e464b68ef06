// The outputs of the running PulseAudio server, read once per question on a private main
// loop that gives up after a second.
#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {
namespace {

constexpr auto kPatience = std::chrono::seconds(1);

struct Listing {
  std::vector<AudioSinkInfo> sinks;
  bool done = false;
};

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* listing = static_cast<Listing*>(data);
  if (eol != 0 || info == nullptr) {
    listing->done = true;
    return;
  }
  AudioSinkInfo s;
  if (info->name) s.name = info->name;
  if (info->description) s.description = info->description;
  if (info->driver) s.driver = info->driver;
  if (info->monitor_source_name) s.monitor_source = info->monitor_source_name;
  if (info->proplist) {
    if (const char* f = pa_proplist_gets(info->proplist, "factory.name")) s.factory = f;
  }
  listing->sinks.push_back(std::move(s));
}

class PulseOutputs final : public AudioOutputs {
 public:
  std::vector<AudioSinkInfo> sinks() override {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) return {};
    pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "orvane");
    Listing listing;
    pa_operation* op = nullptr;
    if (ctx != nullptr && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (!listing.done && std::chrono::steady_clock::now() < deadline) {
        const pa_context_state_t state = pa_context_get_state(ctx);
        if (!PA_CONTEXT_IS_GOOD(state)) break;
        if (state == PA_CONTEXT_READY && op == nullptr) {
          op = pa_context_get_sink_info_list(ctx, on_sink, &listing);
          if (op == nullptr) break;
        }
        // Wakes at least every 50 ms to look at the deadline.
        if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 ||
            pa_mainloop_dispatch(loop) < 0) {
          break;
        }
      }
      if (op != nullptr) {
        pa_operation_cancel(op);
        pa_operation_unref(op);
      }
      pa_context_disconnect(ctx);
    }
    if (ctx != nullptr) pa_context_unref(ctx);
    pa_mainloop_free(loop);
    if (!listing.done) return {};
    return listing.sinks;
  }
};

}  // namespace

std::shared_ptr<AudioOutputs> pulse_audio_outputs() {
  return std::make_shared<PulseOutputs>();
}

}  // namespace orvane::platform
