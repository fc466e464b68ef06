// The crop page in headless chromium, served from the built front end on loopback with a
// stand-in for the program's bridge that records the page's calls: a drag commits the
// dragged rectangle as fractions of the window, Escape cancels.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kCropDist = ORVANE_FRONTEND_DIST;

// What the program does first in most tests: it opens a screenshot episode.
constexpr const char* kOpenScreenshot =
    "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [], "
    "recording: false}));";

// The built page with a bridge that records every call in the root's "data-calls" and a
// script that runs `start` (the program's events; the page's question for the pending
// episode is answered by calling __answerPending) and then `act`.
std::string crop_page_with(const std::string& act, const std::string& start = kOpenScreenshot) {
  auto file = orvane::base::read_file((kCropDist / "crop.html").string());
  std::string page = file.ok() ? *file : std::string();
  const std::string bridge = R"(<script>
window.__calls = []; window.__on = {}; window.__framing = '';
window.__ORVANE_BRIDGE__ = { label: 'crop:display:1',
  invoke(command, args) {
    __calls.push([command, args]);
    document.documentElement.setAttribute('data-calls', JSON.stringify(__calls));
    if (command === 'captures_pending_capture') return new Promise((r) => { window.__answerPending = r; });
    return Promise.resolve(command === 'get_framing' ? window.__framing : null);
  },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
addEventListener('load', () => setTimeout(() => {
  )" + start + R"(
  setTimeout(() => { const crop = document.querySelector('.crop'); )" +
                             act + R"( }, 300);
}, 300));
</script>)";
  return orvane::testkit::with_head_script(std::move(page), bridge);
}

// The calls the page made, as JSON text (empty when chromium failed).
std::string calls_of(const std::string& page) {
  orvane::testkit::PageServer server(kCropDist, "/crop.html", page);
  const std::string dom = orvane::testkit::dump_page_dom(server.url(), 5000, "1600,1000");
  const auto at = dom.find("data-calls=\"");
  if (at == std::string::npos) return {};
  std::string calls = dom.substr(at + 12, dom.find('"', at + 12) - at - 12);
  for (std::size_t q; (q = calls.find("&quot;")) != std::string::npos;) calls.replace(q, 6, "\"");
  return calls;
}

TEST(CropPage, ADragSelectsTheSourceAndCommitsTheRectangleAsFractions) {
  ASSERT_TRUE(fs::exists(kCropDist / "crop.html")) << kCropDist;
  const std::string text = calls_of(crop_page_with(R"(
    __ORVANE_BRIDGE__.invoke('size', {w: innerWidth, h: innerHeight});
    const at = (type, x, y) => crop.dispatchEvent(new PointerEvent(type,
        {clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true}));
    at('pointerdown', 600, 300); at('pointermove', 800, 400); at('pointermove', 1000, 500);
    at('pointerup', 1000, 500);)"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  const auto calls = orvane::json::Value::parse(text);
  orvane::json::Value size, select, finish;
  for (const auto& c : calls) {
    if (c[0] == "size") size = c[1];
    if (c[0] == "captures_crop_select") select = c[1];
    if (c[0] == "captures_finish_capture") finish = c[1];
    EXPECT_NE(c[0], "captures_cancel_capture");
  }
  EXPECT_EQ(orvane::json::write(select), R"({"source":"display:1"})") << text;
  ASSERT_TRUE(finish.is_object()) << text;
  const double w = size["w"].get<double>(), h = size["h"].get<double>();
  const auto& r = finish["region"];
  EXPECT_DOUBLE_EQ(r["x"].get<double>(), 600 / w);
  EXPECT_DOUBLE_EQ(r["y"].get<double>(), 300 / h);
  EXPECT_NEAR(r["width"].get<double>(), 400 / w, 1e-12);
  EXPECT_NEAR(r["height"].get<double>(), 200 / h, 1e-12);
  EXPECT_EQ(finish["source"], "display:1");
  EXPECT_EQ(finish["copy"], false);  // a screenshot, not a quick capture
  EXPECT_TRUE(finish["framing"].is_null());
  EXPECT_FALSE(finish.contains("then"));
}

// A drag from (600, 300) to (1000, 500).
constexpr const char* kDrag = R"(
    const at = (type, x, y) => crop.dispatchEvent(new PointerEvent(type,
        {clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true}));
    at('pointerdown', 600, 300); at('pointermove', 800, 400); at('pointermove', 1000, 500);
    at('pointerup', 1000, 500);)";

TEST(CropPage, AModeSwitchedBeforeThePendingEpisodeArrivesIsKept) {
  // The page asked for the episode as it mounted; the leader's S switched it to a scrolling
  // capture before the answer, given before the switch, came back.
  const std::string text = calls_of(crop_page_with(kDrag, R"(
    (__on['crop:mode'] || []).forEach((cb) => cb({mode: 'scroll'}));
    __answerPending({mode: 'quick', regions: [], recording: false});)"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  orvane::json::Value finish;
  for (const auto& c : orvane::json::Value::parse(text)) {
    if (c[0] == "captures_finish_capture") finish = c[1];
  }
  ASSERT_TRUE(finish.is_object()) << text;
  EXPECT_EQ(orvane::json::write(finish["scroll"]), R"({"method":"auto","axis":"vertical"})")
      << text;
  EXPECT_EQ(finish["copy"], false);
}

TEST(CropPage, ARecordEpisodeArmsTheRecordingOfTheDraggedArea) {
  const std::string text = calls_of(
      crop_page_with(kDrag,
                     "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'record', regions: [], "
                     "recording: false}));"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  orvane::json::Value arm;
  for (const auto& c : orvane::json::Value::parse(text)) {
    EXPECT_NE(c[0], "captures_finish_capture") << text;
    EXPECT_NE(c[0], "captures_cancel_capture") << text;
    if (c[0] == "recording_arm") arm = c[1];
  }
  ASSERT_TRUE(arm.is_object()) << text;
  EXPECT_EQ(arm["source"], "display:1");
  EXPECT_EQ(arm["openEditor"], false);
  EXPECT_GT(arm["region"]["width"].get<double>(), 0);
  EXPECT_GT(arm["region"]["height"].get<double>(), 0);
}

TEST(CropPage, TheFramingStoredSinceThePageLoadedFramesTheNextEpisode) {
  // The window stays loaded between episodes; the operator chose a framing in the Settings
  // meanwhile.
  const std::string text = calls_of(crop_page_with(kDrag, R"(
    window.__framing = '{"off":false,"root":{"kind":"mat","margin":0.1}}';
    (__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [],
      recording: false}));)"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  orvane::json::Value finish;
  for (const auto& c : orvane::json::Value::parse(text)) {
    if (c[0] == "captures_finish_capture") finish = c[1];
  }
  ASSERT_TRUE(finish.is_object()) << text;
  EXPECT_EQ(orvane::json::write(finish["framing"]),
            R"({"spec":{"off":false,"root":{"kind":"mat","margin":0.1}},"pointer":null})")
      << text;
}

TEST(CropPage, EscapeCancelsWithoutACapture) {
  const std::string calls = calls_of(crop_page_with(
      R"(dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));)"));
  ASSERT_FALSE(calls.empty()) << "chromium gave no document";
  EXPECT_NE(calls.find(R"(["captures_cancel_capture",{}])"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("captures_finish_capture"), std::string::npos) << calls;
}

}  // namespace
