#include "capture_window/capture_window_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"

namespace orvane::capture_window {
namespace {

TEST(CaptureWindowState, TheRectangleIsReadOnlyWhenWhole) {
  const std::pair<const char*, std::optional<WindowRect>> cases[] = {
      {R"({"rect":{"x":100,"y":80,"width":640,"height":480}})", WindowRect{100, 80, 640, 480}},
      {R"({"other":1,"rect":{"x":-1.5,"y":2.25,"width":3,"height":4}}  )"
       "\n",
       WindowRect{-1.5, 2.25, 3, 4}},
      {R"({"rect":{"x":100,"y":80,"width":640}})", std::nullopt},
      {R"({"rect":{"x":"100","y":80,"width":640,"height":480}})", std::nullopt},
      {R"({"rect":null})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4}} x)", std::nullopt},
      {R"([1,2])", std::nullopt},
      {"", std::nullopt},
      // The array forms of the rectangle and of the whole file.
      {R"({"rect":[1,2,3,4]})", WindowRect{1, 2, 3, 4}},
      {R"([{"x":5,"y":6,"width":7,"height":8}])", WindowRect{5, 6, 7, 8}},
      {R"([null])", std::nullopt},
      // A key given twice spoils the file.
      {R"({"rect":{"x":1,"y":2,"width":3,"height":4,"x":9}})", std::nullopt},
      {R"({"rect":null,"rect":{"x":1,"y":2,"width":3,"height":4}})", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_capture_window_rect(text), want) << text;
}

TEST(CaptureWindowState, TheWrittenFileReadsBack) {
  const WindowRect r{120, -40.5, 1440, 920};
  const std::string text = capture_window_file_text(r);
  EXPECT_EQ(text,
            "{\n  \"rect\": {\n    \"x\": 120.0,\n    \"y\": -40.5,\n    \"width\": 1440.0,\n"
            "    \"height\": 920.0\n  }\n}");
  EXPECT_EQ(read_capture_window_rect(text), r);
}

TEST(CaptureWindowState, AMissingFileGivesNoRectangleAndIsNotCreated) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-cws-" + base::uuid_v4());
  std::filesystem::create_directories(dir);
  auto state = load_capture_window_state(dir);
  EXPECT_EQ(state->path, dir / "capture-window.json");
  EXPECT_FALSE(state->rect);
  EXPECT_FALSE(std::filesystem::exists(state->path));

  ASSERT_TRUE(base::write_file_atomic(dir / "capture-window.json",
                                      R"({"rect":{"x":1,"y":2,"width":300,"height":200}})")
                  .ok());
  state = load_capture_window_state(dir);
  ASSERT_TRUE(state->rect);
  EXPECT_EQ(*state->rect, (WindowRect{1, 2, 300, 200}));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::capture_window
