// still_preview as a page calls it: the answer is the picture's raw bytes.
#include "capture_take/bodies.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture_editor/canvas.hpp"
#include "capture_editor/preview.hpp"
#include "captures/ids.hpp"
#include "captures/sources.hpp"
#include "captures/store.hpp"
#include "captures/test_support.hpp"
#include "commands/invoke.hpp"
#include "commands/shared_objects.hpp"
#include "commands/test_support.hpp"
#include "hud/pending_capture.hpp"
#include "orvane/base/fs.hpp"

namespace orvane::capture_take {
namespace {

using commands::testing::Calls;
using commands::testing::error_of;

std::uint32_t header_u32(const std::string& a, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t(static_cast<std::uint8_t>(a[at + i])) << (8 * i);
  return v;
}

struct PreviewCalls {
  PreviewCalls() : bodies(std::make_shared<commands::Bodies>()) {
    install_capture_take_commands(*bodies);
    EXPECT_TRUE(bodies->problems().empty());
    calls = std::make_unique<Calls>(bodies);
    store = std::make_shared<captures::CaptureStore>(captures::testing::open_store(tmp.path()));
    registry = std::make_shared<capture_edit::CanvasRegistry>();
    calls->state->manage(commands::shared::capture_store, store);
    calls->state->manage(commands::shared::canvas_registry, registry);
    calls->state->manage("Hub", std::make_shared<int>(0));  // taken, not used
  }
  commands::Reply ask(const std::string& id, const std::string& submission, int width,
                      const std::string& lane = "editor") {
    return calls->call("still_preview", R"({"captureId":")" + id + R"(","submission":)" +
                                            submission + R"(,"width":)" + std::to_string(width) +
                                            R"(,"height":300,"lane":")" + lane + R"("})");
  }
  captures::testing::TempDir tmp;
  std::shared_ptr<commands::Bodies> bodies;
  std::unique_ptr<Calls> calls;
  std::shared_ptr<captures::CaptureStore> store;
  std::shared_ptr<capture_edit::CanvasRegistry> registry;
};

TEST(StillPreviewCommand, AnswersThePictureOfTheEditRecordAsRawBytes) {
  capture_edit::clear_preview_caches();
  PreviewCalls desk;
  const auto id = *captures::CaptureId::parse("capture-20261217-043000-001-babo");
  std::filesystem::create_directories(desk.store->root() / ".sources");
  ASSERT_TRUE(base::write_file_atomic(captures::source_frame_path(*desk.store, id),
                                      captures::testing::png_of(40, 20, 3))
                  .ok());
  capture_edit::EditRecord record;
  record.schema = std::string(capture_edit::kEditRecordSchema);
  record.frame = {id.str() + ".png", 40, 20, 1.0, std::nullopt, "display"};
  ASSERT_TRUE(captures::write_edit_record(*desk.store, id, record).ok());

  commands::Reply half = desk.ask(id.str(), "{}", 20);
  ASSERT_TRUE(half.ok) << half.body;
  EXPECT_TRUE(half.raw);
  ASSERT_EQ(half.body.size(), capture_edit::kPreviewHeaderBytes + 20 * 10 * 4);
  EXPECT_EQ(header_u32(half.body, 0), 20u);
  EXPECT_EQ(header_u32(half.body, 4), 10u);
  EXPECT_EQ(header_u32(half.body, 24), 0u);

  // The editor's framing with its pointer, a point as the save takes it, is painted too.
  commands::Reply framed =
      desk.ask(id.str(), R"({"framing":{"spec":null,"pointer":{"x":5,"y":4}}})", 20);
  ASSERT_TRUE(framed.ok) << framed.body;

  // A width of 0 paints at width 1.
  commands::Reply one = desk.ask(id.str(), "{}", 0);
  ASSERT_TRUE(one.ok) << one.body;
  EXPECT_EQ(header_u32(one.body, 0), 1u);
  EXPECT_EQ(one.body.size(), capture_edit::kPreviewHeaderBytes + 1 * 1 * 4);
}

TEST(StillPreviewCommand, AnOpenCanvasIsPaintedInItsColour) {
  capture_edit::clear_preview_caches();
  PreviewCalls desk;
  capture_edit::CanvasEntry canvas;
  canvas.id = "capture-20261217-043000-002-babo";
  canvas.source = "display:1";
  canvas.background = "#0000ff";
  canvas.width = 3;
  canvas.height = 2;
  desk.registry->append(canvas);
  commands::Reply blue = desk.ask(canvas.id, "{}", 100);
  ASSERT_TRUE(blue.ok) << blue.body;
  ASSERT_EQ(blue.body.size(), capture_edit::kPreviewHeaderBytes + 3 * 2 * 4);
  EXPECT_EQ(blue.body.substr(capture_edit::kPreviewHeaderBytes, 4),
            std::string("\x00\x00\xff\xff", 4));
  // The page's own colour takes its place.
  commands::Reply red = desk.ask(canvas.id, R"({"background":"#ff0000"})", 100);
  ASSERT_TRUE(red.ok);
  EXPECT_EQ(red.body.substr(capture_edit::kPreviewHeaderBytes, 4),
            std::string("\xff\x00\x00\xff", 4));
}

TEST(StillPreviewCommand, RefusesWhatItCannotPaint) {
  capture_edit::clear_preview_caches();
  PreviewCalls desk;
  EXPECT_EQ(error_of(desk.ask("capture-20261217-043000-003-babo", "{}", 10)),
            "capture capture-20261217-043000-003-babo is not editable");
  EXPECT_EQ(error_of(desk.ask("../x", "{}", 10)), "capture ../x is not editable");
  EXPECT_EQ(error_of(desk.ask("capture-20261217-043000-003-babo", R"({"crop":{"x":1}})", 10)),
            "invalid args `submission` for command `still_preview`: submission `crop`: "
            "missing field `y`");
  EXPECT_EQ(error_of(desk.ask("capture-20261217-043000-003-babo",
                              R"({"framing":{"spec":null,"pointer":[5,4]}})", 10)),
            "invalid args `submission` for command `still_preview`: submission `framing`: "
            "the pointer is not a point {x, y}");
}

// A capture command's argument that its reader turns down is named with the command,
// before anything is taken.
TEST(CaptureCommands, ArgumentsTheirReadersTurnDownAreNamed) {
  PreviewCalls desk;
  desk.calls->state->manage(commands::shared::pending_capture,
                            std::make_shared<hud::PendingCapture>());
  struct Case {
    const char* command;
    const char* args;
    const char* error_start;
  };
  const Case cases[] = {
      {"captures_finish_capture", R"({"source":"display:1","region":5})",
       "invalid args `region` for command `captures_finish_capture`: "},
      {"captures_finish_capture", R"({"source":"display:1","framing":5})",
       "invalid args `framing` for command `captures_finish_capture`: "},
      {"captures_take_code", R"({"source":"display:1","scale":1,"code":5,"sheet":"x"})",
       "invalid args `code` for command `captures_take_code`: "},
      {"capture_play_save_draft", R"({"captureId":"c","edit":5})",
       "invalid args `edit` for command `capture_play_save_draft`: "},
  };
  for (const auto& c : cases) {
    const std::string error = error_of(desk.calls->call(c.command, c.args));
    EXPECT_TRUE(error.starts_with(c.error_start)) << c.command << " " << c.args << ": " << error;
  }
}

// The page's transcript command reaches the recording's transcript pass (answered from a
// thread of its own).
TEST(TranscribeCommand, AnswersThePassOutcome) {
  PreviewCalls desk;
  auto still = captures::save_new_capture(
      *desk.store, captures::testing::still(captures::testing::utc(2026, 1, 2, 3, 4, 5)), std::nullopt);
  ASSERT_TRUE(still.ok()) << still.error_text();
  EXPECT_EQ(error_of(desk.calls->call("capture_play_transcribe", R"({"captureId":")" + still->id + R"("})")),
            still->id + " is not a recording");
  EXPECT_EQ(error_of(desk.calls->call("capture_play_transcribe", R"({"captureId":"nope"})")),
            "no such capture: nope");
}

}  // namespace
}  // namespace orvane::capture_take
