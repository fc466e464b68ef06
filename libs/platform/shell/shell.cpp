#include "platform/shell/shell.hpp"

#include <vector>

namespace orvane::platform::shell {

namespace {

// A JSON string literal, which is also a JavaScript string literal.
std::string quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string page_event_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__ORVANE_BRIDGE__&&window.__ORVANE_BRIDGE__.__event(";
  s += quoted(event);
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
