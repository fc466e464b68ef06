#include "app/app_handle.hpp"

#include <algorithm>

namespace orvane::app {

Status ShellEventSink::emit(std::string_view event, const json::Value& payload) {
  auto shell = shell_.lock();
  if (!shell) return fail("the shell is gone");
  shell->emit(event, json::write(payload));
  return {};
}

bool is_plain_launch(const std::vector<std::string>& args) {
  return std::find(args.begin(), args.end(), "--autostart") == args.end();
}

}  // namespace orvane::app
