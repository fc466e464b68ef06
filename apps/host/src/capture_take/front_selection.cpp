#include "capture_take/front_selection.hpp"

#include <filesystem>
#include <system_error>

#include "platform/window_front/window_front.hpp"

namespace orvane::capture_take {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string::npos; }

}  // namespace

std::string within_utf16_units(std::string_view text, std::size_t units) {
  std::size_t used = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t bytes = 1;
    if (lead >= 0xF0) {
      bytes = 4;
    } else if (lead >= 0xE0) {
      bytes = 3;
    } else if (lead >= 0xC0) {
      bytes = 2;
    }
    // Characters past the basic plane take two units (a surrogate pair).
    const std::size_t need = bytes == 4 ? 2 : 1;
    if (used + need > units || at + bytes > text.size()) break;
    used += need;
    at += bytes;
  }
  return std::string(text.substr(0, at));
}

std::optional<std::string> program_name_of(std::uint32_t process) {
  if (process == 0) return std::nullopt;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(process) + "/exe", ec);
  if (ec) return std::nullopt;
  std::string name = exe.stem().string();
  if (blank(name)) return std::nullopt;
  return name;
}

std::optional<hud::SelectedText> read_front_selection(platform::WindowFront& front,
                                                      std::uint32_t own_process,
                                                      const FrontReaders& readers) {
  const auto pid = front.active_window_process();
  // Nothing is read while no other application is in front.
  if (!pid || *pid == 0 || *pid == own_process || !readers.selected_text) return std::nullopt;
  auto text = readers.selected_text(*pid);
  if (!text || blank(*text)) return std::nullopt;
  hud::SelectedText selection;
  selection.text = std::move(*text);
  // The focus may have gone to another program meanwhile: its window says nothing of this one.
  if (auto window = front.active_window(); window && window->process == *pid) {
    if (readers.page_url) {
      selection.documentUrl = readers.page_url("window:" + std::to_string(window->window));
    }
    std::string title = within_utf16_units(window->title, kTitleUnits);
    if (!blank(title)) selection.windowTitle = std::move(title);
  }
  if (readers.program_name) {
    if (auto name = readers.program_name(*pid); name && !blank(*name)) selection.app = *name;
  }
  return selection;
}

}  // namespace orvane::capture_take
