#include "surface/window_work.hpp"

#include <chrono>
#include <string>
#include <system_error>

#include "orvane/base/log.hpp"

#include "platform/shell/shell.hpp"

namespace orvane::surface {

using namespace std::chrono_literals;

WindowWork::WindowWork(std::shared_ptr<platform::shell::Shell> shell,
                       std::function<bool()> creating)
    : shell_(std::move(shell)), creating_(std::move(creating)) {
  try {
    thread_ = base::OwnedThread(
        "orvane-window-work",
        [shell = shell_, creating = creating_, queue = queue_](const base::CancelToken& stop) {
          while (auto job = queue->pop()) {
            for (int i = 0; i < 64 && creating && creating(); ++i) {
              if (stop.wait_for(16ms)) return;
            }
            // A main loop that is gone drops the job.
            (void)shell->run_on_main(job->name, std::move(job->run));
          }
        });
  } catch (const std::system_error& e) {
    // No thread takes the jobs: every post answers that the queue is gone.
    log::emit(log::Level::error, "orvane::surface",
              std::string("surface: window-work thread spawn failed: ") + e.what());
    queue_->close();
  }
}

WindowWork::~WindowWork() {
  stop();
}

Status WindowWork::post(base::stall::JobName name, Job job) {
  if (!queue_->push(Named{name, std::move(job)})) return fail(std::string(kQueueGone));
  return {};
}

void WindowWork::stop() {
  queue_->close();
  thread_.stop();
}

}  // namespace orvane::surface
