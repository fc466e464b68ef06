// The crop page in headless chromium, served from the built front end on loopback with a
// stand-in for the program's bridge that records the page's calls: a drag commits the
// dragged rectangle as fractions of the window, Escape cancels.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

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
window.__calls = []; window.__on = {}; window.__framing = ''; window.__answers = {}; window.__failures = {};
window.__ORVANE_BRIDGE__ = { label: 'crop:display:1',
  invoke(command, args) {
    __calls.push([command, args]);
    document.documentElement.setAttribute('data-calls', JSON.stringify(__calls));
    if (command === 'captures_pending_capture') return new Promise((r) => { window.__answerPending = r; });
    if (command in __failures) return Promise.reject(__failures[command]);
    if (command in __answers) return Promise.resolve(__answers[command]);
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

// The page's document after it ran (empty when chromium failed).
std::string dom_of(const std::string& page) {
  orvane::testkit::PageServer server(kCropDist, "/crop.html", page);
  return orvane::testkit::dump_page_dom(server.url(), 5000, "1600,1000");
}

// The calls recorded in a document, as JSON text.
std::string calls_in(const std::string& dom) {
  const auto at = dom.find("data-calls=\"");
  if (at == std::string::npos) return {};
  std::string calls = dom.substr(at + 12, dom.find('"', at + 12) - at - 12);
  for (const auto& [entity, plain] : {std::pair{"&quot;", "\""}, std::pair{"&lt;", "<"},
                                      std::pair{"&gt;", ">"}, std::pair{"&amp;", "&"}}) {
    const std::string from = entity;
    for (std::size_t q = 0; (q = calls.find(from, q)) != std::string::npos; q += 1)
      calls.replace(q, from.size(), plain);
  }
  return calls;
}

// The calls the page made, as JSON text (empty when chromium failed).
std::string calls_of(const std::string& page) {
  return calls_in(dom_of(page));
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

// Shown again over the screen, the window paints nothing until its episode's frozen picture
// has come in (here it never loads: the page then shades the screen as it is); cleared, it
// paints nothing; a view without a picture is shaded at once.
TEST(CropPage, TheShadeWaitsForTheFrozenPicture) {
  const std::string look = R"(
    const look = (when) => Promise.resolve().then(() => Promise.resolve()).then(() =>
      Promise.resolve()).then(() => __ORVANE_BRIDGE__.invoke('seen', {when,
        dim: document.querySelector('.dim') !== null,
        frame: document.querySelector('img.frame')?.style.visibility ?? 'none'}));)";
  const std::string text = calls_of(crop_page_with(
      R"(
    (__on['crop:clear'] || []).forEach((cb) => cb(null));
    look('cleared');
    setTimeout(() => {
      (__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [],
        recording: false, image: {path: '/nowhere/frame.png', width: 1600, height: 1000}}));
      look('opened');
    }, 50);
    setTimeout(() => look('later'), 250);
    setTimeout(() => {
      (__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [],
        recording: false}));
      look('no picture');
    }, 300);)",
      look + R"(
    (__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [],
      recording: false}));)"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  std::string seen;
  for (const auto& c : orvane::json::Value::parse(text)) {
    if (c[0] == "seen") seen += orvane::json::write(c[1]) + "\n";
  }
  EXPECT_EQ(seen,
            R"({"when":"cleared","dim":false,"frame":"none"})"
            "\n"
            R"({"when":"opened","dim":false,"frame":"hidden"})"
            "\n"
            R"({"when":"later","dim":true,"frame":""})"
            "\n"
            R"({"when":"no picture","dim":true,"frame":"none"})"
            "\n")
      << text;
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

// The leader's R reaches the page in the leader mode of the chord that began the episode, in
// whatever order beside the episode's view: Enter then arms a recording of the display, never
// a still.
TEST(CropPage, TheLeadersRecordKeyHoldsWhicheverWayTheEpisodeReachesThePage) {
  constexpr const char* kR =
      "(__on['shortcut:leader'] || []).forEach((cb) => cb({key: 'R', repeat: false, phase: "
      "'down'}));";
  constexpr const char* kQuickView = "{mode: 'quick', regions: [], recording: true}";
  const std::pair<const char*, std::string> cases[] = {
      {"R before the page had any view of the episode",
       std::string(kR) + "__answerPending(" + kQuickView + ");"},
      {"R after the view the page asked for",
       std::string("__answerPending(") + kQuickView + "); setTimeout(() => {" + kR + "}, 50);"},
      {"R, then the view of the episode described before the program heard of it",
       std::string("__answerPending(") + kQuickView + "); setTimeout(() => {" + kR +
           "(__on['crop:frame'] || []).forEach((cb) => cb(" + kQuickView + "));}, 50);"},
      {"R, then the program's own switch, then an older view",
       std::string(kR) + "(__on['crop:mode'] || []).forEach((cb) => cb({mode: 'record'}));" +
           "(__on['crop:open'] || []).forEach((cb) => cb(" + kQuickView + "));"},
  };
  for (const auto& [name, start] : cases) {
    const std::string text = calls_of(crop_page_with(
        R"(dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));)", start));
    ASSERT_FALSE(text.empty()) << "chromium gave no document";
    orvane::json::Value arm;
    for (const auto& c : orvane::json::Value::parse(text)) {
      EXPECT_NE(c[0], "captures_finish_capture") << name << ": " << text;
      if (c[0] == "recording_arm") arm = c[1];
    }
    ASSERT_TRUE(arm.is_object()) << name << ": " << text;
    EXPECT_TRUE(arm["region"].is_null()) << name << ": " << text;
  }
  // Over an episode that may not record, R changes nothing.
  const std::string text = calls_of(crop_page_with(
      R"(dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}));)",
      std::string("__answerPending({mode: 'quick', regions: [], recording: false}); setTimeout(() "
                  "=> {") +
          kR + "}, 50);"));
  EXPECT_NE(text.find("captures_finish_capture"), std::string::npos) << text;
  EXPECT_EQ(text.find("recording_arm"), std::string::npos) << text;
}

// A click picks the window under the pointer, also where the last area taken lies over it;
// the last area is offered by a click only where nothing else is.
TEST(CropPage, AClickPicksTheWindowUnderThePointerOverTheLastArea) {
  const std::string regions =
      "[{id: 'recent', kind: 'recent', app: 'Last area', x: 0.4, y: 0.4, width: 0.125, height: "
      "0.15}, {id: 'window:7', kind: 'window', app: 'Shot test', x: 0.3, y: 0.3, width: 0.333, "
      "height: 0.48}]";
  const auto click_at = [](double fx, double fy) {
    return "const at = (type) => crop.dispatchEvent(new PointerEvent(type, {clientX: " +
           std::to_string(fx) + " * innerWidth, clientY: " + std::to_string(fy) +
           " * innerHeight, button: 0, pointerId: 1, bubbles: true})); at('pointermove'); "
           "at('pointerdown'); at('pointerup');";
  };
  const std::string open =
      "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', "
      "regions: " +
      regions + ", recording: false}));";
  const struct {
    const char* name;
    double x, y;
    const char* area;
  } cases[] = {
      {"inside the last area, over the window", 0.45, 0.45, "window:7"},
      {"on the window beside the last area", 0.32, 0.7, "window:7"},
  };
  for (const auto& c : cases) {
    const std::string text = calls_of(crop_page_with(click_at(c.x, c.y), open));
    ASSERT_FALSE(text.empty()) << "chromium gave no document";
    orvane::json::Value finish;
    for (const auto& call : orvane::json::Value::parse(text))
      if (call[0] == "captures_finish_capture") finish = call[1];
    ASSERT_TRUE(finish.is_object()) << c.name << ": " << text;
    EXPECT_EQ(finish["area"], c.area) << c.name << ": " << text;
    EXPECT_NEAR(finish["region"]["width"].get<double>(), 0.333, 1e-9) << c.name << ": " << text;
  }
  // Over the bare desktop the last area is there to be taken again.
  const std::string bare =
      "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', "
      "regions: [{id: 'recent', kind: 'recent', app: 'Last area', x: 0.7, "
      "y: 0.1, width: 0.1, height: 0.1}], recording: false}));";
  const std::string text = calls_of(crop_page_with(click_at(0.75, 0.15), bare));
  EXPECT_NE(text.find(R"("area":"recent")"), std::string::npos) << text;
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

// Steps a test runs one after another on the page, 150 ms apart: click(label) presses the
// control of that accessible name (a button's name may be its text), pick(label, value)
// chooses in a list, type(label, text) fills a field, emit(event, payload) sends an event
// of the program.
constexpr const char* kStepKit = R"(
    const named = (label) => document.querySelector('[aria-label="' + label + '"]') ||
        [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === label);
    const click = (label) => named(label).click();
    const pick = (label, value) => { const s = named(label); s.value = value;
        s.dispatchEvent(new Event('change', {bubbles: true})); };
    const type = (label, text) => { const s = named(label); s.value = text;
        s.dispatchEvent(new Event('input', {bubbles: true})); };
    const emit = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload));
    const dragFrom = (x0, y0, x1, y1) => {
      const at = (type, x, y) => crop.dispatchEvent(new PointerEvent(type, {clientX: x * innerWidth,
          clientY: y * innerHeight, button: 0, pointerId: 1, bubbles: true}));
      at('pointerdown', x0, y0); at('pointermove', (x0 + x1) / 2, (y0 + y1) / 2);
      at('pointermove', x1, y1); at('pointerup', x1, y1); };
    const run = (steps) => steps.length && (steps[0](), setTimeout(() => run(steps.slice(1)), 150));
)";

// The pixel size of a PNG data URL, from its header; {0, 0} when it is none.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (!url.starts_with(prefix)) return {0, 0};
  const std::string b64 = url.substr(prefix.size(), 32);  // 24 bytes: signature and IHDR
  static const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  for (std::size_t i = 0; i + 3 < b64.size(); i += 4) {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) v = v << 6 | std::uint32_t(abc.find(b64[i + k]));
    bytes += char(v >> 16), bytes += char(v >> 8 & 255), bytes += char(v & 255);
  }
  if (bytes.size() < 24 || bytes.substr(1, 3) != "PNG") return {0, 0};
  const auto be = [&](std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 |
           std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 |
           std::uint32_t(std::uint8_t(bytes[at + 3]));
  };
  return {be(16), be(20)};
}

struct CodeCase {
  const char* name;
  const char* selection;  // the episode's "code" (JSON), or "null"
  const char* steps;      // the steps, as a list of functions
  const char* answers;    // script filling __answers / __failures
  const char* origin;
  const char* text;
  const char* lang;
  bool numbers;
  unsigned lines;           // lines on the sheet
  const char* also_called;  // a call (command and arguments) the page made on the way, or ""
  const char* shown;        // a text the page shows at the end, or ""
};

TEST(CropPage, CodeModeTypesetsTheChosenTextAndTakesACodeCapture) {
  const CodeCase cases[] = {
      {"the selection, as JavaScript with line numbers",
       R"({"text":"let x = 1;\nlet y = 'two';","app":"gedit"})",
       "() => pick('Language', 'javascript'), () => click('Line numbers'), () => click('Capture "
       "code')",
       "", "selection", "let x = 1;\nlet y = 'two';", "javascript", true, 2, "", ""},
      {"recognised lines, joined in reading order", "null",
       "() => click('Recognised lines'),"
       "() => emit('crop:text', [{id: 'l1', text: 'alpha', rect: [0.1, 0.1, 0.2, 0.02]},"
       "  {id: 'l2', text: 'beta', rect: [0.1, 0.2, 0.2, 0.02]},"
       "  {id: 'l3', text: 'gamma', rect: [0.1, 0.3, 0.2, 0.02]}]),"
       "() => click('gamma'), () => click('alpha'), () => click('Capture code')",
       "", "text", "alpha\ngamma", "text", false, 2,
       R"(["captures_crop_read_text",{"source":"display:1"}])", ""},
      {"an element cut short, dragged across, read whole", "null",
       "() => emit('crop:ui', [{id: 'window:7#0.1', text: 'fn ma', rect: [0.3, 0.3, 0.2, 0.1],"
       "  truncated: true}, {id: 'window:7#0.2', text: 'other', rect: [0.7, 0.7, 0.1, 0.1]}]),"
       "() => click('Elements'), () => dragFrom(0.25, 0.25, 0.55, 0.45), () => {},"
       "() => click('Capture code')",
       "__answers.captures_code_node_text = ['fn main() {}\\n'];", "elements", "fn main() {}\n",
       "text", false, 1, R"(["captures_code_node_text",{"ids":["window:7#0.1"]}])", ""},
      {"typed text, taken with Enter; the failure is shown", "null",
       "() => type('Code text', 'SELECT 1 < 2;'), () => crop.dispatchEvent(new "
       "KeyboardEvent('keydown',"
       "  {key: 'Enter', bubbles: true}))",
       "__failures.captures_take_code = 'the library is full';", "typed", "SELECT 1 < 2;", "text",
       false, 1, "", "The code capture failed: the library is full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string start = std::string(c.answers) +
                              "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'code', "
                              "regions: [], recording: false, code: " +
                              c.selection + "}));";
    const std::string dom =
        dom_of(crop_page_with(std::string(kStepKit) + "run([" + c.steps + "]);", start));
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const std::string text = calls_in(dom);
    orvane::json::Value take;
    for (const auto& call : orvane::json::Value::parse(text)) {
      EXPECT_NE(call[0], "captures_finish_capture") << text;
      if (call[0] == "captures_take_code") take = call[1];
    }
    ASSERT_TRUE(take.is_object()) << text.substr(0, 3000);
    EXPECT_EQ(take["source"], "display:1");
    EXPECT_EQ(take["scale"], 1);
    EXPECT_TRUE(take["framing"].is_null());
    const auto& code = take["code"];
    EXPECT_EQ(code["text"], c.text);
    EXPECT_EQ(code["origin"], c.origin);
    EXPECT_EQ(code["lang"], c.lang);
    EXPECT_EQ(code["theme"], "");
    EXPECT_EQ(code["filename"], "");
    EXPECT_EQ(code.contains("numbers"), c.numbers) << code.dump();
    if (c.numbers) {
      EXPECT_EQ(code["numbers"]["from"], 1);
    }
    // The sheet is a PNG with room for its lines: 20 above and below, 21 a line.
    const auto [w, h] = png_size(take["sheet"].get<std::string>());
    EXPECT_GT(w, 60u);
    EXPECT_EQ(h, 40u + 21u * c.lines);
    if (*c.also_called) {
      EXPECT_NE(text.find(c.also_called), std::string::npos) << text.substr(0, 3000);
    }
    if (*c.shown) {
      EXPECT_NE(dom.find(c.shown), std::string::npos);
    }
  }
}

TEST(CropPage, TheScrollMethodAndDirectionChosenOnThePageGoWithTheScrollingCapture) {
  struct Case {
    const char* name;
    const char* steps;
    const char* scroll;  // the finish's "scroll" (JSON)
  };
  // An area the accessibility tree can scroll, at the middle of the frame.
  const std::string open =
      "(__on['crop:open'] || []).forEach((cb) => cb({mode: 'scroll', recording: false, regions: "
      "[{id: 'element:window:5:0.1', kind: 'element', app: 'Editor', scrolls: true, x: 0.4, y: "
      "0.4, width: 0.2, height: 0.2}]}));";
  const Case cases[] = {
      {"manual, to the right, over a drag",
       "() => pick('Scroll method', 'manual'), () => pick('Direction', 'horizontal'),"
       "() => dragFrom(0.1, 0.1, 0.3, 0.3)",
       R"({"method":"manual","axis":"horizontal"})"},
      {"the area's own scrolling, on a click on it",
       "() => pick('Scroll method', 'ax'), () => dragFrom(0.5, 0.5, 0.5, 0.5)",
       R"({"method":"ax","area":"element:window:5:0.1","axis":"vertical"})"},
      {"the area's scrolling without an area takes the wheel",
       "() => pick('Scroll method', 'ax'), () => dragFrom(0.1, 0.1, 0.3, 0.3)",
       R"({"method":"auto","axis":"vertical"})"},
      {"the wheel over the area",
       "() => pick('Scroll method', 'auto'), () => dragFrom(0.5, 0.5, 0.5, 0.5)",
       R"({"method":"auto","axis":"vertical"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        calls_of(crop_page_with(std::string(kStepKit) + "run([" + c.steps + "]);", open));
    ASSERT_FALSE(text.empty()) << "chromium gave no document";
    orvane::json::Value finish;
    for (const auto& call : orvane::json::Value::parse(text)) {
      if (call[0] == "captures_finish_capture") finish = call[1];
    }
    ASSERT_TRUE(finish.is_object()) << text;
    EXPECT_EQ(orvane::json::write(finish["scroll"]), c.scroll) << text;
  }
}

}  // namespace
