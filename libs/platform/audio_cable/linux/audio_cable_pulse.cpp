// The endpoints of the running PulseAudio server, read afresh for each question on one main
// loop of the process (libpulse's threaded loop, started at the first question). A listing
// holds no thread while it waits: it is a connection on that loop with a timer of a second,
// and whichever of its end, a failure or the timer comes first answers it.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "orvane/base/thread.hpp"
#include "platform/audio_cable/audio_cable.hpp"

namespace orvane::platform {
namespace {

constexpr pa_usec_t kPatienceUsec = 1'000'000;

// The process's loop: started once, never stopped (a question may come until the end).
pa_threaded_mainloop* shared_loop() {
  static pa_threaded_mainloop* loop = [] {
    pa_threaded_mainloop* l = pa_threaded_mainloop_new();
    if (l == nullptr) return l;
    pa_threaded_mainloop_set_name(l, "orvane-pulse");
    if (pa_threaded_mainloop_start(l) < 0) {
      pa_threaded_mainloop_free(l);
      return static_cast<pa_threaded_mainloop*>(nullptr);
    }
    return l;
  }();
  return loop;
}

// One listing on the loop; every step but the first runs on the loop's thread.
struct Listing {
  pa_mainloop_api* api = nullptr;
  AudioFlow flow = AudioFlow::playback;
  AudioEndpoints::Answer answer;
  pa_context* ctx = nullptr;
  pa_operation* op = nullptr;
  pa_time_event* timer = nullptr;
  bool done = false;
  std::vector<AudioEndpoint> endpoints;
  std::vector<AudioEndpoint> result;
};

// After the step that ended the listing: the connection is let go of and the listing answered.
void close_listing(pa_mainloop_api* api, pa_defer_event* e, void* data) {
  api->defer_free(e);
  std::unique_ptr<Listing> l(static_cast<Listing*>(data));
  if (l->timer != nullptr) api->time_free(l->timer);
  if (l->ctx != nullptr) {
    pa_context_disconnect(l->ctx);
    pa_context_unref(l->ctx);
  }
  auto answer = std::move(l->answer);
  auto result = std::move(l->result);
  l.reset();
  // An answer that throws ends nothing but itself: the loop goes on for the next question.
  if (answer) (void)base::run_contained([&] { answer(std::move(result)); });
}

// The first end of a listing wins; the rest of the work is left to the next turn of the loop.
void end_listing(Listing* l, std::vector<AudioEndpoint> result) {
  if (l->done) return;
  l->done = true;
  l->result = std::move(result);
  if (l->op != nullptr) {
    pa_operation_cancel(l->op);
    pa_operation_unref(l->op);
    l->op = nullptr;
  }
  if (l->ctx != nullptr) pa_context_set_state_callback(l->ctx, nullptr, nullptr);
  l->api->defer_new(l->api, close_listing, l);
}

void on_sink(pa_context*, const pa_sink_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (l->done) return;
  if (eol != 0 || info == nullptr) return end_listing(l, std::move(l->endpoints));
  if (!info->name || !info->description) return;
  AudioEndpoint e{info->name, info->description};
  // PulseAudio names the module; PipeWire's sound server names the factory of its node.
  const std::string_view driver = info->driver ? info->driver : "";
  const char* factory = pa_proplist_gets(info->proplist, "factory.name");
  e.null_sink = driver.find("null-sink") != std::string_view::npos ||
                (factory != nullptr && std::string_view(factory) == "support.null-audio-sink");
  l->endpoints.push_back(std::move(e));
}

void on_source(pa_context*, const pa_source_info* info, int eol, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (l->done) return;
  if (eol != 0 || info == nullptr) return end_listing(l, std::move(l->endpoints));
  // What an output plays is not something other programs pick as a microphone.
  if (info->monitor_of_sink != PA_INVALID_INDEX) return;
  if (!info->name || !info->description) return;
  AudioEndpoint e{info->name, info->description};
  if (const char* master = pa_proplist_gets(info->proplist, "device.master_device")) {
    e.records = master;
  }
  l->endpoints.push_back(std::move(e));
}

void on_state(pa_context* ctx, void* data) {
  auto* l = static_cast<Listing*>(data);
  if (l->done) return;
  const pa_context_state_t state = pa_context_get_state(ctx);
  if (!PA_CONTEXT_IS_GOOD(state)) return end_listing(l, {});
  if (state != PA_CONTEXT_READY || l->op != nullptr) return;
  l->op = l->flow == AudioFlow::playback ? pa_context_get_sink_info_list(ctx, on_sink, l)
                                         : pa_context_get_source_info_list(ctx, on_source, l);
  if (l->op == nullptr) end_listing(l, {});
}

void on_patience_over(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
  end_listing(static_cast<Listing*>(data), {});
}

// Starts the listing; the loop's lock is held.
void start_listing(pa_threaded_mainloop* loop, AudioFlow flow, AudioEndpoints::Answer answer) {
  auto* l = new Listing();
  l->api = pa_threaded_mainloop_get_api(loop);
  l->flow = flow;
  l->answer = std::move(answer);
  l->ctx = pa_context_new(l->api, "orvane");
  if (l->ctx == nullptr) return end_listing(l, {});
  l->timer = pa_context_rttime_new(l->ctx, pa_rtclock_now() + kPatienceUsec, on_patience_over, l);
  pa_context_set_state_callback(l->ctx, on_state, l);
  // Never starts a server for the question.
  if (pa_context_connect(l->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) end_listing(l, {});
}

class PulseEndpoints final : public AudioEndpoints {
 public:
  std::vector<AudioEndpoint> list(AudioFlow flow) override {
    auto answered = std::make_shared<std::promise<std::vector<AudioEndpoint>>>();
    auto future = answered->get_future();
    list_async(flow, [answered](std::vector<AudioEndpoint> endpoints) {
      answered->set_value(std::move(endpoints));
    });
    // The listing's own timer answers within a second; this is only a backstop.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return {};
    return future.get();
  }

  void list_async(AudioFlow flow, Answer answer) override {
    pa_threaded_mainloop* loop = shared_loop();
    if (loop == nullptr) return answer({});
    // An answer that asks again runs on the loop's thread, which holds its lock already.
    const bool on_loop = pa_threaded_mainloop_in_thread(loop) != 0;
    if (!on_loop) pa_threaded_mainloop_lock(loop);
    start_listing(loop, flow, std::move(answer));
    if (!on_loop) pa_threaded_mainloop_unlock(loop);
  }
};

}  // namespace

std::shared_ptr<AudioEndpoints> pulse_audio_endpoints() {
  return std::make_shared<PulseEndpoints>();
}

}  // namespace orvane::platform
