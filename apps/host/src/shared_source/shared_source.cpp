#include "shared_source/shared_source.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "orvane/base/log.hpp"

namespace orvane::shared_source {

namespace {
constexpr std::string_view kSharedSourceLog = "orvane::shared_source";
}

class FrameQueue {
 public:
  // Appends a frame, dropping the oldest when 8 are queued; nothing once closed.
  void push(const SharedFrame& frame) {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      if (frames_.size() >= kQueuedFramesPerConsumer) frames_.pop_front();
      frames_.push_back(frame);
    }
    cv_.notify_one();
  }
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }
  // The source's capture ended by itself: the frames queued are delivered, then no more.
  void end_of_source() {
    {
      std::lock_guard lock(mu_);
      if (closed_) return;
      closed_ = true;
      source_ended_ = true;
    }
    cv_.notify_all();
  }
  // The subscriber's notice of the source's end, once its subscription is made; answered back
  // when the delivery already ended for that reason (the caller tells it then).
  SourceEnded arm_end(SourceEnded ended) {
    std::lock_guard lock(mu_);
    if (delivered_ && source_ended_) return ended;
    ended_ = std::move(ended);
    return {};
  }
  // The delivery thread is done: the notice to give, when the source's end is why.
  SourceEnded finish_delivery() {
    std::lock_guard lock(mu_);
    delivered_ = true;
    if (!source_ended_) return {};
    return std::exchange(ended_, {});
  }
  // The oldest frame; none once closed and drained.
  std::optional<SharedFrame> take() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !frames_.empty() || closed_; });
    if (frames_.empty()) return std::nullopt;
    SharedFrame f = std::move(frames_.front());
    frames_.pop_front();
    return f;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<SharedFrame> frames_;
  bool closed_ = false;
  bool source_ended_ = false;
  bool delivered_ = false;
  SourceEnded ended_;
};

namespace {

struct SharedConsumer {
  std::uint64_t id = 0;
  std::shared_ptr<FrameQueue> queue;
  std::uint32_t fps = 1;
  std::optional<OutputSize> max_output;
  bool changes_only = false;
};

struct ConsumerList {
  std::mutex mu;
  std::vector<SharedConsumer> consumers;
  // The newest frame, for a consumer that joins: a stream of changes may give no other
  // for a long while.
  SharedFrame latest;
};

// The consumers of a list are told that their source ended by itself.
void tell_source_ended(ConsumerList& list) {
  std::lock_guard lock(list.mu);
  for (auto& c : list.consumers) c.queue->end_of_source();
}

// Marks a capture stream as ended when the stream lets go of its frame callback. A stream
// that ends without its stop flag set (its source went away) tells its consumers, once it
// had started: a stream the backend refused to start ends nothing.
struct StreamEndMark {
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
  screen_capture::StopFlag stop;
  std::weak_ptr<ConsumerList> list;
  std::atomic<bool> started{false};
  void tell_if_ended_by_itself() {
    if (stop->load()) return;
    if (auto l = list.lock()) tell_source_ended(*l);
  }
  // After the backend started the stream (which may have ended already).
  void note_started() {
    started.store(true);
    if (ended->load()) tell_if_ended_by_itself();
  }
  ~StreamEndMark() {
    ended->store(true);
    if (started.load()) tell_if_ended_by_itself();
  }
};

struct StartedStream {
  std::thread thread;
  screen_capture::StopFlag stop;
  std::shared_ptr<std::atomic<bool>> ended;
};

std::uint32_t at_least_one(std::uint32_t fps) { return fps == 0 ? 1 : fps; }

}  // namespace

struct WorkerState {
  StreamRequest request;
  Arbitrated arbitrated;
  std::shared_ptr<ConsumerList> consumers;
  screen_capture::StopFlag stop;
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> ended;
};

struct RegistryState {
  std::shared_ptr<CaptureBackend> backend;
  std::mutex mu;
  std::map<std::string, std::unique_ptr<WorkerState>, std::less<>> workers;
  std::uint64_t next_consumer = 0;
};

std::string describe(const Arbitrated& a) {
  return (a.max_output ? fmt::format("{} fps, at most {}x{}", a.fps, a.max_output->first,
                                     a.max_output->second)
                       : fmt::format("{} fps, full size", a.fps)) +
         (a.changes_only ? ", changes only" : "");
}

Arbitrated arbitrate(const std::vector<ConsumerDemand>& consumers) {
  Arbitrated out;
  if (consumers.empty()) return out;
  bool full = false;
  OutputSize largest{0, 0};
  out.changes_only = true;
  for (const auto& c : consumers) {
    out.fps = std::max(out.fps, at_least_one(c.fps));
    out.changes_only = out.changes_only && c.changes_only;
    if (!c.max_output) {
      full = true;
    } else {
      largest.first = std::max(largest.first, c.max_output->first);
      largest.second = std::max(largest.second, c.max_output->second);
    }
  }
  if (!full) out.max_output = largest;
  return out;
}

namespace {

// The capture of one source feeding every consumer of the list: each frame wrapped once,
// appended to every open queue, never waiting for a consumer.
CaptureResult<StartedStream> start_fanned_stream(const std::shared_ptr<CaptureBackend>& backend,
                                                 const std::string& source_id,
                                                 StreamRequest request,
                                                 const std::shared_ptr<ConsumerList>& list) {
  if (!backend) return CaptureError::unsupported();
  auto mark = std::make_shared<StreamEndMark>();
  auto ended = mark->ended;
  auto stop = screen_capture::make_stop_flag();
  mark->stop = stop;
  mark->list = list;
  std::weak_ptr<StreamEndMark> started_mark = mark;
  request.fps = at_least_one(request.fps);
  // Every consumer (the encoders, the pointer surface's copy) takes BGRx as it is.
  request.padded = true;
  // Only a stream of changes keeps its newest frame for a consumer that joins: one that gives
  // every frame gives the joiner the next within a period, and the frame kept would be one
  // more picture (8 MB at 1080p) held all the while beside those the consumers hold.
  const bool keep_latest = request.changes_only;
  auto thread = backend->start_stream(
      source_id, std::move(request),
      [list, mark, keep_latest](ScreenFrame frame) {
        auto shared = std::make_shared<const ScreenFrame>(std::move(frame));
        std::lock_guard lock(list->mu);
        for (auto& c : list->consumers) c.queue->push(shared);
        if (keep_latest) {
          list->latest = std::move(shared);
        } else {
          list->latest.reset();
        }
        return true;
      },
      stop);
  if (!thread) return thread.error();
  if (auto m = started_mark.lock()) m->note_started();
  return StartedStream{std::move(thread.value()), std::move(stop), std::move(ended)};
}

std::vector<ConsumerDemand> demand_of(ConsumerList& list) {
  std::lock_guard lock(list.mu);
  std::vector<ConsumerDemand> out;
  out.reserve(list.consumers.size());
  for (const auto& c : list.consumers) out.push_back({c.fps, c.max_output, c.changes_only});
  return out;
}

// Restarts the worker's stream when the demand changed; answers the replaced capture
// thread, which the caller joins after letting go of the registry.
std::optional<std::thread> arbitrate_worker(RegistryState& reg, const std::string& source_id,
                                            WorkerState& worker) {
  const Arbitrated demand = arbitrate(demand_of(*worker.consumers));
  if (demand == worker.arbitrated) return std::nullopt;
  StreamRequest request = worker.request;
  request.fps = demand.fps;
  request.output_size = demand.max_output;
  request.changes_only = demand.changes_only;
  auto started = start_fanned_stream(reg.backend, source_id, std::move(request), worker.consumers);
  if (!started) {
    log::warn(kSharedSourceLog, "failed to restart capture worker for {}: {}", source_id,
              started.error().text());
    return std::nullopt;
  }
  worker.stop->store(true);
  std::thread old = std::exchange(worker.thread, std::move(started->thread));
  worker.stop = std::move(started->stop);
  worker.ended = std::move(started->ended);
  worker.arbitrated = demand;
  log::debug(kSharedSourceLog, "capture worker for {} restarted at {}", source_id,
             describe(demand));
  return old;
}

// Joins `t`; from `t` itself (a consumer letting go of its subscription while delivering)
// the reaper joins it once it has returned.
void join_quietly(std::thread& t) {
  if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  if (t.joinable()) base::join_when_ended(std::move(t));
}

void end_worker(std::unique_ptr<WorkerState>& worker) {
  if (!worker) return;
  worker->stop->store(true);
  join_quietly(worker->thread);
  worker.reset();
}

}  // namespace

SharedSourceRegistry::SharedSourceRegistry(std::shared_ptr<CaptureBackend> backend)
    : state_(std::make_shared<RegistryState>()) {
  state_->backend = std::move(backend);
}

SharedSourceRegistry::~SharedSourceRegistry() {
  std::map<std::string, std::unique_ptr<WorkerState>, std::less<>> workers;
  {
    std::lock_guard lock(state_->mu);
    workers.swap(state_->workers);
  }
  for (auto& [id, worker] : workers) end_worker(worker);
}

const std::shared_ptr<CaptureBackend>& SharedSourceRegistry::backend() const {
  return state_->backend;
}

bool SharedSourceRegistry::running(std::string_view source_id) const {
  std::lock_guard lock(state_->mu);
  return state_->workers.find(source_id) != state_->workers.end();
}

std::optional<Arbitrated> SharedSourceRegistry::arbitrated(std::string_view source_id) const {
  std::lock_guard lock(state_->mu);
  auto it = state_->workers.find(source_id);
  if (it == state_->workers.end()) return std::nullopt;
  return it->second->arbitrated;
}

SharedSubscription::SharedSubscription(std::string source_id,
                                       std::shared_ptr<RegistryState> registry,
                                       std::shared_ptr<FrameQueue> queue,
                                       std::uint64_t consumer_id, std::thread delivery)
    : source_id_(std::move(source_id)),
      registry_(std::move(registry)),
      queue_(std::move(queue)),
      consumer_id_(consumer_id),
      delivery_(std::move(delivery)) {}

std::optional<Arbitrated> SharedSubscription::retune(std::optional<OutputSize> max_output,
                                                     std::uint32_t fps) {
  fps = at_least_one(fps);
  std::optional<std::thread> old;
  std::optional<Arbitrated> answer;
  {
    std::lock_guard lock(registry_->mu);
    auto it = registry_->workers.find(source_id_);
    if (it == registry_->workers.end()) return std::nullopt;
    WorkerState& worker = *it->second;
    bool changed = false;
    {
      std::lock_guard list_lock(worker.consumers->mu);
      auto& cs = worker.consumers->consumers;
      auto c = std::find_if(cs.begin(), cs.end(), [&](auto& x) { return x.id == consumer_id_; });
      if (c == cs.end()) return std::nullopt;
      changed = c->fps != fps || c->max_output != max_output;
      c->fps = fps;
      c->max_output = max_output;
    }
    if (changed) old = arbitrate_worker(*registry_, source_id_, worker);
    answer = worker.arbitrated;
  }
  if (old) join_quietly(*old);
  return answer;
}

SharedSubscription::~SharedSubscription() {
  queue_->close();
  std::optional<std::thread> old;
  std::unique_ptr<WorkerState> removed;
  {
    std::lock_guard lock(registry_->mu);
    auto it = registry_->workers.find(source_id_);
    if (it != registry_->workers.end()) {
      WorkerState& worker = *it->second;
      bool found = false;
      bool remain = false;
      {
        std::lock_guard list_lock(worker.consumers->mu);
        auto& cs = worker.consumers->consumers;
        auto c = std::find_if(cs.begin(), cs.end(), [&](auto& x) { return x.id == consumer_id_; });
        if (c != cs.end()) {
          *c = std::move(cs.back());
          cs.pop_back();
          found = true;
        }
        remain = !cs.empty();
      }
      // A subscription of a worker that was replaced meanwhile leaves the new one alone.
      if (found && remain) {
        old = arbitrate_worker(*registry_, source_id_, worker);
      } else if (found) {
        removed = std::move(it->second);
        registry_->workers.erase(it);
      }
    }
  }
  if (old) join_quietly(*old);
  end_worker(removed);
  join_quietly(delivery_);
}

CaptureResult<std::unique_ptr<SharedSubscription>> subscribe_shared_source(
    const SharedSourceRegistry& registry, const std::string& source_id, StreamRequest request,
    Deliver deliver, SourceEnded ended) {
  const auto& reg = registry.state();
  auto queue = std::make_shared<FrameQueue>();
  std::thread delivery;
  try {
    delivery = base::spawn_named("orvane-capture-fanout", [queue, deliver = std::move(deliver)] {
      while (auto frame = queue->take())
        if (!deliver(*frame)) break;
      if (auto told = queue->finish_delivery()) told();
    });
  } catch (const std::system_error& e) {
    return CaptureError::failed(e.what());
  }
  const std::uint32_t fps = at_least_one(request.fps);
  const auto max_output = request.output_size;
  const bool changes_only = request.changes_only;
  std::unique_ptr<WorkerState> vanished;
  std::optional<std::thread> old;
  std::uint64_t id = 0;
  {
    std::unique_lock lock(reg->mu);
    auto it = reg->workers.find(source_id);
    // A worker whose capture ended on its own (its source vanished) is replaced.
    if (it != reg->workers.end() && it->second->ended->load()) {
      vanished = std::move(it->second);
      reg->workers.erase(it);
      it = reg->workers.end();
    }
    id = reg->next_consumer++;
    SharedConsumer consumer{id, queue, fps, max_output, changes_only};
    if (it != reg->workers.end()) {
      WorkerState& worker = *it->second;
      {
        std::lock_guard list_lock(worker.consumers->mu);
        if (worker.consumers->latest) queue->push(worker.consumers->latest);
        worker.consumers->consumers.push_back(std::move(consumer));
      }
      old = arbitrate_worker(*reg, source_id, worker);
    } else {
      auto list = std::make_shared<ConsumerList>();
      list->consumers.push_back(std::move(consumer));
      request.fps = fps;
      auto started = start_fanned_stream(reg->backend, source_id, request, list);
      if (!started) {
        lock.unlock();
        end_worker(vanished);
        queue->close();
        join_quietly(delivery);
        return started.error();
      }
      auto worker = std::make_unique<WorkerState>();
      worker->request = std::move(request);
      worker->arbitrated = Arbitrated{fps, max_output, changes_only};
      worker->consumers = std::move(list);
      worker->stop = std::move(started->stop);
      worker->thread = std::move(started->thread);
      worker->ended = std::move(started->ended);
      reg->workers.emplace(source_id, std::move(worker));
    }
  }
  if (old) join_quietly(*old);
  end_worker(vanished);
  if (ended)
    if (auto now = queue->arm_end(std::move(ended))) now();
  return std::make_unique<SharedSubscription>(source_id, reg, std::move(queue), id,
                                              std::move(delivery));
}

}  // namespace orvane::shared_source
