// The plugin op table and the replay of op-buffer runs onto a Canvas2d. The table is the one
// description of the op buffer that the script encoder and the replay share; it is built into
// the program and parsed once per process.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "orvane/base/result.hpp"
#include "orvane/canvas/canvas2d.hpp"

namespace orvane::plugin_api {

struct Op {
  std::uint32_t code = 0;
  std::string name;
  std::vector<std::string> slots;
};

struct Table {
  std::uint32_t bufDoubles = 0;
  std::uint32_t maxDepth = 0;
  std::vector<Op> ops;
};

// The process-wide table, parsed from the built-in document on the first call.
const Table& op_table();
// The built-in document's text.
std::string_view op_table_text();
// Parses an op table document; the error names what was wrong.
Result<Table> parse_op_table(std::string_view text);

// What a replay reads besides the run: the interned strings, the images by handle and the
// number of saves still open on the canvas (kept across the runs of one frame).
struct ReplayState {
  const std::vector<std::string>& strings;
  const std::map<std::uint32_t, canvas::Image>& images;
  std::uint64_t& depth;
};

// Replays a run of op-buffer doubles onto `target`; the number of ops replayed, or the text
// of the first malformed op (the ops before it stay drawn).
Result<std::uint64_t> replay_ops(canvas::Canvas2d& target, std::span<const double> run,
                                 ReplayState state);

}  // namespace orvane::plugin_api
