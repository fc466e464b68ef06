#include "local_input/crop_follow.hpp"

#include "orvane/base/log.hpp"

namespace orvane::local_input {
namespace {
std::atomic<std::uint64_t> g_crop_generation{0};
}

std::uint64_t current_crop_generation() { return g_crop_generation.load(); }
std::uint64_t advance_crop_generation() { return g_crop_generation.fetch_add(1) + 1; }

void crop_pointer_follow(CropWindows& windows, platform::RawInput& input,
                         std::uint64_t generation, const base::CancelToken& token,
                         std::chrono::milliseconds tick) {
  std::optional<bool> last_alt;
  std::optional<std::string> last_display;
  while (g_crop_generation.load() == generation) {
    if (token.wait_for(tick)) return;
    const bool alt = (input.keyboard_state().sides & 0x30) != 0;
    if (!last_alt || *last_alt != alt) {
      windows.emit_crop_alt(alt);
      last_alt = alt;
    }
    const auto at = input.cursor_position();
    if (!at) continue;
    const auto id = windows.display_at(at->first, at->second);
    if (!id || id == last_display) continue;
    const std::string label = "crop:" + *id;
    if (!windows.exists(label)) continue;
    if (!windows.visible(label, std::chrono::seconds(1))) continue;
    last_display = id;
    windows.focus(label);
  }
}

base::OwnedThread start_crop_pointer_follow(std::shared_ptr<CropWindows> windows,
                                            std::shared_ptr<platform::RawInput> input,
                                            std::chrono::milliseconds tick) {
  const std::uint64_t generation = advance_crop_generation();
  try {
    return base::OwnedThread("crop-session-watch", [=](const base::CancelToken& token) {
      crop_pointer_follow(*windows, *input, generation, token, tick);
    });
  } catch (const std::exception& e) {
    log::warn("orvane::input",
              "crop: pointer-follow spawn failed; hover works on one screen only: {}", e.what());
    return {};
  }
}

}  // namespace orvane::local_input
