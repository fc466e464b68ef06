// The output pump of a terminal tab: from the terminal's subscription into the session.
#include "orvane/base/thread.hpp"
#include "server/session/session.hpp"

namespace orvane::session {

struct TerminalPump::Running {
  base::OwnedThread thread;
};

TerminalPump::TerminalPump(std::string tab_id,
                           std::shared_ptr<base::Queue<TerminalEvent>> subscription,
                           std::shared_ptr<base::Queue<TabEvent>> events,
                           std::function<void()> wake)
    : running_(std::make_unique<Running>()) {
  running_->thread = base::OwnedThread(
      "orvane-term-pump",
      [tab_id = std::move(tab_id), subscription = std::move(subscription),
       events = std::move(events), wake = std::move(wake)](const base::CancelToken& stop) {
        using namespace std::chrono_literals;
        while (!stop.cancelled()) {
          auto event = subscription->pop_for(100ms);
          if (!event) {
            if (subscription->closed()) return;
            continue;
          }
          TabEvent item{tab_id, std::move(*event)};
          // Waits for room, a little at a time so that a stop is seen.
          for (;;) {
            if (stop.cancelled() || events->closed()) return;
            if (events->try_push(item)) break;
            if (wake) wake();
            stop.wait_for(5ms);
          }
          if (wake) wake();
        }
      });
}

TerminalPump::~TerminalPump() {
  if (running_) running_->thread.stop();
}

void start_terminal_pump(SessionState& session, const std::string& tab_id,
                         std::shared_ptr<base::Queue<TerminalEvent>> subscription) {
  session.terminals.erase(tab_id);
  session.terminals.emplace(tab_id,
                            std::make_unique<TerminalPump>(tab_id, std::move(subscription),
                                                           session.terminal_events, session.wake));
}

}  // namespace orvane::session
