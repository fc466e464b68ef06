// Typed record arguments: Bodies::record<T>("Name") makes the table's record "Name" reach
// bodies as T, read by `read_json(json::Reader&, T&)` (found by argument-dependent lookup).
#pragma once

#include <any>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/invoke.hpp"
#include "orvane/json/reader.hpp"

namespace orvane::commands {

template <class T>
Status read_typed_record(json::Reader* r, std::any& out, RecordUse use) {
  if (use == RecordUse::absent || r == nullptr) {
    out = std::optional<T>();
    return {};
  }
  if (use == RecordUse::list) {
    std::vector<T> list;
    Status st = json::read_json(*r, list);
    if (!st.ok()) return st;
    out = std::move(list);
    return {};
  }
  T value{};
  using json::read_json;
  Status st = read_json(*r, value);
  if (!st.ok()) return st;
  if (use == RecordUse::optional) {
    out = std::optional<T>(std::move(value));
  } else {
    out = std::move(value);
  }
  return {};
}

template <class T>
void Bodies::record(std::string_view name) {
  record_reader(name, [](json::Reader* r, std::any& out, RecordUse use) -> Status {
    return read_typed_record<T>(r, out, use);
  });
}

}  // namespace orvane::commands
