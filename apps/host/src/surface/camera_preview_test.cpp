#include "surface/camera_preview.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace orvane::surface {
namespace {

using namespace std::chrono_literals;

TEST(CameraPreview, ServedOnlyUnderTwoSecondsOld) {
  const auto t0 = CameraPreview::Clock::time_point{} + 100s;
  struct Case {
    std::chrono::milliseconds age;
    bool served;
  };
  for (const auto& c :
       {Case{0ms, true}, Case{1900ms, true}, Case{2000ms, false}, Case{5000ms, false}}) {
    CameraPreview preview;
    preview.set(CameraPreviewPicture{{0xFF, 0xD8, 0xFF}, t0, 4, 3});
    const json::Value answer = preview.preview_answer(t0 + c.age);
    EXPECT_EQ(!answer.is_null(), c.served) << c.age.count();
    if (c.served) {
      EXPECT_EQ(
          answer,
          (json::Value{{"width", 4}, {"height", 3}, {"dataUrl", "data:image/jpeg;base64,/9j/"}}));
    }
    // Asking is noted: the producers are wanted for 2 seconds after it.
    EXPECT_TRUE(preview.wanted(t0 + c.age + 1900ms));
    EXPECT_FALSE(preview.wanted(t0 + c.age + 2000ms));
  }
  EXPECT_TRUE(CameraPreview().preview_answer(t0).is_null());
}

}  // namespace
}  // namespace orvane::surface
