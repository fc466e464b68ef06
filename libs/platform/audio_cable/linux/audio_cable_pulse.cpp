// The endpoints of the running PulseAudio server, read once per question on a private main
// loop that gives up after a second.
#include <pulse/pulseaudio.h>

#include <chrono>

#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {
namespace {

constexpr auto kPatience = std::chrono::seconds(1);

// Runs one listing on a private main loop: `start` begins the operation once the context is
// ready; the listing's callbacks set `done`. False when it did not finish within a second.
template <class Start>
bool run_listing(Start start, const bool& done) {
  pa_mainloop* loop = pa_mainloop_new();
  if (loop == nullptr) return false;
  pa_context* ctx = pa_context_new(pa_mainloop_get_api(loop), "orvane");
  pa_operation* op = nullptr;
  if (ctx != nullptr && pa_context_connect(ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      const pa_context_state_t state = pa_context_get_state(ctx);
      if (!PA_CONTEXT_IS_GOOD(state)) break;
      if (state == PA_CONTEXT_READY && op == nullptr) {
        op = start(ctx);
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
  return done;
}

struct EndpointListing {
  std::vector<AudioEndpoint> endpoints;
  bool done = false;
};

void on_endpoint_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* listing = static_cast<EndpointListing*>(data);
  if (eol != 0 || info == nullptr) {
    listing->done = true;
    return;
  }
  if (!info->name || !info->description) return;
  AudioEndpoint e{info->name, info->description};
  // PulseAudio names the module; PipeWire's sound server names the factory of its node.
  const std::string_view driver = info->driver ? info->driver : "";
  const char* factory = pa_proplist_gets(info->proplist, "factory.name");
  e.null_sink = driver.find("null-sink") != std::string_view::npos ||
                (factory != nullptr && std::string_view(factory) == "support.null-audio-sink");
  listing->endpoints.push_back(std::move(e));
}

void on_endpoint_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* listing = static_cast<EndpointListing*>(data);
  if (eol != 0 || info == nullptr) {
    listing->done = true;
    return;
  }
  // What an output plays is not something other programs pick as a microphone.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  if (!info->name || !info->description) return;
  AudioEndpoint e{info->name, info->description};
  if (const char* master = pa_proplist_gets(info->proplist, "device.master_device")) {
    e.records = master;
  }
  listing->endpoints.push_back(std::move(e));
}

class PulseEndpoints final : public AudioEndpoints {
 public:
  std::vector<AudioEndpoint> list(AudioFlow flow) override {
    EndpointListing listing;
    const bool done = run_listing(
        [&](pa_context* ctx) {
          return flow == AudioFlow::playback
                     ? pa_context_get_sink_info_list(ctx, on_endpoint_sink, &listing)
                     : pa_context_get_source_info_list(ctx, on_endpoint_source, &listing);
        },
        listing.done);
    if (!done) return {};
    return listing.endpoints;
  }
};

}  // namespace

std::shared_ptr<AudioEndpoints> pulse_audio_endpoints() {
  return std::make_shared<PulseEndpoints>();
}

}  // namespace orvane::platform
