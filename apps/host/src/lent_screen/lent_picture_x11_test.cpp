// The native viewer's picture on a real X server, as the screen shows it: the whole picture
// over the lent display while the viewer is up, only the panel's box while the pointer is home,
// nothing once the page shows no panel.
#include <gtest/gtest.h>

#include <string>

#include "lent_screen/lent_picture.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/wait.hpp"
#include "platform/native_surface/native_window.hpp"

namespace orvane::lent_screen {
namespace {

// Whether the screen shows pure blue at x, y.
bool blue_at(int x, int y) {
  const std::string got =
      testkit::shell_output("import -window root -crop 1x1+" + std::to_string(x) + "+" +
                            std::to_string(y) + " -depth 8 txt:- 2>/dev/null");
  return got.find("(0,0,255)") != std::string::npos;
}

TEST(LentPictureWindow, ThePanelsBoxShowsThePictureAndNothingAroundIt) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs a display";
  LentPictureServices s;
  s.surfaces.windows = platform::x11_native_windows();
  ASSERT_NE(s.surfaces.windows, nullptr);
  std::vector<std::function<void()>> jobs;
  s.surfaces.run_on_main = [&](base::stall::JobName, std::function<void()> job) {
    jobs.push_back(std::move(job));
    return true;
  };
  s.display_bounds = [](std::string_view id) -> std::optional<base::RealRect> {
    if (id == "display:1") return base::RealRect{0, 0, 320, 240};
    return std::nullopt;
  };
  auto pictures = LentPictures::create(std::move(s));
  const auto run = [&] {
    auto now = std::exchange(jobs, {});
    for (auto& j : now) j();
  };
  const auto shows = [&](int x, int y, bool want) {
    return testkit::wait_for([&] {
      run();
      return blue_at(x, y) == want;
    });
  };
  ViewerFrame frame{320, 240, {}};
  for (int i = 0; i < 320 * 240; ++i) frame.bgra.insert(frame.bgra.end(), {255, 0, 0, 255});

  pictures->set_pip_box("display:1", PipBox{100, 60, 64, 48});
  pictures->frame("display:1", frame);
  EXPECT_TRUE(shows(120, 80, true));
  EXPECT_TRUE(shows(10, 10, false));
  EXPECT_TRUE(shows(170, 80, false));

  pictures->set_pip_box("display:1", std::nullopt);
  pictures->set_viewer("display:1", true);
  EXPECT_TRUE(shows(10, 10, true));
  EXPECT_TRUE(shows(300, 230, true));

  pictures->set_viewer("display:1", false);
  EXPECT_TRUE(shows(120, 80, false));
  pictures->drop("display:1");
  run();
}

}  // namespace
}  // namespace orvane::lent_screen
