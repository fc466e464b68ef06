#include "transfers/part_map.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "orvane/json/reader.hpp"
#include "orvane/json/value.hpp"

namespace orvane::transfers {

void add_received_range(Ranges& ranges, std::uint64_t start, std::uint64_t end) {
  if (start >= end) return;
  Ranges out;
  for (const auto& [s, e] : ranges) {
    if (e < start || s > end) {
      out.emplace_back(s, e);
    } else {
      start = std::min(start, s);
      end = std::max(end, e);
    }
  }
  out.emplace_back(start, end);
  std::sort(out.begin(), out.end());
  ranges = std::move(out);
}

Ranges missing_in_ranges(const Ranges& ranges, std::uint64_t size) {
  Ranges gaps;
  std::uint64_t c = 0;
  for (const auto& [s, e] : ranges) {
    if (c >= size) break;
    if (s > c) gaps.emplace_back(c, std::min(s, size));
    c = std::max(c, e);
  }
  if (c < size) gaps.emplace_back(c, size);
  return gaps;
}

std::string write_part_map(std::uint64_t size, const Ranges& ranges) {
  json::Value v = json::Value::object();
  v["size"] = size;
  json::Value list = json::Value::array();
  for (const auto& [s, e] : ranges) list.push_back(json::Value::array({s, e}));
  v["ranges"] = std::move(list);
  return json::write(v);
}

std::optional<std::pair<std::uint64_t, Ranges>> parse_part_map(std::string_view text) {
  auto v = json::parse(text);
  if (!v.ok()) return std::nullopt;
  const json::Value* size = nullptr;
  const json::Value* list = nullptr;
  if (v->is_object()) {
    size = &json::member_or_null(*v, "size");
    list = &json::member_or_null(*v, "ranges");
  } else if (v->is_array() && v->size() == 2) {
    list = &(*v)[0];
    size = &(*v)[1];
  } else {
    return std::nullopt;
  }
  if (!size->is_number_unsigned() || !list->is_array()) return std::nullopt;
  const auto total = size->get<std::uint64_t>();
  Ranges ranges;
  std::uint64_t last_end = 0;
  for (const auto& r : *list) {
    if (!r.is_array() || r.size() != 2 || !r[0].is_number_unsigned() || !r[1].is_number_unsigned())
      return std::nullopt;
    const auto s = r[0].get<std::uint64_t>(), e = r[1].get<std::uint64_t>();
    // Sorted, disjoint, not touching, inside the blob.
    if (s >= e || e > total || (!ranges.empty() && s <= last_end)) return std::nullopt;
    ranges.emplace_back(s, e);
    last_end = e;
  }
  return std::make_pair(total, std::move(ranges));
}

}  // namespace orvane::transfers
