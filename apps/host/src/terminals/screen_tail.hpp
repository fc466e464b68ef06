// The last lines of what a terminal shows, rendered from its recent raw output: a small
// screen model (cursor moves, erasing, tab stops, the saved cursor, the alternate screen)
// that keeps character attributes as SGR sequences and ignores everything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::terminals {

struct ScreenCell {
  char32_t ch = U' ';
  std::uint16_t style = 0;
};

// At most `max_lines` lines, oldest first. `drop_first_line` when the bytes were cut out
// of a longer history (their first line is likely partial).
std::vector<std::string> render_screen_tail(std::string_view bytes, std::size_t max_lines,
                                            bool drop_first_line);
// One line with its attributes as SGR sequences; `styles[i]` is the parameter text of
// style i (style 0 the default).
std::string render_screen_line(const std::vector<ScreenCell>& cells,
                               const std::vector<std::string>& styles);

// The renderer reads at most this many of the latest bytes.
inline constexpr std::size_t kScreenTailBytes = 16384;

}  // namespace orvane::terminals
