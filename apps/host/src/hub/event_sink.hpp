// Where the Hub's page events go: the desktop shell implements this and hands it to
// `Hub::set_app_handle` once during setup.
#pragma once

#include <string_view>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::hub {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Whether the shell takes an event of this name; the Hub emits nothing otherwise.
  virtual bool accepts(std::string_view /*event*/) const { return true; }
  // Sends the event with its payload to every page. A failure is dropped by the Hub.
  virtual Status emit(std::string_view event, const json::Value& payload) = 0;
};

}  // namespace orvane::hub
