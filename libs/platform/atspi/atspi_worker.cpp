#include "platform/atspi/atspi_worker.hpp"

#include <glib.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "orvane/base/log.hpp"
#include "orvane/base/thread.hpp"

namespace orvane::platform::atspi {
namespace {

constexpr std::string_view kAtspiWorkerLog = "orvane::platform::atspi";
// How long one call to an application may take before it counts as failed.
constexpr int kCallTimeoutMs = 800;

struct Call {
  std::function<void(Bus&)> job;
  Worker* worker = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
};

}  // namespace

Worker& Worker::get() {
  // Never destroyed, and its thread is not joined: callers on every thread (watchers,
  // capture readers, commands) may still hand it jobs while the process ends, so the
  // worker and its bus must outlive all of them. Nothing it reads is ever freed.
  static auto* worker = new Worker();
  return *worker;
}

Worker::Worker() {
  std::promise<void> ready;
  auto started = ready.get_future();
  base::spawn_named("orvane-atspi", [this, &ready] {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    context_ = context;
    Result<std::unique_ptr<Bus>> bus = Bus::connect(kCallTimeoutMs);
    if (!bus.ok()) {
      if (bus.error().is(ErrorKind::unavailable)) {
        log::debug(kAtspiWorkerLog, "{}; the accessibility bus cannot be reached", bus.error_text());
      } else {
        log::warn(kAtspiWorkerLog, "the accessibility bus is not reachable: {}", bus.error_text());
      }
      ready.set_value();
      return;
    }
    {
      std::lock_guard lock(view_mu_);
      bus_ = bus->release();  // kept until the process ends, like the thread
    }
    usable_ = true;
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    ready.set_value();
    g_main_loop_run(loop);  // runs until the process ends
  }).detach();  // see get(): the process-long accessibility worker
  started.wait();
}

Bus& Worker::bus() {
  if (bus_->closed()) {
    if (std::unique_ptr<Bus> fresh = Bus::connect(kCallTimeoutMs).value_or(nullptr)) {
      log::info(kAtspiWorkerLog, "connected to the accessibility bus again");
      // The announcements followed before stop with the old connection.
      if (!fresh->follow_again(*bus_)) {
        log::warn(kAtspiWorkerLog, "could not ask for the followed announcements again");
      }
      std::lock_guard lock(view_mu_);
      delete bus_;
      bus_ = fresh.release();
    }
  }
  return *bus_;
}

std::unique_ptr<Bus> Worker::reader(int call_timeout_ms) {
  if (!usable_) return nullptr;
  bool lost = false;
  {
    std::lock_guard lock(view_mu_);
    if (bus_ == nullptr) return nullptr;
    lost = bus_->closed();
    if (!lost) return bus_->view(call_timeout_ms);
  }
  // The bus went away: the worker connects again before the view is taken.
  run([](Bus&) {}, std::chrono::seconds(2));
  std::lock_guard lock(view_mu_);
  if (bus_ == nullptr || bus_->closed()) return nullptr;
  return bus_->view(call_timeout_ms);
}

bool Worker::run(std::function<void(Bus&)> job, std::chrono::milliseconds wait) {
  if (!usable_) return false;
  auto call = std::make_shared<Call>();
  call->job = std::move(job);
  call->worker = this;
  g_main_context_invoke_full(
      static_cast<GMainContext*>(context_), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& c = *static_cast<std::shared_ptr<Call>*>(data);
        c->job(c->worker->bus());
        std::lock_guard lock(c->mu);
        c->done = true;
        c->cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Call>(call),
      [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  std::unique_lock lock(call->mu);
  return call->cv.wait_for(lock, wait, [&] { return call->done; });
}

}  // namespace orvane::platform::atspi
