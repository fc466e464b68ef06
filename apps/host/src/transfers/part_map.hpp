// The part map of a blob being fetched: the byte ranges received so far and the blob's
// size, kept beside its part file as {"size":N,"ranges":[[start,end],...]}. Depends on the
// JSON module only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::transfers {

// Received half-open ranges, sorted, disjoint and not touching.
using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
void add_received_range(Ranges& ranges, std::uint64_t start, std::uint64_t end);
Ranges missing_in_ranges(const Ranges& ranges, std::uint64_t size);
// {"size":N,"ranges":[[a,b],...]}.
std::string write_part_map(std::uint64_t size, const Ranges& ranges);
// The size and ranges of a part map, also when written as [ranges, size]; none when the
// text is not such a record or its ranges are not sorted, disjoint, apart and inside it.
std::optional<std::pair<std::uint64_t, Ranges>> parse_part_map(std::string_view text);

}  // namespace orvane::transfers
