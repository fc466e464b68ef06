// Framed captures in the running program, from a fresh home: the page sets a framing (a solid
// ground, a margin and a macos window frame) and previews its layers; a crop-window drag then
// saves the dragged area inside that framing, with the framing in its sidecar, and
// capture_last_area frames the same area again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_script.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvane::json::Value;
using orvane::testkit::saved_capture_pictures;
using orvane::testkit::shell_output;
using orvane::testkit::wait_for;

constexpr const char* kSpec =
    R"({"root":{"kind":"mat","margin":0.05,"fill":{"kind":"solid","color":"#2040c0"},)"
    R"("children":[{"kind":"frame","id":"macos","children":[{"kind":"image"}]}]}})";

std::string page_text() {
  return std::string(R"JS((() => {
  const b = window.__ORVANE_BRIDGE__;
  const log = (m) => b.invoke("plugin:log|log", { level: 3, message: "test-result " + m });
  const spec = )JS") +
         kSpec + R"JS(;
  const size = (r) => r instanceof ArrayBuffer
      ? [r.byteLength].concat(r.byteLength >= 8 ? Array.from(new Uint32Array(r.slice(0, 8))) : [])
      : String(r);
  (async () => {
    await b.invoke("set_framing", { spec: JSON.stringify(spec) });
    const ask = (pass, lane) => b.invoke("framing_preview",
        { framing: spec, width: 400, height: 300, scale: 1, pass, lane });
    const back = await ask("back", "back");
    const front = await ask("front", "front");
    // Two asks of one lane at once: the earlier is let go or both are painted.
    const both = await Promise.all([ask("back", "same"), ask("back", "same")]);
    log("previews " + JSON.stringify({ back: size(back), front: size(front),
        same: both.map(size) }));
    // Once the crop window saved a capture, the last area is taken again.
    for (let i = 0; i < 600; i++) {
      const list = await b.invoke("captures_list", {});
      if ((list || []).length >= 1) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    const last = await b.invoke("capture_last_area", {}).then(() => "ok", (e) => JSON.stringify(e));
    log("last " + last);
    // The still editor's preview of the first capture, in the framing it is given.
    const list = await b.invoke("captures_list", {});
    const id = list[list.length - 1].id;
    const still = await b.invoke("still_preview", { captureId: id, width: 800, height: 600,
        lane: "still", submission: { framing: { spec, pointer: null } } })
        .then((r) => r instanceof ArrayBuffer && r.byteLength >= 28
            ? Array.from(new Int32Array(r.slice(0, 28))) : String(r), (e) => JSON.stringify(e));
    log("still " + JSON.stringify(still));
  })().catch((e) => log("failed " + JSON.stringify(e)));
})();)JS";
}

std::string pixel(const fs::path& png, int x, int y) {
  // The colour alone: the program writes its pictures with an alpha channel, opaque here.
  return shell_output("convert " + orvane::testkit::shell_quoted(png.string()) +
                      " -alpha off -format '%[pixel:p{" + std::to_string(x) + "," + std::to_string(y) +
                      "}]' info:");
}

std::string png_size(const fs::path& png) {
  return shell_output("identify -format '%wx%h' " + orvane::testkit::shell_quoted(png.string()));
}

Value sidecar_framing(const fs::path& png) {
  const fs::path sidecar = png.parent_path() / (png.stem().string() + ".annot.json");
  auto text = orvane::base::read_file(sidecar);
  if (!text.ok()) return Value();
  auto doc = orvane::json::parse(*text);
  return doc.ok() && doc->contains("framing") ? (*doc)["framing"] : Value();
}

void expect_framed(const fs::path& png) {
  EXPECT_EQ(png_size(png), "430x366");
  EXPECT_EQ(pixel(png, 2, 2), "srgb(32,64,192)");
  // The window frame's title bar lies between the ground and the picture, and the desktop
  // itself from (15, 51) on.
  EXPECT_NE(pixel(png, 215, 33), "srgb(32,64,192)");
  EXPECT_NE(pixel(png, 15, 51), "srgb(32,64,192)");
  EXPECT_NE(pixel(png, 414, 365 - 1 - 15), "srgb(32,64,192)");
  const Value framing = sidecar_framing(png);
  ASSERT_TRUE(framing.is_object()) << png;
  EXPECT_EQ(framing["spec"], orvane::json::parse(kSpec).value());
  EXPECT_EQ(framing["placement"]["x"], 15);
  EXPECT_EQ(framing["placement"]["y"], 51);
  // The placement states the artifact's size.
  EXPECT_EQ(framing["placement"]["width"], 430);
  EXPECT_EQ(framing["placement"]["height"], 366);
}

TEST(FramingProgram, APageFramingFramesACroppedCaptureAndTheLastAreaAgain) {
  orvane::testkit::PageScript page("framing", page_text());
  orvane::testkit::ProgramInstance app;
  app.start(ORVANE_TEST_HOST, {}, {{"ORVANE_TEST_PAGE_SCRIPT", page.path.string()}});
  ASSERT_GE(app.pid(), 0);
  auto log = [&] { return app.log(); };
  ASSERT_TRUE(
      wait_for([&] { return log().find("test-result previews") != std::string::npos; }, 60s))
      << log() << app.output();
  const std::string text = log();
  const auto at = text.find("test-result previews ");
  const Value previews =
      orvane::json::parse(text.substr(at + 21, text.find_first_of(" \n", at + 21) - at - 21))
          .value_or(Value());
  // One level: its pixels after the 8-byte size.
  EXPECT_EQ(previews["back"], orvane::json::parse("[629528,430,366]").value()) << text;
  ASSERT_TRUE(previews["front"].is_array()) << text;
  EXPECT_EQ(previews["front"][1], 430);

  const std::string crop = orvane::testkit::bring_crop_window_up();
  ASSERT_FALSE(crop.empty()) << log();
  ASSERT_TRUE(wait_for([&] {
    return log().find("capture begin: encoded 1 backdrop(s)") != std::string::npos;
  })) << log();
  ASSERT_TRUE(orvane::testkit::act_on_crop_window(
      "mousemove 200 200 mousedown 1 mousemove 400 350 sleep 0.2 mousemove 600 500 sleep 0.2 "
      "mouseup 1"))
      << log();
  ASSERT_TRUE(wait_for([&] { return saved_capture_pictures(app.home()).size() == 1; })) << log();
  const fs::path first = saved_capture_pictures(app.home()).front();
  expect_framed(first);

  // The last area again, through the command the shortcut runs.
  ASSERT_TRUE(wait_for([&] { return log().find("test-result last") != std::string::npos; }, 60s))
      << log();
  EXPECT_NE(log().find("test-result last ok"), std::string::npos) << log();
  ASSERT_TRUE(wait_for([&] { return saved_capture_pictures(app.home()).size() == 2; })) << log();
  // The editor's preview: the picture placed inside the framing, below its title bar.
  ASSERT_TRUE(wait_for([&] { return log().find("test-result still") != std::string::npos; }, 60s))
      << log();
  {
    const std::string t = log();
    const auto s = t.find("test-result still ") + 18;
    const Value still =
        orvane::json::parse(t.substr(s, t.find_first_of(" \n", s) - s)).value_or(Value());
    ASSERT_TRUE(still.is_array() && still.size() == 7) << t.substr(s, 200);
    EXPECT_GT(still[0].get<int>(), still[4].get<int>());  // framed wider than the picture
    EXPECT_GT(still[2].get<int>(), 0);                    // picture x
    EXPECT_GT(still[3].get<int>(), still[2].get<int>());  // below the title bar
  }
  for (const fs::path& p : saved_capture_pictures(app.home())) {
    if (p != first) expect_framed(p);
  }
}

}  // namespace
