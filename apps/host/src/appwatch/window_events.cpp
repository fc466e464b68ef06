#include "appwatch/window_events.hpp"

#include <algorithm>

namespace orvane::appwatch {

using platform::WindowEvent;

WindowEventFilter::WindowEventFilter(platform::WindowEvents& events, std::uint32_t own_pid)
    : events_(events), own_pid_(own_pid) {}

bool WindowEventFilter::follow(std::uint32_t window) {
  const bool ours = own_pid_ != 0 && events_.process_of(window) == own_pid_;
  clients_[window] = ours;
  return ours;
}

bool WindowEventFilter::wakes(const WindowEvent& event) {
  switch (event.kind) {
    case WindowEvent::Kind::clients_changed: {
      if (!listed_) {
        listed_ = true;
        for (std::uint32_t w : event.clients) follow(w);
        return false;
      }
      bool signal = false;
      for (auto it = clients_.begin(); it != clients_.end();) {
        const bool listed =
            std::find(event.clients.begin(), event.clients.end(), it->first) != event.clients.end();
        if (listed) {
          ++it;
          continue;
        }
        if (!it->second) signal = true;
        it = clients_.erase(it);
      }
      for (std::uint32_t w : event.clients) {
        if (clients_.count(w) == 0 && !follow(w)) signal = true;
      }
      return signal;
    }
    case WindowEvent::Kind::foreground_changed:
      return event.window == 0 || own_pid_ == 0 || events_.process_of(event.window) != own_pid_;
    case WindowEvent::Kind::state_changed:
    case WindowEvent::Kind::shown:
    case WindowEvent::Kind::hidden: {
      auto it = clients_.find(event.window);
      return it != clients_.end() && !it->second;
    }
  }
  return false;
}

bool watch_window_events(platform::WindowEvents& events, std::uint32_t own_pid,
                         const std::function<void()>& wake, const base::CancelToken& stop) {
  WindowEventFilter filter(events, own_pid);
  return events
      .listen(
          [&](const WindowEvent& e) {
            if (filter.wakes(e)) wake();
          },
          stop)
      .ok();
}

std::optional<std::uint32_t> foreground_of(platform::WindowEvents& events, std::uint32_t own_pid) {
  const std::uint32_t active = events.foreground_window();
  if (active == 0) return 0;
  if (events.process_of(active) == own_pid) return std::nullopt;
  return active;
}

}  // namespace orvane::appwatch
