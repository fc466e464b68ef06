// libFuzzer entry: every input is read as a part map. Besides crashes, leaks and undefined
// behaviour it checks that
// - a map that reads has sorted, disjoint, apart ranges inside its size;
// - what the writer makes of it reads back the same;
// - the gaps and the ranges together cover the blob exactly once;
// - adding every range again, and then the gaps, leaves one range over the whole blob.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "transfers/part_map.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view input) {
  std::fprintf(stderr, "part map fuzz: %s\ninput: %.*s\n", what, static_cast<int>(input.size()),
               input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::transfers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = parse_part_map(text);
  if (!map) return 0;
  const auto& [total, ranges] = *map;
  std::uint64_t last_end = 0;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    const auto [s, e] = ranges[i];
    if (s >= e || e > total || (i > 0 && s <= last_end)) fault("a range out of order", text);
    last_end = e;
  }
  const std::string written = write_part_map(total, ranges);
  auto again = parse_part_map(written);
  if (!again || *again != *map) fault("a written map reads back differently", text);

  const Ranges gaps = missing_in_ranges(ranges, total);
  std::uint64_t covered = 0;
  for (const auto& [s, e] : ranges) covered += e - s;
  for (const auto& [s, e] : gaps) {
    if (s >= e || e > total) fault("a gap out of the blob", text);
    covered += e - s;
  }
  if (covered != total) fault("ranges and gaps do not cover the blob once", text);

  Ranges merged = ranges;
  for (const auto& [s, e] : ranges) add_received_range(merged, s, e);
  if (merged != ranges) fault("adding a range held already changed the map", text);
  for (const auto& [s, e] : gaps) add_received_range(merged, s, e);
  if (total > 0 && (merged.size() != 1 || merged[0] != std::make_pair(std::uint64_t{0}, total)))
    fault("filling the gaps did not give the whole blob", text);
  if (!missing_in_ranges(merged, total).empty()) fault("a filled blob still has gaps", text);
  return 0;
}
