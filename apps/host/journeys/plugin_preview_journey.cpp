// The looks of an installed plugin's frame and ground on its Settings card, as the shipped
// program paints them: a ground that changes over time goes on changing while its card is on
// the screen, and a frame that follows the pointer is given the preview's sample pointer,
// which lies on the sample picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/png_file.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace plugin_preview_journey {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::testkit::Journey;
using orvane::testkit::run_command;
using orvane::testkit::ScreenBox;
using orvane::testkit::wait_for;

void put(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A plugin with a ground that is red for the first second of every two and blue for the
// other, and a frame that reads a second of pointer and covers the picture in magenta while
// the pointer is on it.
void put_pulse_plugin(const fs::path& plugins) {
  put(plugins / "pulse" / "manifest.json",
      R"({"id": "pulse", "name": "Pulse", "api": 1,
  "provides": {
    "grounds": [{"id": "beat", "file": "beat.js", "label": "Beat", "animated": true, "loop": 2}],
    "frames": [{"id": "seeker", "file": "seeker.js", "label": "Seeker", "pointer": 1}]}})");
  put(plugins / "pulse" / "beat.js", R"(export function draw(ctx, f) {
  ctx.fillStyle = f.t < 1 ? '#ff0000' : '#0000ff';
  ctx.fillRect(0, 0, f.w, f.h);
}
)");
  put(plugins / "pulse" / "seeker.js", R"(export function geometry() {
  return { insets: 4 };
}
export function draw(ctx, f) {
  ctx.fillStyle = '#202020';
  ctx.fillRect(0, 0, f.w, f.h);
}
export function drawFront(ctx, f) {
  if (f.pointer && f.pointer.inside === true) {
    ctx.fillStyle = '#ff00ff';
    ctx.fillRect(f.picture.x, f.picture.y, f.picture.width, f.picture.height);
  }
}
)");
}

// The screen's pixel at (x, y), as `import` takes it.
std::optional<std::array<int, 3>> screen_pixel(int x, int y) {
  const fs::path shot =
      fs::temp_directory_path() / ("journey-pixel-" + std::to_string(::getpid()) + ".png");
  if (!run_command("import -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                   " '" + shot.string() + "'")
           .ok()) {
    return std::nullopt;
  }
  const auto picture = orvane::testkit::read_png_file(shot);
  std::error_code ec;
  fs::remove(shot, ec);
  if (!picture || picture->pixels.size() < 3) return std::nullopt;
  return std::array<int, 3>{picture->pixels[0], picture->pixels[1], picture->pixels[2]};
}

bool near(const std::optional<std::array<int, 3>>& px, int r, int g, int b) {
  return px && std::abs((*px)[0] - r) <= 24 && std::abs((*px)[1] - g) <= 24 &&
         std::abs((*px)[2] - b) <= 24;
}

TEST(Journey, AnAnimatedPluginGroundMovesOnItsSettingsCardAndAPointerFrameSeesTheSamplePointer) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  put_pulse_plugin(j.app().data() / "plugins");
  j.start();

  j.step("the plugin's card is on the Settings page and brought into view", [&] {
    ASSERT_TRUE(j.enabled("push button:Remove Pulse").ok()) << j.accessible_tree();
    ASSERT_TRUE(j.focus("push button:Remove Pulse").ok()) << j.accessible_tree();
  });

  j.step("the ground's look turns red and blue and red again as its time goes on", [&] {
    std::optional<ScreenBox> box;
    // A point of the ground, inside the room around the sample picture.
    const auto ground = [&]() -> std::optional<std::array<int, 3>> {
      box = j.extents("image:Ground Beat of Pulse");
      if (!box || box->width < 8 || box->height < 8) return std::nullopt;
      return screen_pixel(box->x + 3, box->y + 3);
    };
    ASSERT_TRUE(wait_for([&] { return near(ground(), 255, 0, 0); }, 30s))
        << j.accessible_tree() << "\n"
        << j.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return near(ground(), 0, 0, 255); }, 30s)) << j.log_tail(40);
    ASSERT_TRUE(wait_for([&] { return near(ground(), 255, 0, 0); }, 30s)) << j.log_tail(40);
  });

  j.step("the frame that follows the pointer covers the sample picture, where the pointer is", [&] {
    ASSERT_TRUE(wait_for(
        [&] {
          const auto box = j.extents("image:Frame Seeker of Pulse");
          if (!box || box->width < 8 || box->height < 8) return false;
          return near(screen_pixel(box->x + box->width / 2, box->y + box->height / 2), 255, 0, 255);
        },
        30s))
        << j.accessible_tree() << "\n"
        << j.log_tail(40);
  });
}

}  // namespace
}  // namespace plugin_preview_journey
