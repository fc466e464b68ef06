// The drawing overlay page in headless chromium, from the built front end, with the program
// stood in for at the bridge only: the stand-in keeps the drawing's op list as the program
// does (every batch comes back as "overlay:ops" with its base) and notes every call. Pointer
// drags with each tool become the put operations of their shapes and pixels on the canvas;
// scene and document requests are answered with the drawing; operations from others, undo
// and clear are followed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kOverlayDist = ORVANE_FRONTEND_DIST;

// The stand-in bridge and a driver. `steps` is a list of JavaScript functions run one after
// the other, each once the previous one's condition holds: a step may answer a function that
// must turn true before the next runs. Helpers: control(payload), send(event, payload),
// drag(points in CSS pixels), click(x, y), pixel(x, y) -> [r, g, b, a], calls(command),
// note(key, value) (kept in the root's "data-notes").
std::string overlay_page(const std::string& steps) {
  const std::string page = orvane::testkit::read_whole_file(kOverlayDist / "overlay.html");
  const std::string script = R"JS(<script>
window.__calls = []; window.__on = {};
let opCount = 0;
const send = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload, event));
window.__ORVANE_BRIDGE__ = { label: 'overlay:display:1',
  invoke(command, args) {
    __calls.push([command, args]); record();
    if (command === 'overlay_draw_sync') return Promise.resolve({ epoch: 7, base: 0, ops: [] });
    if (command === 'draw_tool') return Promise.resolve('pen');
    if (command === 'overlay_pointer_state') return Promise.resolve({ pointer: 'os', style: null });
    if (command === 'overlay_native_ink') return Promise.resolve(false);
    if (command === 'overlay_ink') return Promise.resolve(!!window.__inkShown);
    if (command === 'overlay_backdrop') return Promise.resolve(window.__backdrop || null);
    // The screen under the overlay: the window "Editor" with an OK button inside.
    if (command === 'attach_targets') return Promise.resolve({ captureRect: [0, 0, 1000, 600], axReady: true,
      root: { id: 'display:1', kind: 'screen', frame: [0, 0, 1000, 600], children: [
        { id: 'window:5', kind: 'window', label: 'Editor', app: 'editor', frame: [100, 100, 400, 300], children: [
          { id: 'window:5#0', kind: 'element', role: 'Button', label: 'OK', frame: [150, 150, 100, 50], children: [] }] },
        { id: 'window:6', kind: 'window', label: 'Behind', frame: [0, 0, 50, 50], children: [] }] } });
    if (command === 'store_drawing_picture') return Promise.resolve({ hash: 'ab'.repeat(32), path: '/pictures/x' });
    if (command === 'draw_read_handwriting') return Promise.resolve(window.__handwriting ?? null);
    if (command === 'text_run_at') return Promise.resolve(window.__textRun ?? null);
    if (command === 'draw_emit_ops') {
      const base = opCount; opCount += args.ops.length;
      setTimeout(() => send('overlay:ops', { epoch: 7, base, ops: args.ops }), 0);
    }
    return Promise.resolve(null);
  },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
const control = (payload) => send('overlay:control', payload);
const surface = () => document.querySelector('canvas[role="application"]');
const fire = (type, x, y) => surface().dispatchEvent(new PointerEvent(type,
  { clientX: x, clientY: y, pointerId: 1, button: 0, isPrimary: true, pointerType: 'mouse', bubbles: true }));
const drag = (points) => { fire('pointerdown', points[0][0], points[0][1]);
  points.slice(1).forEach(([x, y]) => fire('pointermove', x, y));
  const last = points[points.length - 1]; fire('pointerup', last[0], last[1]); };
const click = (x, y) => drag([[x, y]]);
const pixel = (x, y) => { const c = surface(); const r = devicePixelRatio || 1;
  return Array.from(c.getContext('2d').getImageData(Math.round(x * r), Math.round(y * r), 1, 1).data); };
const ops = () => calls('draw_emit_ops').flatMap((a) => a.ops);
)JS" + orvane::testkit::page_step_driver(steps, "calls('overlay_draw_sync').length") +
                             R"JS(</script>)JS";
  return orvane::testkit::with_head_script(page, script);
}

struct OverlayRun : orvane::testkit::PageRun {
  // Every put operation the page sent, in order.
  std::vector<Value> ops() const {
    std::vector<Value> out;
    for (const auto& a : of("draw_emit_ops"))
      for (const auto& op : a["ops"]) out.push_back(op);
    return out;
  }
};

OverlayRun run_overlay(const std::string& steps) {
  return {orvane::testkit::run_driven_page(kOverlayDist, "/overlay.html", overlay_page(steps), 8000,
                                           "1000,600")};
}

TEST(OverlayPage, APenDragBecomesOneStrokeOperationAndInkOnATransparentCanvas) {
  ASSERT_TRUE(fs::exists(kOverlayDist / "overlay.html")) << kOverlayDist;
  // The window is 1000 pixels wide, so one page unit is one pixel.
  const OverlayRun r = run_overlay(R"(
    () => { note('before', pixel(200, 150)); control({kind: 'style', style: {size: 12}}); drag([[100, 100], [150, 125], [200, 150], [250, 175], [300, 200]]); },
    () => () => ops().length === 1,
    () => { note('ink', pixel(200, 150)); note('away', pixel(600, 400)); })");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["before"], Value::parse("[0,0,0,0]")) << "the page covers nothing with a layer";
  EXPECT_EQ(r.notes["away"], Value::parse("[0,0,0,0]"));
  const Value& ink = r.notes["ink"];
  EXPECT_GT(ink[3].get<int>(), 200) << ink.dump();
  EXPECT_GT(ink[0].get<int>(), 150) << "the default red" << ink.dump();
  EXPECT_LT(ink[1].get<int>(), 80) << ink.dump();

  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 1u);
  const Value& op = ops[0];
  EXPECT_EQ(r.of("draw_emit_ops")[0]["source"], "display:1");
  const std::string id = op["id"].get<std::string>();
  EXPECT_NE(id.find(':'), std::string::npos) << "author and sequence: " << id;
  EXPECT_EQ(op["stamp"]["a"].get<std::string>() + ":1", id);
  const Value& f = op["fields"];
  EXPECT_EQ(f["type"], "stroke");
  EXPECT_EQ(f["style"]["color"], "#C8102E");
  EXPECT_EQ(f["style"]["size"], 12) << "the width chosen on the controls HUD";
  EXPECT_EQ(f["transform"], Value::parse("[1,0,0,1,0,0]"));
  const Value& points = f["geometry"]["points"];
  ASSERT_EQ(points.size(), 5u) << points.dump();
  EXPECT_DOUBLE_EQ(points[0]["x"].get<double>(), 100);
  EXPECT_DOUBLE_EQ(points[4]["y"].get<double>(), 200);
  EXPECT_FALSE(points[0].contains("p")) << "a mouse gives no pressure";
  // The stroke in progress went to connected clients, and its end too.
  const auto frames = r.of("draw_emit_provisional");
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames.front()["frame"]["shape"]["type"], "stroke");
  EXPECT_TRUE(frames.back()["frame"]["shape"].is_null());
  // The controls HUD hears that there is something to undo.
  const auto reports = r.of("report_draw_availability");
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back()["canUndo"], true);
  EXPECT_EQ(reports.back()["isEmpty"], false);
}

TEST(OverlayPage, AStrokeEndsWhereThePenWasLiftedWhenTheLastMovesWereMissed) {
  // A busy machine merged or dropped the moves before the release.
  const OverlayRun r = run_overlay(R"(
    () => { fire('pointerdown', 100, 100); fire('pointermove', 150, 100); fire('pointerup', 700, 100); },
    () => () => ops().length === 1)");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 1u);
  const Value& points = ops[0]["fields"]["geometry"]["points"];
  ASSERT_EQ(points.size(), 3u) << points.dump();
  EXPECT_DOUBLE_EQ(points[2]["x"].get<double>(), 700);
  EXPECT_DOUBLE_EQ(points[2]["y"].get<double>(), 100);
}

TEST(OverlayPage, ACancelledStrokeIsKeptAsDrawnSoFar) {
  // The web view took the pointer back in the middle of the stroke.
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'style', style: {size: 12}});
            fire('pointerdown', 100, 100); fire('pointermove', 200, 100); fire('pointermove', 300, 120);
            fire('pointercancel', 0, 0); },
    () => () => ops().length === 1,
    () => { let most = 0;
            for (let x = 110; x < 290; x += 5) most = Math.max(most, pixel(x, x <= 200 ? 100 : 100 + (x - 200) / 5)[3]);
            note('ink', most); fire('pointerdown', 100, 300); fire('pointercancel', 0, 0); })");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 1u) << "a press cancelled before any move keeps nothing";
  const Value& points = ops[0]["fields"]["geometry"]["points"];
  ASSERT_EQ(points.size(), 3u) << points.dump();
  EXPECT_DOUBLE_EQ(points[2]["x"].get<double>(), 300);
  EXPECT_GT(r.notes["ink"].get<int>(), 200) << "the kept stroke shows";
  EXPECT_TRUE(r.of("draw_emit_provisional").back()["frame"]["shape"].is_null());
}

TEST(OverlayPage, PaintsItsInkWhileDrawingAndLeavesItToTheInkWindowOnceThatShowsIt) {
  const OverlayRun r = run_overlay(R"(
    () => { send('overlay:native-ink', {on: true}); control({kind: 'style', style: {size: 12}});
            drag([[100, 100], [200, 150], [300, 200]]); },
    () => () => ops().length === 1,
    () => { note('drawing', pixel(200, 150));
            note('handedWhileDrawing', calls('overlay_ink').filter((a) => a.scene).length);
            window.__inkShown = false; send('overlay:editable', {on: false}); },
    () => () => calls('overlay_ink').filter((a) => a.scene).length === 1,
    () => () => true,
    () => { note('refused', pixel(200, 150));
            window.__inkShown = true; send('overlay:editable', {on: true}); send('overlay:editable', {on: false}); },
    () => () => pixel(200, 150)[3] === 0,
    () => { note('nulls', calls('overlay_ink').filter((a) => a.scene === null).length);
            note('shapes', calls('overlay_ink').filter((a) => a.scene).pop().scene.shapes.length); })");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_GT(r.notes["drawing"][3].get<int>(), 200) << "the page paints while the host draws";
  EXPECT_EQ(r.notes["handedWhileDrawing"], 0);
  EXPECT_GT(r.notes["refused"][3].get<int>(), 200) << "an ink window that did not show it";
  EXPECT_GE(r.notes["nulls"].get<int>(), 1) << "drawing again empties the ink window";
  EXPECT_EQ(r.notes["shapes"], 1);
}

TEST(OverlayPage, MosaicAndBlurAreMadeFromTheScreenBeneath) {
  // The screen beneath is plain blue; without it the page could only draw grey blocks.
  const OverlayRun r = run_overlay(R"(
    () => { const c = document.createElement('canvas'); c.width = 8; c.height = 8;
            const g = c.getContext('2d'); g.fillStyle = '#1030e0'; g.fillRect(0, 0, 8, 8);
            window.__backdrop = c.toDataURL('image/png');
            control({kind: 'tool', tool: 'mosaic'}); drag([[100, 100], [200, 150], [300, 200]]); },
    () => () => ops().length === 1 && pixel(200, 150)[2] > 180,
    () => { note('mosaic', pixel(200, 150)); note('asked', calls('overlay_backdrop').length);
            control({kind: 'style', style: {mosaic: {effect: 'blur', strength: 4}}});
            control({kind: 'tool', tool: 'mosaic'}); drag([[400, 300], [500, 350], [600, 400]]); },
    () => () => ops().length === 2 && pixel(500, 350)[2] > 180,
    () => { note('blur', pixel(500, 350)); note('outside', pixel(700, 500)); })");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  for (const char* key : {"mosaic", "blur"}) {
    const Value& px = r.notes[key];
    EXPECT_LT(px[0].get<int>(), 60) << key << px.dump();
    EXPECT_GT(px[3].get<int>(), 200) << key << px.dump();
  }
  EXPECT_EQ(r.notes["outside"], Value::parse("[0,0,0,0]"));
  EXPECT_GE(r.notes["asked"].get<int>(), 1);
}

TEST(OverlayPage, EachToolMakesItsRecord) {
  // tool, what the pointer does, the fields of the record it makes.
  struct Case {
    const char* tool;
    const char* act;
    const char* check;  // a JavaScript expression over the last op's fields `f`
  };
  const std::vector<Case> cases = {
      {"highlighter", "drag([[100, 300], [200, 300], [300, 300]])",
       "f.type === 'stroke' && f.style.marker === true && f.style.size >= 12 && "
       "/^#C8102E[0-9a-f]{2}$/i.test(f.style.color)"},
      {"line", "drag([[100, 100], [400, 100]])",
       "f.type === 'arrow' && f.style.markers.b === 'none' && f.geometry.a.x === 100 && "
       "f.geometry.b.x === 400"},
      {"arrow", "drag([[100, 100], [250, 150], [400, 200]])",
       "f.type === 'arrow' && f.style.markers.b === 'arrow' && f.geometry.b.y === 200"},
      {"rect", "drag([[400, 300], [200, 100]])",
       "f.type === 'rect' && f.transform[4] === 200 && f.transform[5] === 100 && f.geometry.w === "
       "200 && f.geometry.h === 200"},
      {"ellipse", "drag([[100, 100], [300, 200]])",
       "f.type === 'ellipse' && f.geometry.w === 200 && f.geometry.h === 100"},
      {"mosaic", "drag([[100, 100], [300, 200]])",
       "f.type === 'mosaic' && f.style.mosaic.effect === 'mosaic'"},
      {"blur",
       "control({kind: 'style', style: {mosaic: {effect: 'blur', strength: 4}}}); control({kind: "
       "'tool', tool: 'mosaic'}); "
       "drag([[100, 100], [300, 200]])",
       "f.type === 'mosaic' && f.style.mosaic.effect === 'blur'"},
      {"counter", "click(500, 300)",
       "f.type === 'counter' && f.geometry.n === 1 && f.geometry.r > 0"},
      {"text",
       "click(500, 300); const box = document.querySelector('input[aria-label=\"Text\"]'); "
       "box.value = 'Hi there'; "
       "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true}))",
       "f.type === 'text' && f.geometry.text === 'Hi there' && f.transform[4] === 500 && "
       "f.geometry.w > 0"},
      // Escape and a click elsewhere end the text as Enter does, keeping it; the click opens
      // no other text box.
      {"text, Escape",
       "click(500, 300); const box = document.querySelector('input[aria-label=\"Text\"]'); "
       "box.value = 'Bye'; "
       "box.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))",
       "f.type === 'text' && f.geometry.text === 'Bye' && "
       "!document.querySelector('input[aria-label=\"Text\"]')"},
      {"text, a click elsewhere",
       "click(500, 300); document.querySelector('input[aria-label=\"Text\"]').value = 'Yo'; "
       "click(800, 600)",
       "f.type === 'text' && f.geometry.text === 'Yo' && f.transform[4] === 500 && "
       "!document.querySelector('input[aria-label=\"Text\"]')"},
      {"eraser", "drag([[90, 500], [300, 500], [520, 500]])",
       "f.deleted === true && Object.keys(f).length === 1"},
  };
  std::string steps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string tool = std::string(c.tool) == "blur"          ? "mosaic"
                             : std::string(c.tool).rfind("text", 0) == 0 ? "text"
                                                                         : c.tool;
    const std::string n = std::to_string(i);
    // Each case starts from one pen stroke the eraser can take, and ends by clearing the
    // drawing and forgetting the calls so far.
    steps +=
        "() => { control({kind: 'tool', tool: 'pen'}); drag([[100, 500], [300, 500], [500, 500]]); "
        "},"
        "() => () => ops().length === 1,"
        "() => { control({kind: 'tool', tool: '" +
        tool + "'}); " + c.act +
        "; },"
        "() => () => ops().length === 2,"
        "() => { const f = ops()[ops().length - 1].fields; note('" +
        n + "', !!(" + c.check +
        ") || JSON.stringify(f)); },"
        "() => { control({kind: 'clear'}); return () => true; },"
        "() => { __calls = __calls.filter((c) => c[0] !== 'draw_emit_ops'); },";
  }
  const OverlayRun r = run_overlay(steps);
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(r.notes[std::to_string(i)], true)
        << cases[i].tool << ": " << r.notes[std::to_string(i)].dump();
}

// What the scene answer says of each kind of mark: a closed stroke carries the box it
// encloses and an open one none, a stroke's box is widened by half its line (4 wide), a
// counter is its number as text, a pasted picture carries its stored copy's hash, and a
// ruler yields no mark. Each case draws one mark on a cleared drawing.
TEST(OverlayPage, EachMarkIsExportedAsWhatItIs) {
  struct Case {
    const char* name;
    const char* act;
    const char* check;  // a JavaScript expression over the scene answer's annotations `a`
    bool draws = true;  // whether the mark is a shape of the drawing (a ruler is not)
  };
  const std::vector<Case> cases = {
      {"a closed stroke",
       "control({kind: 'tool', tool: 'pen'}); drag([[100, 100], [200, 100], [300, 100], "
       "[300, 200], [300, 300], [200, 300], [100, 300], [100, 200], [102, 104]])",
       "a.length === 1 && a[0].type === 'freehand' && JSON.stringify(a[0].bbox) === "
       "'[98,98,204,204]' && JSON.stringify(a[0].enclosedBbox) === '[100,100,200,200]'"},
      {"an open stroke",
       "control({kind: 'tool', tool: 'pen'}); drag([[100, 500], [300, 500], [500, 500]])",
       "a.length === 1 && a[0].type === 'freehand' && a[0].enclosedBbox === null && "
       "JSON.stringify(a[0].bbox) === '[98,498,404,4]'"},
      {"a counter", "control({kind: 'tool', tool: 'counter'}); click(500, 300)",
       "a.length === 1 && a[0].type === 'text' && a[0].content === '1'"},
      {"a ruler", "control({kind: 'tool', tool: 'ruler'}); drag([[100, 400], [500, 400]])",
       "a.length === 0", false},
      {"a pasted picture",
       "control({kind: 'tool', tool: 'image'}); click(300, 200); "
       "const c = document.createElement('canvas'); c.width = 40; c.height = 20; "
       "c.toBlob((b) => { const input = document.querySelector('input[aria-label=\"Picture to "
       "place\"]'); const dt = new DataTransfer(); dt.items.add(new File([b], 'g.png', {type: "
       "'image/png'})); input.files = dt.files; input.dispatchEvent(new Event('change', "
       "{bubbles: true})); }, 'image/png')",
       "a.length === 1 && a[0].type === 'image' && a[0].blob === 'ab'.repeat(32)"},
  };
  std::string steps;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(i);
    steps += "() => { " + std::string(c.act) + "; }," +
             (c.draws ? "() => () => ops().length >= 1," : "") +
             "() => { send('overlay:scene-request', {nonce: 's" + n +
             "', inkWidth: 0, inkHeight: 0, contentWidth: null}); },"
             "() => () => calls('overlay_scene_response').some((s) => s.nonce === 's" + n +
             "'),"
             "() => { const a = calls('overlay_scene_response').find((s) => s.nonce === 's" + n +
             "').annotations; note('" + n + "', !!(" + c.check +
             ") || JSON.stringify(a)); },"
             "() => { control({kind: 'clear'}); return () => true; },"
             "() => { __calls = __calls.filter((c) => c[0] !== 'draw_emit_ops'); },";
  }
  const OverlayRun r = run_overlay(steps);
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(r.notes[std::to_string(i)], true)
        << cases[i].name << ": " << r.notes[std::to_string(i)].dump();
}

// The text reader answers a line 600 by 40 pixels at (100, 280) of the window, in screen
// pixels: a highlighter stroke along it becomes a band over the words between its ends, cut
// at the line's end, holding what the reader read; one past the line's end keeps to it.
TEST(OverlayPage, AHighlighterStrokeOverTextSnapsToTheLine) {
  const OverlayRun r = run_overlay(R"(
    () => { const d = devicePixelRatio || 1;
            window.__textRun = { rect: [(100 + screenX) * d, (280 + screenY) * d, 600 * d, 40 * d], line: true,
                                 vertical: false, text: 'quick brown' };
            note('screen', [screenX * d, screenY * d, d]);
            control({kind: 'tool', tool: 'highlighter'}); drag([[150, 300], [300, 296], [400, 305]]); },
    () => () => ops().length === 1,
    () => { note('inside', pixel(250, 290)); note('outside', pixel(250, 330));
            drag([[600, 300], [900, 302]]); },
    () => () => ops().length === 2,
    () => note('asked', calls('text_run_at')))");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 2u);
  const Value& band = ops[0]["fields"];
  EXPECT_EQ(band["type"], "highlight") << band.dump();
  EXPECT_EQ(band["transform"], Value::parse("[1,0,0,1,150,280]"));
  EXPECT_EQ(band["geometry"], Value::parse(R"({"w":250,"h":40,"marked":"quick brown"})"));
  EXPECT_TRUE(band["style"]["color"].get<std::string>().starts_with("#C8102E")) << band.dump();
  EXPECT_EQ(ops[1]["fields"]["transform"], Value::parse("[1,0,0,1,600,280]"));
  EXPECT_EQ(ops[1]["fields"]["geometry"]["w"], 100) << "cut at the line's end";
  EXPECT_GT(r.notes["inside"][3].get<int>(), 0) << r.notes["inside"].dump();
  EXPECT_EQ(r.notes["outside"], Value::parse("[0,0,0,0]"));
  // The reader was asked in screen pixels, from the stroke's first point to its last.
  const Value& screen = r.notes["screen"];
  const double d = screen[2].get<double>();
  const Value& asked = r.notes["asked"];
  ASSERT_EQ(asked.size(), 2u) << asked.dump();
  EXPECT_EQ(asked[0]["source"], "display:1");
  EXPECT_DOUBLE_EQ(asked[0]["from"][0].get<double>(), screen[0].get<double>() + 150 * d);
  EXPECT_DOUBLE_EQ(asked[0]["to"][1].get<double>(), screen[1].get<double>() + 305 * d);
}

TEST(OverlayPage, SceneAndDocumentRequestsAreAnsweredWithTheDrawing) {
  const OverlayRun r = run_overlay(R"(
    () => { send('overlay:document-request', {nonce: 'empty'}); send('overlay:scene-request',
            {nonce: 'none', inkWidth: 0, inkHeight: 0, contentWidth: null}); },
    () => { drag([[100, 100], [200, 150], [300, 200]]); control({kind: 'tool', tool: 'rect'});
            drag([[400, 100], [600, 300]]); },
    () => () => ops().length === 2,
    () => { send('overlay:scene-request', {nonce: 'grab', inkWidth: 1920, inkHeight: 1080, contentWidth: null});
            send('overlay:scene-request', {nonce: 'scroll', inkWidth: 0, inkHeight: 0, contentWidth: 1000});
            send('overlay:document-request', {nonce: 'save'}); })");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto scenes = r.of("overlay_scene_response");
  ASSERT_EQ(scenes.size(), 3u);
  EXPECT_EQ(scenes[0]["nonce"], "none");
  EXPECT_EQ(scenes[0]["annotations"], Value::array());
  EXPECT_TRUE(scenes[0]["doc"].is_null());
  EXPECT_TRUE(scenes[0]["inkScene"].is_null());

  const Value& grab = scenes[1];
  EXPECT_EQ(grab["nonce"], "grab");
  ASSERT_EQ(grab["annotations"].size(), 2u) << grab.dump();
  EXPECT_EQ(grab["annotations"][0]["type"], "freehand");
  EXPECT_EQ(grab["annotations"][0]["color"], "#C8102E");
  EXPECT_EQ(grab["annotations"][1]["type"], "shape");
  EXPECT_EQ(grab["annotations"][1]["shape"], "rect");
  EXPECT_EQ(grab["annotations"][1]["bbox"], Value::parse("[400,100,200,200]"));
  EXPECT_EQ(grab["next"], 3);
  EXPECT_EQ(grab["doc"]["format"], "orvane/scene@1");
  ASSERT_EQ(grab["inkScene"]["shapes"].size(), 2u);
  EXPECT_EQ(grab["inkScene"]["shapes"][1]["type"], "rect");
  EXPECT_TRUE(scenes[2]["inkScene"].is_null()) << "no ink size, no ink scene";
  EXPECT_EQ(scenes[2]["annotations"].size(), 2u);

  const auto docs = r.of("overlay_document_response");
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[0]["nonce"], "empty");
  EXPECT_EQ(docs[0]["source"], "display:1");
  EXPECT_EQ(docs[0]["doc"]["shapes"], Value::array()) << "an empty drawing is a document too";
  EXPECT_EQ(docs[1]["nonce"], "save");
  ASSERT_EQ(docs[1]["doc"]["shapes"].size(), 2u);
  EXPECT_EQ(docs[1]["doc"]["shapes"][0]["fields"]["type"], "stroke");
  EXPECT_TRUE(docs[1]["doc"]["shapes"][0]["id"].is_string());
}

// The document the page answers, loaded again into the cleared page, shows its shapes again.
TEST(OverlayPage, ALoadedDocumentReplacesTheDrawingWithItsShapes) {
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'rect'}); drag([[400, 100], [600, 300]]); },
    () => () => ops().length === 1,
    () => { note('drawn', pixel(400, 200)); send('overlay:document-request', {nonce: 'save'}); },
    () => () => calls('overlay_document_response').length === 1,
    () => { control({kind: 'tool', tool: 'pen'}); drag([[100, 450], [300, 450]]); },
    () => () => ops().length === 2,
    () => control({kind: 'loadDocument', doc: calls('overlay_document_response')[0].doc}),
    () => () => ops().length === 5,
    () => { note('rect', pixel(400, 200)); note('stroke', pixel(200, 450)); })");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_GT(r.notes["drawn"][3].get<int>(), 200) << r.notes.dump();
  EXPECT_GT(r.notes["rect"][3].get<int>(), 200) << "the document's rectangle shows";
  EXPECT_EQ(r.notes["stroke"], Value::parse("[0,0,0,0]")) << "the stroke drawn since is gone";
  // Both shapes are deleted and the rectangle put back whole, its record as drawn.
  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 5u);
  EXPECT_EQ(ops[2]["id"], ops[0]["id"]);
  EXPECT_EQ(ops[3]["id"], ops[1]["id"]);
  EXPECT_EQ(ops[3]["fields"], Value::parse(R"({"deleted":true})"));
  EXPECT_EQ(ops[4]["id"], ops[0]["id"]);
  EXPECT_EQ(ops[4]["fields"]["type"], "rect");
  EXPECT_EQ(ops[4]["fields"]["geometry"], ops[0]["fields"]["geometry"]);
  EXPECT_EQ(ops[4]["fields"]["deleted"], false);
  EXPECT_FALSE(ops[4]["fields"].contains("fields"));
}

TEST(OverlayPage, FollowsOperationsFromOthersUndoAndClear) {
  const OverlayRun r = run_overlay(R"(
    () => { send('overlay:ops', {epoch: 7, base: 0, ops: [{id: 'client:1', stamp: {c: 5, a: 'client'},
            fields: {type: 'rect', transform: [1, 0, 0, 1, 100, 100], geometry: {w: 200, h: 100},
                     style: {color: '#1F6FEB', size: 6}, z: 'a5'}}]}); },
    () => () => pixel(100, 150)[3] > 0,
    () => { note('client', pixel(100, 150)); control({kind: 'style', style: {size: 12}}); drag([[500, 400], [600, 450], [700, 500]]); },
    () => () => ops().length === 1,
    () => { note('mine', pixel(600, 450)); control({kind: 'undo'}); },
    () => () => ops().length === 2,
    () => { note('undone', pixel(600, 450)); note('undoOp', ops()[1]); control({kind: 'redo'}); },
    () => () => ops().length === 3,
    () => { note('redone', pixel(600, 450)[3]); control({kind: 'clear'}); },
    () => () => ops().length === 5,
    () => { note('cleared', [pixel(100, 150)[3], pixel(600, 450)[3]]);
            // A new epoch starting at 0 is a reset; a gap makes the page ask for what it misses.
            send('overlay:ops', {epoch: 8, base: 0, ops: []}); send('overlay:ops', {epoch: 8, base: 4, ops: []}); },
    () => () => calls('overlay_draw_sync').length === 2,
    () => note('sync', calls('overlay_draw_sync')[1]))");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["client"], Value::parse("[31,111,235,255]")) << "the client's blue rectangle";
  EXPECT_GT(r.notes["mine"][3].get<int>(), 0);
  EXPECT_EQ(r.notes["undone"], Value::parse("[0,0,0,0]"));
  const Value& undo = r.notes["undoOp"];
  EXPECT_EQ(undo["fields"], Value::parse(R"({"deleted":true})"));
  EXPECT_GT(undo["stamp"]["c"].get<int>(), 5) << "stamps count past what others wrote";
  EXPECT_GT(r.notes["redone"].get<int>(), 0);
  EXPECT_EQ(r.notes["cleared"], Value::parse("[0,0]"));
  EXPECT_EQ(r.notes["sync"], Value::parse(R"({"source":"display:1","epoch":8,"have":0})"));
}

// A drawing whose frame follows a window: the page binds the window, and the drawing moves
// where the window's poses (screen pixels) put it.
TEST(OverlayPage, AnAttachedDrawingFollowsItsWindow) {
  const OverlayRun r = run_overlay(R"(
    () => { send('overlay:ops', {epoch: 7, base: 0, ops: [
              {id: 'f1', kind: 'frame', stamp: {c: 1, a: 'client'}, fields: {
                pose: {x: 100, y: 100, scaleX: 1, scaleY: 1, rotation: 0}, size: {w: 200, h: 100},
                pivot: {x: 0, y: 0}, target: {kind: 'window', id: 'window:42'}}},
              {id: 'client:1', stamp: {c: 2, a: 'client'}, fields: {type: 'rect',
                transform: [1, 0, 0, 1, 0, 0], geometry: {w: 200, h: 100},
                style: {color: '#1F6FEB', size: 6}, z: 'a5', parentId: 'f1'}}]}); },
    () => () => pixel(100, 150)[3] > 0 && calls('attach_bind').length === 1,
    () => { const k = devicePixelRatio || 1;
            send('overlay:attach-poses', {poses: [{id: 'window:42',
              frame: [(screenX + 400) * k, (screenY + 300) * k, 200, 100]}], gone: []}); },
    () => () => pixel(400, 350)[3] > 0,
    () => { note('left', pixel(100, 150)[3]);
            send('overlay:attach-poses', {poses: [], gone: ['window:42']}); },
    () => { note('kept', pixel(400, 350)[3] > 0); dispatchEvent(new Event('pagehide')); },
    () => () => calls('attach_bind').length === 2,)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto binds = r.of("attach_bind");
  ASSERT_EQ(binds.size(), 2u);
  EXPECT_EQ(binds[0], Value::parse(R"({"source":"display:1","ids":["window:42"]})"));
  EXPECT_EQ(binds[1], Value::parse(R"({"source":"display:1","ids":[]})"));
  EXPECT_EQ(r.notes["left"], 0) << "the drawing left its old place";
  EXPECT_EQ(r.notes["kept"], true) << "a window gone leaves the drawing where it was";
}

// The page tells the program whether its drawing has shapes, once per change: the tray and
// the captures HUD count it, and the overlay of a display holding ink stays while drawing
// is off.
TEST(OverlayPage, ReportsWhetherTheDrawingHasShapesOncePerChange) {
  const OverlayRun r = run_overlay(R"(
    () => () => calls('captures_report_drawing').length === 1,
    () => { drag([[100, 100], [200, 150]]); },
    () => () => calls('captures_report_drawing').length === 2,
    () => { drag([[300, 300], [400, 350]]); },
    () => () => ops().length === 2,
    () => { control({kind: 'clear'}); },
    () => () => calls('captures_report_drawing').length === 3,
    () => note('reports', calls('captures_report_drawing')),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["reports"],
            Value::parse(R"([{"source":"display:1","present":false},)"
                         R"({"source":"display:1","present":true},)"
                         R"({"source":"display:1","present":false}])"));
}

// The stored pictures the page may show are read at the start and again when they change.
TEST(OverlayPage, ReadsTheStoredPicturesAgainWhenTheyChange) {
  const OverlayRun r = run_overlay(R"(
    () => () => calls('drawing_pictures').length === 1,
    () => send('drawing-pictures:changed', null),
    () => () => calls('drawing_pictures').length === 2,)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["done"], true) << r.notes.dump();
}

// Marks hanging on a window that is gone are lost marks: counted to the program, and
// shown, hidden, kept where they are (hanging on nothing) or removed as the controls HUD
// asks; marks on a window that others cover whole are counted as covered.
TEST(OverlayPage, LostMarksAreCountedShownKeptInPlaceAndRemoved) {
  const OverlayRun r = run_overlay(R"(
    () => { send('overlay:ops', {epoch: 7, base: 0, ops: [
              {id: 'f1', kind: 'frame', stamp: {c: 1, a: 'client'}, fields: {
                pose: {x: 100, y: 100, scaleX: 1, scaleY: 1, rotation: 0}, size: {w: 200, h: 100},
                pivot: {x: 0, y: 0}, target: {kind: 'window', id: 'window:42'}}},
              {id: 'client:1', stamp: {c: 2, a: 'client'}, fields: {type: 'rect',
                transform: [1, 0, 0, 1, 0, 0], geometry: {w: 200, h: 100},
                style: {color: '#1F6FEB', size: 6}, z: 'a5', parentId: 'f1'}},
              {id: 'f2', kind: 'frame', stamp: {c: 3, a: 'client'}, fields: {
                pose: {x: 600, y: 100, scaleX: 1, scaleY: 1, rotation: 0}, size: {w: 100, h: 100},
                pivot: {x: 0, y: 0}, target: {kind: 'window', id: 'window:43'}}},
              {id: 'client:2', stamp: {c: 4, a: 'client'}, fields: {type: 'rect',
                transform: [1, 0, 0, 1, 0, 0], geometry: {w: 100, h: 100},
                style: {color: '#1F6FEB', size: 6}, z: 'a6', parentId: 'f2'}}]}); },
    () => () => pixel(100, 150)[3] > 0,
    () => { const k = devicePixelRatio || 1;
            send('overlay:attach-poses', {poses: [{id: 'window:43', clip: [],
              frame: [(screenX + 600) * k, (screenY + 100) * k, 100, 100]}], gone: ['window:42']}); },
    () => () => calls('report_draw_orphans').some((a) => a.count === 1),
    () => { note('lost', calls('report_draw_orphans').pop()); control({kind: 'showOrphans', on: false}); },
    () => () => calls('report_draw_orphans').pop().shown === false,
    () => { note('hidden', pixel(100, 150)[3]); note('other', pixel(600, 150)[3] > 0);
            control({kind: 'showOrphans', on: true}); },
    () => () => pixel(100, 150)[3] > 0,
    () => { control({kind: 'flattenOrphans'}); },
    () => () => calls('report_draw_orphans').pop().count === 0,
    () => { note('flat', ops().pop()); note('kept', pixel(100, 150)[3] > 0);
            control({kind: 'undo'}); },
    () => () => calls('report_draw_orphans').pop().count === 1,
    () => { control({kind: 'removeOrphans'}); },
    () => () => calls('report_draw_orphans').pop().count === 0,
    () => { note('removed', ops().pop()); note('gone', pixel(100, 150)[3]); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["lost"],
            Value::parse(R"({"source":"display:1","count":1,"shown":true,"covered":1})"));
  EXPECT_EQ(r.notes["hidden"], 0) << "hidden lost marks are not drawn";
  EXPECT_EQ(r.notes["other"], true) << "marks that are not lost stay";
  EXPECT_EQ(r.notes["flat"]["id"], "client:1");
  EXPECT_EQ(r.notes["flat"]["fields"]["parentId"], "") << r.notes["flat"].dump();
  EXPECT_EQ(r.notes["flat"]["fields"]["transform"], Value::parse("[1,0,0,1,100,100]"))
      << "kept where it showed";
  EXPECT_EQ(r.notes["kept"], true);
  EXPECT_EQ(r.notes["removed"]["id"], "client:1");
  EXPECT_EQ(r.notes["removed"]["fields"]["deleted"], true);
  EXPECT_EQ(r.notes["gone"], 0);
}

TEST(OverlayPage, TheSelectToolMovesNudgesRestylesAndDeletesAShape) {
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'rect'}); drag([[100, 100], [300, 200]]); },
    () => () => ops().length === 1,
    () => { control({kind: 'tool', tool: 'select'}); click(700, 500); drag([[200, 100], [250, 130], [300, 150]]); },
    () => () => ops().length === 2,
    () => { note('moved', ops()[1]); note('old', pixel(100, 150)[3]); note('new', pixel(200, 200)[3]);
            note('transforming', calls('report_transforming').map((a) => a.on));
            note('frames', calls('draw_emit_transform').map((a) => a.frame.shape && a.frame.shape.transform));
            note('selection', calls('report_selection_style').pop());
            control({kind: 'nudgeSelection', dx: 5, dy: 0}); },
    () => () => ops().length === 3,
    () => { note('nudged', ops()[2].fields); control({kind: 'undo'}); },
    () => () => ops().length === 4,
    () => { note('undone', ops()[3].fields); control({kind: 'styleSelection', style: {color: '#1F6FEB'}}); },
    () => () => ops().length === 5,
    () => { note('styled', ops()[4].fields); dispatchEvent(new KeyboardEvent('keydown', {key: 'Delete', bubbles: true})); },
    () => () => ops().length === 6,
    () => { note('deleted', ops()[5]); note('cleared', calls('report_selection_style').pop());
            note('gone', pixel(200, 200)[3]); })");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto ops = r.ops();
  ASSERT_EQ(ops.size(), 6u);
  const std::string id = ops[0]["id"].get<std::string>();
  // A click on nothing selects nothing; the drag moves the rectangle by (100, 50).
  EXPECT_EQ(r.notes["moved"]["id"], id);
  EXPECT_EQ(r.notes["moved"]["fields"], Value::parse(R"({"transform":[1,0,0,1,200,150]})"));
  EXPECT_EQ(r.notes["old"], 0) << "the rectangle left its old place";
  EXPECT_GT(r.notes["new"].get<int>(), 0);
  EXPECT_EQ(r.notes["transforming"], Value::parse("[true,false]"));
  const Value& frames = r.notes["frames"];
  ASSERT_GE(frames.size(), 2u) << frames.dump();
  EXPECT_EQ(frames[frames.size() - 2], Value::parse("[1,0,0,1,200,150]")) << "clients see the move";
  EXPECT_TRUE(frames[frames.size() - 1].is_null());
  EXPECT_EQ(r.notes["selection"]["source"], "display:1");
  EXPECT_EQ(r.notes["selection"]["style"]["color"], "#C8102E");
  EXPECT_EQ(r.notes["nudged"], Value::parse(R"({"transform":[1,0,0,1,205,150]})"));
  EXPECT_EQ(r.notes["undone"], Value::parse(R"({"transform":[1,0,0,1,200,150]})"));
  EXPECT_EQ(r.notes["styled"]["style"]["color"], "#1F6FEB");
  EXPECT_EQ(r.notes["styled"]["style"]["size"], 4) << "the rest of the style stays";
  EXPECT_EQ(r.notes["deleted"]["id"], id);
  EXPECT_EQ(r.notes["deleted"]["fields"], Value::parse(R"({"deleted":true})"));
  EXPECT_TRUE(r.notes["cleared"]["style"].is_null());
  EXPECT_EQ(r.notes["gone"], 0);
}

TEST(OverlayPage, TheEraserCutsOutlinesAndTheRulerMeasuresWithoutDrawing) {
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'line'}); drag([[100, 100], [500, 100]]); },
    () => () => ops().length === 1,
    () => { control({kind: 'tool', tool: 'eraser'}); drag([[300, 80], [300, 100], [300, 120]]); },
    () => () => ops().length === 2,
    () => { note('cut', ops()[1].fields); note('gap', pixel(300, 100)[3]); note('kept', pixel(150, 100)[3]);
            control({kind: 'undo'}); },
    () => () => ops().length === 3,
    () => { note('restored', ops()[2].fields); note('back', pixel(300, 100)[3]);
            // Erasing the whole line takes it away.
            drag([[90, 100], [200, 100], [300, 100], [400, 100], [510, 100]]); },
    () => () => ops().length === 4,
    () => { note('whole', ops()[3].fields); control({kind: 'tool', tool: 'ruler'}); drag([[100, 300], [400, 300], [400, 700]]); },
    () => { const reading = () => document.querySelector('[aria-label="Ruler reading"]').textContent;
            note('reading', reading());
            note('ruled', pixel(250, 500)[3] + pixel(400, 450)[3] + pixel(100, 301)[3]); note('rulerOps', ops().length);
            control({kind: 'style', style: {unit: 'pt'}}); note('pt', reading());
            control({kind: 'style', style: {unit: 'pct'}}); note('pct', reading()); })");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  // The eraser crossed the middle of the 400 units long line: about 16 units of it went.
  const Value& cut = r.notes["cut"];
  ASSERT_TRUE(cut.contains("geometry")) << cut.dump();
  EXPECT_FALSE(cut.contains("deleted"));
  const Value& cuts = cut["geometry"]["cuts"];
  ASSERT_EQ(cuts.size(), 1u) << cuts.dump();
  EXPECT_NEAR(cuts[0][0].get<double>(), 0.48, 0.01);
  EXPECT_NEAR(cuts[0][1].get<double>(), 0.52, 0.01);
  EXPECT_EQ(cut["geometry"]["a"]["x"], 100) << "the rest of the geometry stays";
  EXPECT_EQ(r.notes["gap"], 0);
  EXPECT_GT(r.notes["kept"].get<int>(), 0);
  EXPECT_FALSE(r.notes["restored"]["geometry"].contains("cuts")) << r.notes["restored"].dump();
  EXPECT_GT(r.notes["back"].get<int>(), 0);
  EXPECT_EQ(r.notes["whole"], Value::parse(R"({"deleted":true})"));
  // The ruler is 500 pixels long (the window is 1000 wide, so one unit is one pixel at a
  // ratio of 1), shows on the canvas and sends nothing.
  EXPECT_EQ(r.notes["reading"], "500 px");
  EXPECT_EQ(r.notes["pt"], "375 pt") << "1/72 inch at 96 pixels to the inch";
  EXPECT_EQ(r.notes["pct"], "50%") << "half the surface's width";
  EXPECT_GT(r.notes["ruled"].get<int>(), 0);
  EXPECT_EQ(r.notes["rulerOps"], 4);
}

TEST(OverlayPage, TheSelectionIsDuplicatedRestackedGroupedCopiedAndPasted) {
  // A rectangle and an ellipse; the rectangle duplicated, its copy sent to the back; all three
  // grouped; a click on one member takes the group, which is copied, pasted as a new group
  // and taken back with one undo.
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'rect'}); drag([[100, 100], [200, 200]]);
            control({kind: 'tool', tool: 'ellipse'}); drag([[400, 100], [500, 200]]); },
    () => () => ops().length === 2,
    () => { control({kind: 'tool', tool: 'select'}); click(150, 150); control({kind: 'duplicateSelection'}); },
    () => () => ops().length === 3,
    () => { note('dup', ops()[2]); control({kind: 'restack', move: 'back'}); },
    () => () => ops().length === 4,
    () => { note('back', ops()[3]); control({kind: 'restack', move: 'forward'}); },
    () => () => ops().length === 5,
    () => { note('forward', ops()[4]); control({kind: 'selectAll'}); control({kind: 'groupSelection'}); },
    () => () => ops().length === 9,
    () => { note('group', ops().slice(5, 9)); send('overlay:document-request', {nonce: 'n1'}); },
    () => () => calls('overlay_document_response').length === 1,
    () => { note('doc', calls('overlay_document_response')[0].doc.shapes); click(800, 500); click(450, 150);
            control({kind: 'copySelection'}); control({kind: 'pasteClipboard'}); },
    () => () => ops().length === 13,
    () => { note('pasted', ops().slice(9, 13)); control({kind: 'undo'}); },
    () => () => ops().length === 17,
    () => note('undone', ops().slice(13, 17).map((o) => [o.kind || 'shape', o.fields])))");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto ops = r.ops();
  const std::string rect = ops[0]["id"].get<std::string>();
  const std::string rect_z = ops[0]["fields"]["z"].get<std::string>();
  const std::string ellipse_z = ops[1]["fields"]["z"].get<std::string>();
  // The duplicate is a new rectangle 10 units off, above everything.
  const Value& dup = r.notes["dup"];
  const std::string copy = dup["id"].get<std::string>();
  EXPECT_NE(copy, rect);
  EXPECT_EQ(dup["fields"]["type"], "rect");
  EXPECT_EQ(dup["fields"]["transform"], Value::parse("[1,0,0,1,110,110]"));
  EXPECT_GT(dup["fields"]["z"].get<std::string>(), ellipse_z);
  // Sent to the back: below the rectangle it copies.
  EXPECT_EQ(r.notes["back"]["id"], copy);
  EXPECT_LT(r.notes["back"]["fields"]["z"].get<std::string>(), rect_z) << r.notes["back"].dump();
  // One step forward: past the rectangle, still below the ellipse.
  const std::string forward = r.notes["forward"]["fields"]["z"].get<std::string>();
  EXPECT_EQ(r.notes["forward"]["id"], copy);
  EXPECT_GT(forward, rect_z);
  EXPECT_LT(forward, ellipse_z);
  // The group: a frame at the three shapes' box, each shape hanging on it where it was.
  const Value& group = r.notes["group"];
  ASSERT_EQ(group[0]["kind"], "frame") << group.dump();
  const std::string frame = group[0]["id"].get<std::string>();
  EXPECT_EQ(group[0]["fields"]["size"], Value::parse(R"({"w":400,"h":110})"));
  for (int i = 1; i < 4; ++i) EXPECT_EQ(group[i]["fields"]["parentId"], frame) << group[i].dump();
  EXPECT_EQ(group[2]["id"], copy) << "in drawing order: rectangle, copy, ellipse";
  EXPECT_EQ(group[2]["fields"]["transform"], Value::parse("[1,0,0,1,10,10]"));
  // A saved document holds each shape where it shows, without the frame.
  const Value& doc = r.notes["doc"];
  ASSERT_EQ(doc.size(), 3u) << doc.dump();
  for (const auto& shape : doc) {
    EXPECT_FALSE(shape["fields"].contains("parentId")) << shape.dump();
    if (shape["id"] == copy) {
      EXPECT_EQ(shape["fields"]["transform"], Value::parse("[1,0,0,1,110,110]"));
    }
  }
  // The click took the whole group: three shapes pasted 10 units off in a new group.
  const Value& pasted = r.notes["pasted"];
  ASSERT_EQ(pasted[0]["kind"], "frame") << pasted.dump();
  const std::string frame2 = pasted[0]["id"].get<std::string>();
  EXPECT_NE(frame2, frame);
  EXPECT_EQ(pasted[0]["fields"]["pose"]["x"], 310) << "the group's middle, 10 units on";
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(pasted[i]["fields"]["parentId"], frame2);
    EXPECT_EQ(pasted[i]["fields"]["deleted"], false);
  }
  // One undo takes the paste back whole.
  EXPECT_EQ(r.notes["undone"],
            Value::parse(R"([["shape",{"deleted":true}],["shape",{"deleted":true}],
      ["shape",{"deleted":true}],["frame",{"deleted":true}]])"));
}

// What the handwriting reader was shown and what became of its answer: the picture of the
// selected strokes, black on white, the writing 320 pixels high inside a 40-pixel margin, as
// Base64 without a "data:" prefix; then the text placed where the strokes were. `answer` is
// the stand-in's answer (a JavaScript value).
OverlayRun run_handwriting(const std::string& answer, const std::string& then = "") {
  return run_overlay(R"(
    () => { window.__handwriting = )" + answer + R"(; control({kind: 'style', style: {size: 6}});
            drag([[100, 100], [100, 150], [100, 200]]); drag([[160, 100], [160, 150], [160, 200]]);
            drag([[400, 400], [450, 400]]); },
    () => () => ops().length === 3,
    () => { control({kind: 'tool', tool: 'select'}); click(100, 150);
            surface().dispatchEvent(new PointerEvent('pointerdown', { clientX: 160, clientY: 150, pointerId: 1,
              button: 0, isPrimary: true, pointerType: 'mouse', shiftKey: true, bubbles: true }));
            fire('pointerup', 160, 150); control({kind: 'readHandwriting'}); },
    () => () => /^(Read:|No writing)/.test(document.querySelector('.overlay-handwriting').textContent),
    () => { const png = calls('draw_read_handwriting')[0].png; note('prefix', png.slice(0, 5));
            note('status', document.querySelector('.overlay-handwriting').textContent);
            note('after', ops().slice(3));
            const img = new Image();
            img.onload = () => { const c = document.createElement('canvas'); c.width = img.width; c.height = img.height;
              const g = c.getContext('2d'); g.drawImage(img, 0, 0);
              const at = (x, y) => Array.from(g.getImageData(x, y, 1, 1).data);
              note('picture', { w: img.width, h: img.height, corner: at(2, 2), stroke: at(40, 200), between: at(136, 200) }); };
            img.onerror = () => note('picture', 'not a PNG');
            img.src = 'data:image/png;base64,' + png; },
    () => () => __notes.picture !== undefined)" + then);
}

TEST(OverlayPage, ReadHandwritingPutsTheTextInPlaceOfTheSelectedStrokes) {
  const OverlayRun r = run_handwriting("'hello world'", R"(,
    () => { control({kind: 'undo'}); },
    () => () => ops().length === 9,
    () => note('undone', ops().slice(6).map((o) => o.fields)))");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_NE(r.notes["prefix"], "data:");
  // Two strokes 60 by 100 units: the writing 320 pixels high, 192 wide, 40 pixels of margin.
  EXPECT_EQ(r.notes["picture"], Value::parse(R"({"w":272,"h":400,"corner":[255,255,255,255],
      "stroke":[0,0,0,255],"between":[255,255,255,255]})"))
      << r.notes["picture"].dump();
  const auto ops = r.ops();
  ASSERT_GE(ops.size(), 3u);
  const std::string first = ops[0]["id"].get<std::string>();
  const std::string second = ops[1]["id"].get<std::string>();
  // One batch: the text where the strokes stood, as tall as the writing, in their colour;
  // both strokes gone, the third (not selected) kept.
  const Value& after = r.notes["after"];
  ASSERT_EQ(after.size(), 3u) << after.dump();
  const Value& text = after[0]["fields"];
  EXPECT_EQ(text["type"], "text");
  EXPECT_EQ(text["geometry"]["text"], "hello world");
  EXPECT_EQ(text["transform"], Value::parse("[1,0,0,1,100,100]"));
  EXPECT_EQ(text["style"]["color"], "#C8102E");
  EXPECT_EQ(text["style"]["fontSize"], 83);
  EXPECT_EQ(after[1]["id"], first);
  EXPECT_EQ(after[2]["id"], second);
  EXPECT_EQ(after[1]["fields"], Value::parse(R"({"deleted":true})"));
  EXPECT_EQ(after[2]["fields"], Value::parse(R"({"deleted":true})"));
  EXPECT_EQ(r.notes["status"], "Read: hello world");
  // One undo brings the strokes back and takes the text away.
  EXPECT_EQ(r.notes["undone"],
            Value::parse(R"([{"deleted":true},{"deleted":false},{"deleted":false}])"));
}

TEST(OverlayPage, ReadHandwritingThatFindsNothingLeavesTheStrokes) {
  const OverlayRun r = run_handwriting("null");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["after"], Value::parse("[]"));
  EXPECT_EQ(r.notes["status"], "No writing was read.");
  EXPECT_EQ(r.ops().size(), 3u);
  EXPECT_EQ(r.notes["picture"]["h"], 400);
}

TEST(OverlayPage, HandlesResizeAndTurnTheSelection) {
  // A 100 units square with a 4 units line: its selection box reaches 6 units further.
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'rect'}); drag([[100, 100], [200, 200]]); },
    () => () => ops().length === 1,
    () => { control({kind: 'tool', tool: 'select'}); click(150, 150); drag([[206, 206], [256, 256], [306, 306]]); },
    () => () => ops().length === 2,
    () => { const t = ops()[1].fields.transform; note('scaled', t);
            // The turn handle sits 24 pixels above the middle of the new box's top.
            const top = t[5] - 6, mid = t[4] + 50 * t[0];
            drag([[mid, top - 24], [mid + 200, mid]]); },
    () => () => ops().length === 3,
    () => { note('turned', ops()[2].fields.transform); control({kind: 'undo'}); },
    () => () => ops().length === 4,
    () => note('undone', ops()[3].fields.transform))");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  // Scaled about the opposite corner (94, 94) by 212 / 112.
  const Value& s = r.notes["scaled"];
  const double k = 212.0 / 112.0;
  EXPECT_NEAR(s[0].get<double>(), k, 1e-6) << s.dump();
  EXPECT_NEAR(s[3].get<double>(), k, 1e-6);
  EXPECT_NEAR(s[4].get<double>(), 94 + 6 * k, 1e-6);
  // A quarter turn about the middle of the box.
  const Value& t = r.notes["turned"];
  EXPECT_NEAR(t[0].get<double>(), 0, 1e-6) << t.dump();
  EXPECT_NEAR(t[1].get<double>(), k, 1e-6);
  EXPECT_NEAR(t[2].get<double>(), -k, 1e-6);
  EXPECT_EQ(r.notes["undone"], s) << "one undo step";
}

TEST(OverlayPage, TheAttachLadderFollowsThePointerAndADrawingHangsOnTheWindow) {
  const OverlayRun r = run_overlay(R"(
    () => () => calls('attach_targets').length === 1,
    () => { control({kind: 'tool', tool: 'rect'}); send('attach-auto:changed', {on: true}); fire('pointermove', 180, 170); },
    () => () => calls('set_attach_hint').some((a) => a.hint),
    () => { note('hint', calls('set_attach_hint').filter((a) => a.hint).pop()); note('at', [screenX, screenY]);
            drag([[200, 200], [300, 300]]); },
    () => () => ops().length === 2,
    () => { note('attached', ops()); send('overlay:attach-stale', {windows: ['window:9']});
            send('overlay:attach-stale', {windows: ['window:5']}); },
    () => () => calls('attach_targets').length === 2,
    () => { fire('pointermove', 800, 500); note('pulls', calls('attach_targets').length); },
    () => () => calls('set_attach_hint').pop().hint === null,
    () => { send('overlay:attach-poses', {poses: [{id: 'window:5', frame: [150, 100, 400, 300]}]}); },
    () => () => pixel(250, 200)[3] > 0 && pixel(200, 200)[3] === 0)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const Value& hint = r.notes["hint"];
  EXPECT_EQ(hint["source"], "display:1");
  EXPECT_EQ(hint["hint"]["rungs"], Value::parse(R"([{"name":"Screen","kind":"screen"},
      {"name":"Editor","kind":"window"},{"name":"OK","kind":"element","role":"Button"}])"));
  EXPECT_EQ(hint["hint"]["index"], 1) << "the window is the rung a drawing hangs on";
  // Screen pixels are taken to the page's window, wherever chromium put it.
  const int sx = r.notes["at"][0].get<int>();
  const int sy = r.notes["at"][1].get<int>();
  EXPECT_EQ(hint["hint"]["rect"], Value::parse("{\"x\":" + std::to_string(100 - sx) + ",\"y\":" +
                                               std::to_string(100 - sy) + R"(,"w":400,"h":300})"));
  // The rectangle hangs on a frame that follows the window, placed where it was drawn.
  const Value& ops = r.notes["attached"];
  ASSERT_EQ(ops[0]["kind"], "frame") << ops.dump();
  EXPECT_EQ(ops[0]["fields"]["target"], Value::parse(R"({"kind":"window","id":"window:5"})"));
  EXPECT_EQ(ops[1]["fields"]["parentId"], ops[0]["id"]);
  EXPECT_EQ(ops[1]["fields"]["transform"], Value::parse("[1,0,0,1," + std::to_string(100 + sx) +
                                                        "," + std::to_string(100 + sy) + "]"));
  EXPECT_EQ(r.notes["pulls"], 2) << "a stale notice for another window pulls nothing";
  EXPECT_EQ(r.ops().size(), 2u);
}

TEST(OverlayPage, TheImageToolPlacesAChosenPictureAndStoresIt) {
  // A 40 x 20 green picture, chosen in the file field the image tool opens.
  const OverlayRun r = run_overlay(R"(
    () => { control({kind: 'tool', tool: 'image'}); click(300, 200);
            const c = document.createElement('canvas'); c.width = 40; c.height = 20;
            const g = c.getContext('2d'); g.fillStyle = '#00ff00'; g.fillRect(0, 0, 40, 20);
            c.toBlob((b) => { const input = document.querySelector('input[aria-label="Picture to place"]');
              const dt = new DataTransfer(); dt.items.add(new File([b], 'green.png', {type: 'image/png'}));
              input.files = dt.files; input.dispatchEvent(new Event('change', {bubbles: true})); }, 'image/png'); },
    () => () => ops().length === 1,
    () => () => pixel(310, 205)[3] > 0,
    () => { note('image', ops()[0].fields); note('pixel', pixel(310, 205));
            note('stored', calls('store_drawing_picture')[0].bytes.slice(0, 4)); })");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const Value& f = r.notes["image"];
  EXPECT_EQ(f["type"], "image");
  EXPECT_EQ(f["transform"], Value::parse("[1,0,0,1,300,200]"));
  EXPECT_EQ(f["geometry"]["w"], 40) << "shown at its size on the screen";
  EXPECT_EQ(f["geometry"]["h"], 20);
  EXPECT_EQ(f["geometry"]["src"].get<std::string>().rfind("data:image/png;base64,", 0), 0u);
  std::string hash;
  for (int i = 0; i < 32; ++i) hash += "ab";
  EXPECT_EQ(f["geometry"]["blob"],
            Value::parse(R"({"hash":")" + hash + R"(","w":40,"h":20,"type":"image/png"})"));
  EXPECT_EQ(r.notes["stored"], Value::parse("[137,80,78,71]")) << "the file's own bytes are stored";
  EXPECT_EQ(r.notes["pixel"], Value::parse("[0,255,0,255]"));
}

// A page of the overlay family that draws on one canvas, with a bridge that answers every
// command with null, and a driver that sends it events and notes pixels. `act` may use
// send(event, payload), pixel(x, y) (the alpha there), W and H (the window's size), and
// notes what it finds with note(key, value).
std::string surface_page(const std::string& file, const std::string& label,
                         const std::string& act) {
  const std::string page = orvane::testkit::read_whole_file(kOverlayDist / file);
  const std::string script =
      R"JS(<script>
window.__on = {}; window.__notes = {};
const send = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload, event));
window.__ORVANE_BRIDGE__ = { label: ')JS" +
      label + R"JS(',
  invoke() { return Promise.resolve(null); },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
const note = (key, value) => { __notes[key] = value;
  document.documentElement.setAttribute('data-notes', JSON.stringify(__notes)); };
const pixel = (x, y) => { const c = document.querySelector('canvas'); const r = devicePixelRatio || 1;
  return c.getContext('2d').getImageData(Math.floor(x * r), Math.floor(y * r), 1, 1).data[3]; };
const W = innerWidth, H = innerHeight;
const start = () => document.documentElement.dataset.orvaneSurfaceReady
  ? setTimeout(() => { try { )JS" +
      act + R"JS(; note('done', true); } catch (e) { note('failed', String(e)); } }, 0)
  : setTimeout(start, 20);
addEventListener('load', () => setTimeout(start, 0));
</script>)JS";
  return orvane::testkit::with_head_script(page, script);
}

TEST(OverlaySurfacePages, DrawWhatTheProgramAnnounces) {
  // page, window label, what the driver does; every note must be true.
  struct Case {
    const char* file;
    const char* label;
    const char* act;
  };
  const std::vector<Case> cases = {
      {"overlay-grid.html", "overlay-grid:display:1",
       "send('overlay-grid:cursor', {x: 300, y: 200}); note('frame', pixel(1, 300) > 0);"
       "note('grid', pixel(288, 210) > 0); note('far', pixel(900, 400) === 0);"
       "send('overlay-grid:cursor', {x: -1, y: -1}); note('hidden', pixel(288, 210) === 0)"},
      // The attach hint: the chosen window outlined, the ladder below it, gone on null.
      {"overlay-grid.html", "overlay-grid:display:1",
       "send('overlay-grid:attach', {rect: {x: 100, y: 100, w: 200, h: 100}, rungs: [{name: "
       "'Screen', kind: 'screen'}, {name: 'Editor', kind: 'window'}], index: 1, phase: "
       "'selection'});"
       "note('outline', pixel(100, 150) > 0); note('inside', pixel(200, 150) === 0);"
       "note('ladder', pixel(110, 215) > 0);"
       "note('named', document.querySelector('canvas').getAttribute('aria-label') === "
       "'Grid, attach to Editor');"
       "send('overlay-grid:attach', {rect: {x: 100, y: 100, w: 200, h: 100}, rungs: [], index: 0,"
       " phase: 'hover', panel: false}); note('noLadder', pixel(110, 215) === 0);"
       "send('overlay-grid:attach', null); note('gone', pixel(100, 150) === 0)"},
      // The outlines place themselves in fractions of the window (W x H).
      {"overlay-grid.html", "scroll-outline:display:1",
       "send('overlay-grid:scroll-guide', {region: {x: 0.1, y: 0.1, width: 0.5, height: 0.5},"
       " axis: 'vertical', covered: 40, coveredFrom: 'top', stickyTop: 0, stickyBottom: 0,"
       " position: 0.4, go: 'down'});"
       "note('outline', pixel(0.1 * W - 1, 0.3 * H) > 0); note('covered', pixel(0.3 * W, 0.2 * H) "
       "> 0);"
       "note('ahead', pixel(0.3 * W, 0.5 * H) === 0); note('arrow', pixel(0.35 * W, 0.35 * H) > "
       "0)"},
      {"overlay-grid.html", "record-outline:display:1",
       "send('overlay-grid:record-frame', {x: 0.25, y: 0.25, width: 0.5, height: 0.5});"
       "note('corner', pixel(0.25 * W - 1, 0.25 * H - 1) > 0); note('inside', pixel(0.5 * W, 0.5 * "
       "H) === 0);"
       "send('overlay-grid:record-frame', null); note('gone', pixel(0.25 * W - 1, 0.25 * H - 1) "
       "=== 0)"},
      {"overlay.html", "overlay:window:7",
       "const clip = () => getComputedStyle(document.body).clipPath;"
       "send('overlay:clip', {rects: [{x: 0, y: 0, w: 100, h: 50}, {x: 200, y: 0, w: 10, h: 10}]});"
       "note('visible', (clip().startsWith('path(') && clip().includes('200')) || clip());"
       "send('overlay:clip', {rects: []}); note('covered', clip() === 'inset(50%)' || clip());"
       "send('overlay:clip', {rects: null}); note('whole', clip() === 'none' || clip())"},
      {"overlay-pointer.html", "overlay-pointer:display:1",
       "send('overlay-pointer:mouse', {kind: 'move', x: 400, y: 300, mods: []});"
       "note('os', pixel(400, 300) === 0);"
       "send('overlay:control', {kind: 'pointer', pointer: 'laser'});"
       "note('laser', pixel(400, 300) > 0);"
       "send('overlay-pointer:mouse', null); note('left', pixel(400, 300) === 0)"},
  };
  for (const Case& c : cases) {
    orvane::testkit::PageServer server(kOverlayDist, std::string("/") + c.file,
                                       surface_page(c.file, c.label, c.act));
    const std::string dom = orvane::testkit::dump_page_dom(server.url(), 4000, "1000,600", "",
                                                             orvane::testkit::kStepsFinished);
    const Value notes = orvane::testkit::page_attribute(dom, "data-notes");
    ASSERT_TRUE(notes.is_object()) << c.label << " " << dom.substr(0, 3000);
    EXPECT_EQ(notes["done"], true) << c.label << " " << notes.dump();
    for (const auto& [key, value] : notes.items()) EXPECT_EQ(value, true) << c.label << ": " << key;
  }
}

}  // namespace
