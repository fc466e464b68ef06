#include "window_frame/window_frame.hpp"

#include <gtest/gtest.h>

#include "platform/shell/memory/memory_shell.hpp"
#include "platform/window_frame/memory/memory_frame_colours.hpp"

namespace orvane::window_frame {
namespace {

using platform::shell::PermissionAnswer;
using platform::shell::PermissionKind;
using platform::shell::PermissionRequest;
using platform::window_frame::FrameAttribute;
using platform::window_frame::MemoryFrameColours;

constexpr std::string_view kOwn = "orvane://localhost";

TEST(CameraGrant, AllowsTheCameraOnlyToPagesOfTheProgramsOwnOrigin) {
  const std::tuple<PermissionKind, const char*, PermissionAnswer> cases[] = {
      {PermissionKind::camera, "orvane://localhost", PermissionAnswer::allow},
      {PermissionKind::camera, "https://example.com", PermissionAnswer::default_handling},
      {PermissionKind::camera, "orvane://localhost:8080", PermissionAnswer::default_handling},
      {PermissionKind::camera, "", PermissionAnswer::default_handling},
      {PermissionKind::microphone, "orvane://localhost", PermissionAnswer::default_handling},
      {PermissionKind::camera_and_microphone, "orvane://localhost",
       PermissionAnswer::default_handling},
      {PermissionKind::display_capture, "orvane://localhost", PermissionAnswer::default_handling},
  };
  for (const auto& [kind, origin, answer] : cases) {
    EXPECT_EQ(camera_grant_answer(PermissionRequest{kind, origin}, kOwn), answer) << origin;
  }
}

TEST(CameraGrant, IsInstalledOnTheWindowsWebView) {
  platform::shell::WindowOptions options;
  options.label = "main";
  platform::shell::MemoryWindow window(options);
  EXPECT_EQ(window.ask_permission({PermissionKind::camera, std::string(kOwn)}),
            PermissionAnswer::default_handling);
  grant_webview_camera(window, std::string(kOwn));
  EXPECT_EQ(window.ask_permission({PermissionKind::camera, std::string(kOwn)}),
            PermissionAnswer::allow);
  EXPECT_EQ(window.ask_permission({PermissionKind::microphone, std::string(kOwn)}),
            PermissionAnswer::default_handling);
}

TEST(FrameColour, OnThisSystemTheFrameKeepsTheSystemsColours) {
  FramePalette palette{true, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  MemoryFrameColours none;  // as the system's: not available
  EXPECT_FALSE(apply_frame_colours(none, 42, palette, false));
  EXPECT_TRUE(none.calls().empty());
  EXPECT_EQ(platform::window_frame::system_frame_colours()
                ->set_attribute(42, FrameAttribute::border, {1, 2, 3})
                .error_text(),
            "window frame colours are not available on this system");
}

TEST(FrameColour, ASystemThatTakesColoursGetsBorderAndTextAndTheCaptionUnlessSkipped) {
  FramePalette palette{true, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}};
  MemoryFrameColours taken(true);
  EXPECT_TRUE(apply_frame_colours(taken, 42, palette, true));
  EXPECT_EQ(taken.calls(),
            (std::vector<MemoryFrameColours::Call>{{42, FrameAttribute::border, {10, 11, 12}},
                                                   {42, FrameAttribute::text, {4, 5, 6}}}));
  MemoryFrameColours all(true);
  EXPECT_TRUE(apply_frame_colours(all, 7, palette, false));
  ASSERT_EQ(all.calls().size(), 3u);
  EXPECT_EQ(all.calls()[0].attribute, FrameAttribute::caption);
  EXPECT_EQ(all.calls()[0].colour.colorref(), 0x030201u);
}

}  // namespace
}  // namespace orvane::window_frame
