// The front application's selection when a capture begins: the selected text, and from the
// window in front the title, the web address it shows and the name of its program. The
// readings ask other programs (the accessibility bus, the X server) and run on a blocking
// worker.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "hud/pending_capture.hpp"

namespace orvane::platform {
class WindowFront;
}

namespace orvane::capture_take {

// A window title is kept to at most this many UTF-16 units.
inline constexpr std::size_t kTitleUnits = 512;

// How the selection is read; each part gives none when it finds nothing.
struct FrontReaders {
  // The selected text of the focused element of that process (no password field's).
  std::function<std::optional<std::string>(std::uint32_t process)> selected_text;
  // The web address a window source ("window:" and its id) shows.
  std::function<std::optional<std::string>(const std::string& source)> page_url;
  // The program's name, without folder or extension.
  std::function<std::optional<std::string>(std::uint32_t process)> program_name;
};

// None while this program (`own_process`) or nothing is in front, or nothing is selected.
// The title and the address are those of the window in front once the text is read, and only
// when that window still belongs to the process the text came from.
std::optional<hud::SelectedText> read_front_selection(platform::WindowFront& front,
                                                      std::uint32_t own_process,
                                                      const FrontReaders& readers);

// The longest start of `text` (UTF-8) that is at most `units` UTF-16 units long, cut only
// between characters.
std::string within_utf16_units(std::string_view text, std::size_t units);

// The file name without extension of the program a process runs; none when it cannot be read.
std::optional<std::string> program_name_of(std::uint32_t process);

}  // namespace orvane::capture_take
