// The withheld guess about a capture, kept apart from the other editor records so the
// capture manifest can carry it without their headers.
#pragma once

#include <string>

#include "orvane/base/result.hpp"
#include "orvane/json/value.hpp"

namespace orvane::json {
class Reader;
}  // namespace orvane::json

namespace orvane::capture_edit {

// What the on-device model made of the picture; the operator may withhold it.
struct Insight {
  std::string engine;
  std::string headline;
  std::string summary;
  bool operator==(const Insight&) const = default;
};

Status read_json(json::Reader& r, Insight& out);
// {"engine", "headline", "summary"}
json::Value to_json(const Insight& v);

}  // namespace orvane::capture_edit
