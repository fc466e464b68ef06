#include "platform/shell/shell.hpp"

#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::platform::shell {

std::string page_event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__ORVANE_BRIDGE__&&window.__ORVANE_BRIDGE__.__event(";
  // A JSON string literal is also a JavaScript one (the script is run as it is, not placed
  // in a page, so "</script>" needs no care).
  json::append_quoted(s, event);
  s += ',';
  s += payload_json.empty() ? std::string_view("null") : payload_json;
  s += ");";
  return s;
}

void Shell::emit(std::string_view event, std::string payload_json) {
  std::vector<std::shared_ptr<EventListener>> targets;
  {
    std::lock_guard lock(listeners_mu_);
    auto [first, last] = listeners_.equal_range(event);
    for (auto it = first; it != last; ++it) targets.push_back(it->second.second);
  }
  for (const auto& listener : targets) (*listener)(payload_json);
  deliver_to_pages(std::nullopt, std::string(event), std::move(payload_json));
}

void Shell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  deliver_to_pages(std::string(label), std::string(event), std::move(payload_json));
}

ListenerId Shell::listen(std::string event, EventListener listener) {
  std::lock_guard lock(listeners_mu_);
  const ListenerId id = next_listener_++;
  listeners_.emplace(std::move(event),
                     std::make_pair(id, std::make_shared<EventListener>(std::move(listener))));
  return id;
}

void Shell::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mu_);
  for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
    if (it->second.first == id) {
      listeners_.erase(it);
      return;
    }
  }
}

}  // namespace orvane::platform::shell
