#include "hud/hud_drag.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "commands/shared_state.hpp"
#include "orvane/json/reader.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::hud {
namespace {

TEST(HudDrag, OwnTargetsTakeTheDropOnlyPastTheirTravel) {
  OwnDrag drag;
  drag.originX = 100;
  drag.originY = 100;
  const OwnTarget far{0, 0, 50, 50, true, 120};
  const OwnTarget never{0, 0, 50, 50, false, 0};
  // A window at (1000, 0) with scale 2: the page point (100, 100) is (1200, 200).
  EXPECT_FALSE(own_target_accepts(far, drag, 1200 + 200, 200, 1000, 0, 2.0));  // 100 page px
  EXPECT_TRUE(own_target_accepts(far, drag, 1200 + 240, 200, 1000, 0, 2.0));   // 120 page px
  EXPECT_FALSE(own_target_accepts(never, drag, 5000, 5000, 1000, 0, 2.0));
}

TEST(HudDrag, TheOwnRecordAndMissingFiles) {
  auto own = json::decode_text<OwnDrag>(
      R"({"targets":[{"x":1,"y":2,"width":3.5,"height":4,"takes":true}],"originX":5,"originY":6})");
  ASSERT_TRUE(own.ok()) << own.error_text();
  ASSERT_EQ(own->targets.size(), 1u);
  EXPECT_EQ(own->targets[0].minTravel, 0);
  EXPECT_FALSE(json::decode_text<OwnDrag>(R"({"targets":[{"x":1}],"originX":5,"originY":6})").ok());

  testkit::TempDir dir;
  std::ofstream(dir.path() / "a.png") << "a";
  commands::SharedState state;
  const Status refused = start_native_file_drag(
      state, "hud", {(dir.path() / "a.png").string(), (dir.path() / "gone.png").string()}, *own);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "drag paths must be existing files");
}

}  // namespace
}  // namespace orvane::hud
