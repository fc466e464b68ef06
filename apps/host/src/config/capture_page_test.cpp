// The capture window's still editor in headless chromium, from the built front end, with a
// stand-in bridge: the page's own tool buttons and drags on its drawing surface become the
// submission that the save command receives, and a save that fails parks the same edit; the
// editor draws the program's preview of the edit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "page_probe.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kCapturePageDist = ORVANE_FRONTEND_DIST;

using orvane::page_probe::noted_calls;

// A drag across the editor's drawing surface from (x0, y0) to (x1, y1), in fractions of it,
// by the pointer events a mouse gives.
constexpr const char* kSurfaceDrag = R"JS(
const drag = (x0, y0, x1, y1) => {
  const surface = byLabel('Drawing surface');
  const r = surface.getBoundingClientRect();
  const at = (x, y) => ({ clientX: r.left + x * r.width, clientY: r.top + y * r.height,
    pointerId: 1, button: 0, isPrimary: true, bubbles: true });
  surface.dispatchEvent(new PointerEvent('pointerdown', at(x0, y0)));
  surface.dispatchEvent(new PointerEvent('pointermove', at((x0 + x1) / 2, (y0 + y1) / 2)));
  surface.dispatchEvent(new PointerEvent('pointermove', at(x1, y1)));
  surface.dispatchEvent(new PointerEvent('pointerup', at(x1, y1)));
};
)JS";

// The stand-in bridge answers the window's state and the opening, writes every save and
// draft it receives into <pre id="probe"> one line each, and fails the save when asked to;
// it answers `cursor_sprites` with one picture for the shape asked for and `cursor_textures`
// with two textures, noting the asks. The
// driver then runs `steps` (a script that may use click(label), pick(label, value),
// slide(label, value) and drag(x0, y0, x1, y1) in fractions of the drawing surface), each
// step after a pause.
// `answers` is a script object of commands the bridge answers besides (command to a
// function of the arguments giving a promise); their calls are noted too.
std::string capture_page(const std::string& steps, bool save_fails,
                         const std::string& cursor = "null", const std::string& answers = "{}") {
  const std::string page = orvane::testkit::read_whole_file(kCapturePageDist / "capture.html");
  const std::string opening = orvane::page_probe::capture_opening(cursor, "null");
  const std::string script = std::string("<script>\n") + "const OPENING = " + opening +
                             ";\n"
                             "const SAVE_FAILS = " +
                             (save_fails ? "true" : "false") + ";\nconst ANSWERS = " + answers +
                             ";\n" + R"JS(
const note = (line) => {
  let probe = document.getElementById('probe');
  if (!probe) { probe = document.createElement('pre'); probe.id = 'probe'; document.body.appendChild(probe); }
  probe.textContent += line + '\n';
};
window.confirm = () => false;
const POINTER_PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    if (command in ANSWERS) { note(command + ' ' + JSON.stringify(args)); return ANSWERS[command](args); }
    if (command === 'capture_window_state') return Promise.resolve({ item: { kind: 'image',
      src: '/no-picture.png', title: 'Shot', placeholder: 'Capture', captureId: 'cap-1' } });
    if (command === 'capture_window_take_pictures') return Promise.resolve([]);
    if (command === 'capture_edit_open') return Promise.resolve(OPENING);
    if (command === 'capture_menu_state') { note(command + ' ' + JSON.stringify(args)); return Promise.resolve(null); }
    if (command === 'cursor_textures') {
      note(command + ' ' + JSON.stringify(args));
      return Promise.resolve({ nominalHeight: 20, textures: [{ id: 'captured', label: 'As captured', sprite: null },
        { id: 'red', label: 'Red', sprite: null }] });
    }
    if (command === 'cursor_sprites') {
      note(command + ' ' + JSON.stringify(args));
      return Promise.resolve({ [args.shapes[0]]: { png: POINTER_PNG, box: [0.6, 1], hotspot: [0.1, 0.05], captured: true } });
    }
    if (command === 'capture_edit_save' || command === 'capture_edit_save_draft') {
      note(command + ' ' + JSON.stringify(args));
      return command === 'capture_edit_save' && SAVE_FAILS ? Promise.reject('the disk is full') : Promise.resolve(null);
    }
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const click = (label) => byLabel(label).click();
const pick = (label, value) => { const s = byLabel(label); s.value = value; s.dispatchEvent(new Event('change', { bubbles: true })); };
const slide = (label, value) => { const s = byLabel(label); s.value = value; s.dispatchEvent(new Event('input', { bubbles: true })); };
)JS" + std::string(kSurfaceDrag) +
                             R"JS(const STEPS = [)JS" + steps + R"JS(];
const run = (i) => {
  if (i >= STEPS.length) return;
  try { STEPS[i](); } catch (e) { note('step ' + i + ' failed: ' + e); return; }
  setTimeout(() => run(i + 1), 100);
};
const start = () => byLabel('Drawing surface') ? run(0) : setTimeout(start, 50);
setTimeout(start, 50);
</script>)JS";
  return orvane::testkit::with_head_script(page, script);
}

bool is_save(const std::string& command) {
  return command.starts_with("capture_edit_");
}

// The noted calls of the save and draft commands, in order.
std::vector<std::pair<std::string, Value>> saves_of(
    const std::vector<std::pair<std::string, Value>>& calls) {
  std::vector<std::pair<std::string, Value>> out;
  for (const auto& c : calls)
    if (is_save(c.first)) out.push_back(c);
  return out;
}

// The last menu state the page reported before its first save.
Value menu_before_save(const std::vector<std::pair<std::string, Value>>& calls) {
  Value last;
  for (const auto& c : calls) {
    if (is_save(c.first)) break;
    if (c.first == "capture_menu_state") last = c.second["state"];
  }
  return last;
}

std::string run_page(const std::string& steps, bool save_fails, const std::string& cursor = "null",
                     const std::string& answers = "{}") {
  orvane::testkit::PageServer server(kCapturePageDist, "/capture.html",
                                     capture_page(steps, save_fails, cursor, answers));
  return orvane::testkit::dump_page_dom(server.url());
}

void expect_near_list(const Value& list, std::vector<double> want, const char* what) {
  ASSERT_TRUE(list.is_array()) << what;
  ASSERT_EQ(list.size(), want.size()) << what << " " << list.dump();
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(list[i].get<double>(), want[i], 1.0) << what << " " << list.dump();
}

TEST(CapturePage, ArrowAndMosaicDragsBecomeTheSavedSubmission) {
  ASSERT_TRUE(fs::exists(kCapturePageDist / "capture.html")) << kCapturePageDist;
  const std::string dom = run_page(
      "() => click('Arrow'), () => drag(0.1, 0.2, 0.4, 0.5),"
      "() => click('Mosaic'), () => drag(0.5, 0.5, 0.8, 0.7), () => click('Save')",
      false);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto noted = noted_calls(dom);
  const auto calls = saves_of(noted);
  ASSERT_EQ(calls.size(), 1u) << dom.substr(0, 4000);
  // Before saving, the window heard of unsaved ink holding a redaction.
  const Value menu = menu_before_save(noted);
  ASSERT_TRUE(menu.is_object()) << dom.substr(0, 4000);
  EXPECT_EQ(menu["dirty"], true);
  EXPECT_EQ(menu["hasInk"], true);
  EXPECT_EQ(menu["canBurnRedactions"], true);
  EXPECT_EQ(calls[0].first, "capture_edit_save");
  const Value& args = calls[0].second;
  EXPECT_EQ(args["captureId"], "cap-1");
  const Value& s = args["submission"];
  EXPECT_TRUE(s["crop"].is_null());
  EXPECT_EQ(s["burnMosaics"], false);
  EXPECT_EQ(s["annotationsOff"], false);
  EXPECT_TRUE(s["ink"].is_null());
  EXPECT_EQ(s["scene"]["format"], "orvane/scene@1");

  // What each mark is, in scene units (the surface spans 1000 x 562.5).
  const Value& notes = s["annotations"];
  ASSERT_EQ(notes.size(), 2u) << notes.dump();
  EXPECT_EQ(notes[0]["type"], "arrow");
  EXPECT_EQ(notes[0]["id"], "a1");
  EXPECT_EQ(notes[0]["order"], 1);
  EXPECT_EQ(notes[0]["color"], "#C8102E");
  EXPECT_FALSE(notes[0].contains("head")) << "the default head is left out";
  expect_near_list(notes[0]["from"], {100, 112.5}, "arrow from");
  expect_near_list(notes[0]["to"], {400, 281.25}, "arrow to");
  EXPECT_EQ(notes[1]["type"], "mosaic");
  EXPECT_EQ(notes[1]["id"], "a2");
  EXPECT_EQ(notes[1]["order"], 2);
  EXPECT_EQ(notes[1]["cell"], 12);
  expect_near_list(notes[1]["bbox"], {500, 281.25, 300, 112.5}, "mosaic bbox");

  // The region to destroy, and the same ink as shapes for the native painter.
  const Value& mosaics = s["mosaics"];
  ASSERT_EQ(mosaics.size(), 1u);
  EXPECT_EQ(mosaics[0]["id"], "a2");
  EXPECT_EQ(mosaics[0]["cell"], 12);
  EXPECT_FALSE(mosaics[0].contains("effect"));
  const Value& quad = mosaics[0]["quad"];
  ASSERT_EQ(quad.size(), 4u);
  expect_near_list(quad[0], {500, 281.25}, "top-left");
  expect_near_list(quad[2], {800, 393.75}, "bottom-right");
  const Value& shapes = s["inkScene"]["shapes"];
  ASSERT_EQ(shapes.size(), 2u);
  EXPECT_EQ(shapes[0]["type"], "arrow");
  EXPECT_EQ(shapes[0]["style"]["color"], "#C8102E");
  EXPECT_EQ(shapes[1]["type"], "mosaic");
  EXPECT_TRUE(s["inkScene"]["clips"].is_object());
  EXPECT_TRUE(s["inkScene"]["clips"].empty());
}

TEST(CapturePage, FailedSaveParksTheSameEditAndCropsAreFractions) {
  const std::string dom = run_page(
      "() => click('Mosaic'), () => pick('Mosaic effect', 'blur'), () => drag(0.1, 0.1, 0.3, 0.3),"
      "() => click('Crop'), () => drag(0.25, 0.1, 0.75, 0.7), () => click('Save')",
      true);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = saves_of(noted_calls(dom));
  ASSERT_EQ(calls.size(), 2u) << dom.substr(0, 4000);
  EXPECT_EQ(calls[0].first, "capture_edit_save");
  EXPECT_EQ(calls[1].first, "capture_edit_save_draft");
  EXPECT_EQ(calls[0].second, calls[1].second) << "the draft holds exactly what the save carried";
  const Value& s = calls[0].second["submission"];
  const Value& crop = s["crop"];
  EXPECT_NEAR(crop["x"].get<double>(), 0.25, 0.002);
  EXPECT_NEAR(crop["y"].get<double>(), 0.1, 0.002);
  EXPECT_NEAR(crop["width"].get<double>(), 0.5, 0.002);
  EXPECT_NEAR(crop["height"].get<double>(), 0.6, 0.002);
  ASSERT_EQ(s["mosaics"].size(), 1u);
  EXPECT_EQ(s["mosaics"][0]["effect"], "blur");
  EXPECT_EQ(s["mosaics"][0]["cell"], 12);
  // The page tells the user, naming the failure and that nothing was lost.
  EXPECT_NE(dom.find("the disk is full (the edit was parked as a draft)"), std::string::npos);
}

TEST(CapturePage, HiddenAnnotationsParkTheSceneWithoutMarksOrInk) {
  const std::string dom = run_page(
      "() => click('Rectangle'), () => drag(0.1, 0.1, 0.2, 0.2),"
      "() => click('Text'), () => drag(0.3, 0.3, 0.5, 0.4),"
      "() => click('Hide annotations'), () => click('Park')",
      false);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = saves_of(noted_calls(dom));
  ASSERT_EQ(calls.size(), 1u) << dom.substr(0, 4000);
  EXPECT_EQ(calls[0].first, "capture_edit_save_draft");
  const Value& s = calls[0].second["submission"];
  EXPECT_EQ(s["annotationsOff"], true);
  EXPECT_TRUE(s["annotations"].empty());
  EXPECT_TRUE(s["mosaics"].empty());
  EXPECT_TRUE(s["inkScene"].is_null());
  ASSERT_EQ(s["scene"]["shapes"].size(), 2u) << "the scene itself is kept for the next opening";
  EXPECT_EQ(s["scene"]["shapes"][0]["type"], "rect");
  EXPECT_EQ(s["scene"]["shapes"][1]["type"], "text");
  EXPECT_EQ(s["scene"]["shapes"][1]["geometry"]["text"], "Text");
}

TEST(CapturePage, ThePointerShowsItsShapesPictureAndARestyleKeepsItsRecord) {
  const std::string dom = run_page(
      "() => slide('Pointer size', '2'), () => pick('Pointer texture', 'red'),"
      "() => slide('Pointer opacity', '0.5'), () => click('Save')",
      false,
      R"({"at":[960,540],"cursor":"c0123456789ab","shapeName":null,)"
      R"("shapeScale":null,"off":false,"texture":"captured","size":1,"opacity":1})");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto noted = noted_calls(dom);
  ASSERT_FALSE(noted.empty()) << dom.substr(0, 4000);
  // The picture of the recorded shape, asked again when the texture changes.
  std::vector<std::string> textures;
  for (const auto& c : noted) {
    if (c.first == "cursor_textures") {
      EXPECT_EQ(c.second["shape"], "c0123456789ab");
    }
    if (c.first != "cursor_sprites") continue;
    EXPECT_EQ(c.second["shapes"], Value::array({"c0123456789ab"}));
    textures.push_back(c.second["texture"].get<std::string>());
  }
  EXPECT_EQ(textures, (std::vector<std::string>{"captured", "red"}));
  // Its hotspot on the pointer: 0.6 x 20 points at twice the size is 24 pixels, 12.5 scene
  // units; the pointer at 500 units less a tenth of that.
  const auto mark = dom.find("<image class=\"still-pointer-mark\"");
  ASSERT_NE(mark, std::string::npos) << dom.substr(0, 4000);
  const std::string image = dom.substr(mark, dom.find('>', mark) - mark);
  EXPECT_NE(image.find("href=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos) << image;
  EXPECT_NE(image.find("x=\"498.75\""), std::string::npos) << image;
  EXPECT_NE(image.find("width=\"12.5\""), std::string::npos) << image;
  EXPECT_NE(image.find("opacity=\"0.5\""), std::string::npos) << image;

  const auto calls = saves_of(noted);
  ASSERT_EQ(calls.size(), 1u);
  const Value& cursor = calls[0].second["submission"]["cursor"];
  EXPECT_EQ(cursor["cursor"], "c0123456789ab");
  EXPECT_EQ(cursor["at"], Value::array({960, 540}));
  EXPECT_EQ(cursor["size"], 2);
  EXPECT_EQ(cursor["texture"], "red");
  EXPECT_EQ(cursor["opacity"], 0.5);
}

// The editor draws the picture the program renders of the edit: asked with the edit as it
// stands at the width of its column, asked again after every change; an empty answer (a
// newer ask took over) leaves the picture as it was, and a failure shows as text.
TEST(CapturePage, TheEditorDrawsTheProgramsPreviewOfTheEdit) {
  ASSERT_TRUE(fs::exists(kCapturePageDist / "capture.html")) << kCapturePageDist;
  const std::string page = orvane::testkit::read_whole_file(kCapturePageDist / "capture.html");
  const std::string bridge =
      "<script>\nconst OPENING = " + orvane::page_probe::capture_opening("null", "null") + ";\n" +
      R"JS(
window.__calls = [];
// A picture of w x h in one colour, placed at (x, y) with the size (pw, ph) in its framing.
const picture = (w, h, x, y, pw, ph, rgba) => {
  const b = new ArrayBuffer(28 + w * h * 4);
  const v = new DataView(b);
  [w, h, x, y, pw, ph, 0].forEach((n, i) => v.setUint32(i * 4, n, true));
  const px = new Uint8Array(b, 28);
  for (let i = 0; i < w * h; i++) px.set(rgba, i * 4);
  return b;
};
let asks = 0;
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    if (command !== 'capture_menu_state') { __calls.push([command, args ?? null]); record(); }
    switch (command) {
      case 'capture_window_state': return Promise.resolve({ item: { kind: 'image', src: '/no-picture.png',
        title: 'Shot', placeholder: 'Capture', captureId: 'cap-1' } });
      case 'capture_window_take_pictures': return Promise.resolve([]);
      case 'capture_edit_open': return Promise.resolve(OPENING);
      case 'capture_menu_state': return Promise.resolve(null);
      case 'still_preview': {
        asks++;
        const s = args.submission;
        if (asks === 1) return Promise.resolve(picture(4, 2, 1, 0, 2, 2, [255, 0, 0, 255]));
        if (s.annotationsOff && s.scene && s.scene.shapes.length > 1)
          return Promise.reject('reading the frame behind cap-1');
        if (s.annotationsOff) return Promise.resolve(picture(3, 3, 0, 0, 3, 3, [0, 0, 255, 255]));
        return Promise.resolve(new ArrayBuffer(0));
      }
    }
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const shown = () => byLabel('Preview of the saved capture');
const pixel = () => { const c = shown(); return [c.width, c.height, c.dataset.picture,
  Array.from(c.getContext('2d').getImageData(0, 0, 1, 1).data)]; };
const failure = () => { const f = byLabel('Preview').querySelector('.failure'); return f ? f.textContent : null; };
const asked = () => calls('still_preview');
)JS" + std::string(kSurfaceDrag) +
      R"JS(addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'capture'; });
)JS" +
      orvane::testkit::page_step_driver(R"JS(
    () => () => shown() && !shown().hidden,
    () => { const a = asked()[0];
            note('first', [a.captureId, a.lane, a.width, a.height > 0, a.submission.crop, a.submission.inkScene,
                           byLabel('Preview').getBoundingClientRect().width]);
            note('drawn', pixel());
            drag(0.1, 0.2, 0.4, 0.5); },
    () => () => asked().some((a) => a.submission.inkScene !== null),
    () => () => asks >= 2,
    () => { note('kept', [pixel(), failure()]);
            note('stroke', asked()[asked().length - 1].submission.inkScene.shapes.map((s) => s.type));
            byLabel('Hide annotations').click(); },
    () => () => shown().width === 3,
    () => { note('redrawn', pixel()); byLabel('Rectangle').click(); drag(0.5, 0.5, 0.7, 0.7); },
    () => () => failure() !== null,
    () => note('failed', [failure(), pixel()[0]]),)JS",
                                        "byLabel('Drawing surface')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kCapturePageDist, "/capture.html", orvane::testkit::with_head_script(page, bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["first"],
            Value::parse(R"(["cap-1","still-editor:cap-1",260,true,null,null,260])"));
  EXPECT_EQ(r.notes["drawn"], Value::parse(R"([4,2,"1,0,2,2",[255,0,0,255]])"));
  EXPECT_EQ(r.notes["kept"], Value::parse(R"([[4,2,"1,0,2,2",[255,0,0,255]],null])"));
  EXPECT_EQ(r.notes["stroke"], Value::parse(R"(["arrow"])"));
  EXPECT_EQ(r.notes["redrawn"], Value::parse(R"([3,3,"0,0,3,3",[0,0,255,255]])"));
  EXPECT_EQ(
      r.notes["failed"],
      Value::parse(R"(["The preview could not be drawn: reading the frame behind cap-1",3])"));
}

// The calls of one command among the noted ones, in order.
std::vector<Value> calls_named(const std::vector<std::pair<std::string, Value>>& noted,
                               const std::string& command) {
  std::vector<Value> out;
  for (const auto& c : noted)
    if (c.first == command) out.push_back(c.second);
  return out;
}

// Beside the pointer's texture picker, the icon its pointer plugin ships for the chosen
// texture (the plugin's rendered sprite where it ships none); a colour texture has none, and
// icons that cannot be had are said in the status line.
TEST(CapturePage, ThePointerPickerShowsTheChosenPluginCursorsIcon) {
  const std::string textures =
      R"('cursor_textures': () => Promise.resolve({ nominalHeight: 20, textures: [)"
      R"({ id: 'captured', label: 'As captured', sprite: null }, { id: 'red', label: 'Red', sprite: null },)"
      R"({ id: 'arrowhead', label: 'Arrowhead', sprite: null }, { id: 'kit/hand', label: 'Hand', sprite: null }] }),)";
  const std::string icons =
      R"('cursor_icons': () => Promise.resolve({ 'kit/hand': { icon: { png: 'data:image/png;base64,HAND' }, sprite: null },)"
      R"('arrowhead': { icon: null, sprite: { png: 'data:image/png;base64,ARROW' } } }),)";
  const std::string refused = R"('cursor_icons': () => Promise.reject('no plugins folder'),)";
  struct Case {
    const char* what;
    std::string answers;
    const char* texture;
    const char* alt;  // the icon's, or "" for none
    const char* src;
  } cases[] = {
      {"a plugin cursor's own icon", icons, "kit/hand",
       "Hand icon", "data:image/png;base64,HAND"},
      {"the sprite where no icon is shipped", icons, "arrowhead",
       "Arrowhead icon", "data:image/png;base64,ARROW"},
      {"a colour texture", icons, "red", "", ""},
      {"icons refused", refused, "kit/hand", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dom = run_page(
        // The picker shows once the textures are listed.
        std::string("() => { const go = () => byLabel('Pointer texture') ? pick('Pointer texture', '") +
            c.texture + "') : setTimeout(go, 20); go(); }, () => {}, () => {}",
        false,
        R"({"at":[960,540],"cursor":"c0123456789ab","shapeName":null,)"
        R"("shapeScale":null,"off":false,"texture":"captured","size":1,"opacity":1})",
        "{" + textures + c.answers + "}");
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const auto asked = calls_named(noted_calls(dom), "cursor_icons");
    ASSERT_EQ(asked.size(), 1u) << dom.substr(0, 4000);
    EXPECT_EQ(asked[0]["kinds"], Value::array({"arrowhead", "kit/hand"}));
    const auto img = dom.find("<img class=\"pointer-icon\"");
    if (*c.alt) {
      ASSERT_NE(img, std::string::npos) << dom.substr(0, 4000);
      const std::string tag = dom.substr(img, dom.find('>', img) - img);
      EXPECT_NE(tag.find(std::string("alt=\"") + c.alt + "\""), std::string::npos) << tag;
      EXPECT_NE(tag.find(std::string("src=\"") + c.src + "\""), std::string::npos) << tag;
    } else {
      EXPECT_EQ(img, std::string::npos) << dom.substr(img == std::string::npos ? 0 : img, 300);
    }
    if (c.answers == refused) {
      EXPECT_NE(dom.find("The pointer icons could not be had: no plugins folder"), std::string::npos)
          << dom.substr(0, 4000);
    }
  }
}

TEST(CapturePage, EnterOrLeavingTheNameStoresItOnce) {
  struct Case {
    const char* name;
    const char* steps;
    std::vector<std::string> stored;  // the titles stored, in order
    const char* shown;                // a text the page shows, or ""
    bool fails;
  };
  const char* enter =
      "() => byLabel('Name').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: "
      "true}))";
  const char* leave = "() => byLabel('Name').dispatchEvent(new FocusEvent('blur'))";
  const std::string type =
      "() => { const n = byLabel('Name'); n.focus(); n.value = 'Quarterly chart'; "
      "n.dispatchEvent(new Event('input', {bubbles: true})); }";
  const Case cases[] = {
      {"Enter", "", {"Quarterly chart"}, "", false},
      {"leaving the field", "", {"Quarterly chart"}, "", false},
      {"Enter, then leaving the field", "", {"Quarterly chart"}, "", false},
      {"a failure",
       "",
       {"Quarterly chart"},
       "The name could not be stored: no such capture: cap-1",
       true},
  };
  const std::string steps[] = {type + "," + enter, type + "," + leave,
                               type + "," + enter + "," + leave, type + "," + enter};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string answers =
        std::string(
            "{ capture_window_rename: () => Promise.resolve(null), captures_set_title: () => ") +
        (c.fails ? "Promise.reject('no such capture: cap-1')" : "Promise.resolve(null)") + " }";
    const std::string dom = run_page(steps[i], false, "null", answers);
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const auto noted = noted_calls(dom);
    std::vector<std::string> stored;
    for (const auto& args : calls_named(noted, "captures_set_title")) {
      EXPECT_EQ(args["captureId"], "cap-1");
      stored.push_back(args["title"].get<std::string>());
    }
    EXPECT_EQ(stored, c.stored) << dom.substr(0, 3000);
    if (*c.shown) {
      EXPECT_NE(dom.find(c.shown), std::string::npos) << dom.substr(0, 3000);
    }
  }
}

// Closed, the window is only hidden for the next capture: the page lets go of the capture
// it showed (its editor and its pictures) once the close went through, after the changed
// edit was saved; a close that fails keeps it shown, with the failure.
TEST(CapturePage, AClosedWindowLetsGoOfItsCaptureOnceTheCloseWentThrough) {
  struct Case {
    const char* name;
    const char* close_answer;
    bool kept;            // the editor still shown
    const char* shown;    // a text the page shows
  };
  const Case cases[] = {
      {"a close", "Promise.resolve(null)", false, "No capture open"},
      {"a failed close", "Promise.reject('the window is gone')", true, "the window is gone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string answers =
        std::string("{ capture_window_close: () => ") + c.close_answer + " }";
    const std::string dom = run_page(
        "() => click('Arrow'), () => drag(0.2, 0.2, 0.6, 0.6),"
        "() => [...document.querySelectorAll('header button')].find("
        "    (b) => b.textContent.trim() === 'Close').click(),"
        "() => {}, () => note('editor ' + JSON.stringify({ shown: !!byLabel('Drawing surface') }))",
        false, "null", answers);
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const auto noted = noted_calls(dom);
    ASSERT_EQ(saves_of(noted).size(), 1u) << dom.substr(0, 3000);
    EXPECT_EQ(calls_named(noted, "capture_window_close").size(), 1u) << dom.substr(0, 3000);
    const auto editor = calls_named(noted, "editor");
    ASSERT_EQ(editor.size(), 1u) << dom.substr(0, 3000);
    EXPECT_EQ(editor[0]["shown"], c.kept) << dom.substr(0, 3000);
    EXPECT_NE(dom.find(c.shown), std::string::npos) << dom.substr(0, 3000);
  }
}

TEST(CapturePage, HandedOverPicturesLandOnTheCanvasAndSavesMarkTheCard) {
  // Two files were dropped on the card: a picture and a text file.
  const std::string answers = R"({
    capture_window_take_pictures: () => Promise.resolve(['/drops/chart.png', '/drops/notes.txt']),
    image_file_to_data_url: (a) => Promise.resolve(a.path.endsWith('.png') ? POINTER_PNG : null),
    capture_window_writing: () => Promise.resolve(null),
    capture_window_rename: () => Promise.resolve(null) })";
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a failing save" : "a save");
    const std::string dom =
        run_page("() => {}, () => {}, () => click('Save')", fails, "null", answers);
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const auto noted = noted_calls(dom);
    const auto converted = calls_named(noted, "image_file_to_data_url");
    ASSERT_EQ(converted.size(), 2u) << dom.substr(0, 3000);
    EXPECT_EQ(converted[0]["path"], "/drops/chart.png");
    EXPECT_EQ(converted[1]["path"], "/drops/notes.txt");
    // The picture is an image on the canvas, not a name.
    EXPECT_EQ(dom.find(">chart.png<"), std::string::npos);
    EXPECT_NE(dom.find("“notes.txt” is not a picture that can be added"), std::string::npos);
    const auto saves = calls_named(noted, "capture_edit_save");
    ASSERT_EQ(saves.size(), 1u) << dom.substr(0, 3000);
    const Value& shapes = saves[0]["submission"]["scene"]["shapes"];
    ASSERT_EQ(shapes.size(), 1u) << shapes.dump();
    EXPECT_EQ(shapes[0]["type"], "image");
    EXPECT_TRUE(
        shapes[0]["geometry"]["src"].get<std::string>().starts_with("data:image/png;base64,"));
    // The save marked the card while it ran, then cleared the mark with how it went.
    const auto writing = calls_named(noted, "capture_window_writing");
    ASSERT_EQ(writing.size(), 2u) << dom.substr(0, 3000);
    EXPECT_EQ(orvane::json::write(writing[0]),
              R"({"captureId":"cap-1","label":"Saving…","failed":null})");
    EXPECT_EQ(
        orvane::json::write(writing[1]),
        fails
            ? R"X({"captureId":"cap-1","label":null,"failed":"the disk is full (the edit was parked as a draft)"})X"
            : R"X({"captureId":"cap-1","label":null,"failed":null})X");
  }
}

// An opening with two areas (one without a rectangle) and a UI reading of one window.
constexpr const char* kAreasAndElements = R"({
    capture_edit_open: () => Promise.resolve({ ...OPENING,
      regions: [{ id: 'original', kind: 'original', app: 'Original area', x: 0.1, y: 0.2, width: 0.5, height: 0.4 },
        { id: 'saved:1', kind: 'saved', app: 'Broken', x: null, y: 0, width: 1, height: 1 },
        { id: 'window:9', kind: 'window', app: 'Editor', title: 'notes.txt', x: 0.25, y: 0.25, width: 0.5, height: 0.5 }],
      ax: { engine: 'atspi', windows: [{ id: 'window:9', app: 'Editor', bbox: [0, 0, 100, 100],
        root: { id: '', role: 'frame', bbox: [0, 0, 100, 100], children: [
          { id: '0', role: 'push button', label: 'OK', bbox: [1, 1, 10, 10] },
          { id: '1', role: 'panel', bbox: [1, 1, 10, 10], children: [
            { id: '1.0', role: 'entry', value: 'hello', bbox: [2, 2, 5, 5] }] }] } }] } }),
    capture_menu_state: (a) => Promise.resolve(null),)";

TEST(CapturePage, AnOfferedAreaBecomesTheCrop) {
  const std::string dom = run_page(
      "() => click('Areas panel'), () => click('Crop to Editor: notes.txt'), () => click('Save')",
      false, "null", std::string(kAreasAndElements) + " }");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  EXPECT_NE(dom.find("aria-label=\"Crop to Original area\""), std::string::npos);
  EXPECT_EQ(dom.find("Crop to Broken"), std::string::npos) << "an area without a rectangle";
  const auto saves = calls_named(noted_calls(dom), "capture_edit_save");
  ASSERT_EQ(saves.size(), 1u) << dom.substr(0, 3000);
  EXPECT_EQ(orvane::json::write(saves[0]["submission"]["crop"]),
            R"({"x":0.25,"y":0.25,"width":0.5,"height":0.5})");
}

// "Pick colour from screen" takes the colour the sampler answers into "Colour"; a pick
// cancelled with Escape (null) keeps it, and a sampler that fails says why.
TEST(CapturePage, AColourPickedFromTheScreenSetsTheColourAndACancelledPickKeepsIt) {
  const std::string dom = run_page(
      "() => click('Pick colour from screen'), () => note('picked ' + JSON.stringify("
      "byLabel('Colour').value)), () => click('Pick colour from screen'), () => note('kept ' + "
      "JSON.stringify(byLabel('Colour').value)), () => click('Pick colour from screen'), () => "
      "note('failed ' + JSON.stringify(byLabel('Editor').querySelector('[role=status]').textContent))",
      false, "null",
      R"({ sample_screen_color: (() => { const answers = [Promise.resolve('#2E8B57'),
             Promise.resolve(null), Promise.reject('the desktop could not be read')];
             return () => answers.shift(); })() })");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto noted = noted_calls(dom);
  EXPECT_EQ(calls_named(noted, "sample_screen_color").size(), 3u) << dom.substr(0, 3000);
  const auto one = [&](const char* name) {
    const auto v = calls_named(noted, name);
    return v.size() == 1 ? orvane::json::write(v[0]) : std::string("(none)");
  };
  EXPECT_EQ(one("picked"), R"("#2e8b57")");
  EXPECT_EQ(one("kept"), R"("#2e8b57")") << "Escape keeps the colour";
  EXPECT_EQ(one("failed"), R"("The colour could not be taken: the desktop could not be read")");
}

TEST(CapturePage, RecordedElementsAreListedAndDeletedForGood) {
  struct Case {
    const char* name;
    const char* confirm;  // what the confirmation answers
    const char* answer;   // the delete command's answer
    bool called;
    const char* shown;
  };
  const Case cases[] = {
      {"confirmed", "true", "Promise.resolve(null)", true, "The recorded elements were deleted."},
      {"not confirmed", "false", "Promise.resolve(null)", false, "entry: hello"},
      {"failing", "true", "Promise.reject('writing /x/.sources/cap-1.edit.json: disk full')", true,
       "The recorded elements could not be deleted: writing /x/.sources/cap-1.edit.json: disk "
       "full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string dom = run_page(
        std::string("() => { window.confirm = () => ") + c.confirm +
            "; click('Elements panel'); }, () => note('listed ' + JSON.stringify("
            "[...document.querySelectorAll('[aria-label=\"Recorded elements\"] li')]"
            ".map((li) => li.textContent))), () => click('Delete recorded elements'), () => {}",
        false, "null",
        std::string(kAreasAndElements) + " capture_delete_elements: () => " + c.answer + " }");
    ASSERT_FALSE(dom.empty()) << "chromium gave no document";
    const auto noted = noted_calls(dom);
    const auto listed = calls_named(noted, "listed");
    ASSERT_EQ(listed.size(), 1u) << dom.substr(0, 3000);
    EXPECT_EQ(orvane::json::write(listed[0]), R"(["push button: OK","entry: hello"])");
    const auto deletes = calls_named(noted, "capture_delete_elements");
    ASSERT_EQ(deletes.size(), c.called ? 1u : 0u);
    if (c.called) {
      EXPECT_EQ(orvane::json::write(deletes[0]), R"({"captureId":"cap-1"})");
    }
    EXPECT_NE(dom.find(c.shown), std::string::npos) << dom.substr(0, 3000);
  }
}

// The Drawings panel works on the capture's own source: it lists that source's drawings
// (the autosave left out), keeps the marks as a named drawing of shape records, shows why a
// save failed, and opens a saved drawing in place of the marks, kept first as the previous
// drawing.
TEST(CapturePage, TheMarksAreSavedAsANamedDrawingAndADrawingOfTheSourceIsOpened) {
  const std::string said =
      "note('said ' + JSON.stringify(byLabel('Editor').querySelector('[role=status]').textContent))";
  const std::string dom = run_page(
      "() => click('Arrow'), () => drag(0.1, 0.2, 0.4, 0.5), () => click('Saved drawings panel'),"
      "() => note('listed ' + JSON.stringify([...byLabel('Saved drawings').querySelectorAll("
      "'button, input')].map((b) => b.getAttribute('aria-label')))),"
      "() => slide('Drawing name', 'Meeting notes'), () => click('Save as drawing'), () => " +
          said + ", () => click('Save as drawing'), () => " + said +
          ", () => click('Open Notes'), () => " + said + ", () => click('Save'), () => {}",
      false, "null",
      R"({ list_drawings: () => Promise.resolve([
             { id: 'previous', label: 'Previous scene', savedAt: '', shapes: 1, autosave: false, deletable: false },
             { id: 'autosave', label: 'Last session autosave', savedAt: '', shapes: 2, autosave: true, deletable: false },
             { id: 'Notes', label: 'Notes', savedAt: '2026-12-31T10:00:00Z', shapes: 1, autosave: false, deletable: true }]),
           save_drawing: (() => { const answers = [
             () => Promise.resolve({ id: 'Meeting-notes', label: 'Meeting notes', savedAt: '', shapes: 1, autosave: false, deletable: true }),
             () => Promise.reject('the disk is full')];
             return () => answers.shift()(); })(),
           stash_previous_drawing: () => Promise.resolve(null),
           read_drawing: () => Promise.resolve({ format: 'orvane/scene@1', shapes: [{ id: 's9', fields: {
             type: 'rect', transform: [1, 0, 0, 1, 0, 0], geometry: { w: 50, h: 40 },
             style: { color: '#00FF00', size: 4 } } }] }) })");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto noted = noted_calls(dom);
  const auto all = [&](const char* name) {
    std::vector<std::string> out;
    for (const auto& v : calls_named(noted, name)) out.push_back(orvane::json::write(v));
    return out;
  };
  EXPECT_EQ(all("listed"), std::vector<std::string>{
                               R"(["Open Previous scene","Open Notes","Drawing name","Save as drawing"])"})
      << dom.substr(0, 3000);
  const auto lists = calls_named(noted, "list_drawings");
  ASSERT_GE(lists.size(), 1u);
  for (const auto& l : lists) EXPECT_EQ(orvane::json::write(l), R"({"source":"display:1"})");
  EXPECT_EQ(all("said"), (std::vector<std::string>{
                             R"("Saved the drawing Meeting notes")",
                             R"("The drawing could not be saved: the disk is full")",
                             R"("Opened Notes")"}));
  const auto saves = calls_named(noted, "save_drawing");
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0]["name"], "Meeting notes");
  EXPECT_EQ(saves[0]["source"], "display:1");
  EXPECT_EQ(saves[0]["doc"]["format"], "orvane/scene@1");
  ASSERT_EQ(saves[0]["doc"]["shapes"].size(), 1u);
  const Value& record = saves[0]["doc"]["shapes"][0];
  EXPECT_TRUE(record["id"].is_string());
  EXPECT_EQ(record["fields"]["type"], "arrow");
  EXPECT_TRUE(record["fields"]["geometry"].is_object());
  EXPECT_FALSE(record["fields"].contains("id"));
  EXPECT_EQ(saves[1]["name"], "") << "the name field is emptied by a save";
  // Opening keeps the marks as the source's previous drawing, then reads the drawing there.
  const auto stashed = calls_named(noted, "stash_previous_drawing");
  ASSERT_EQ(stashed.size(), 1u);
  EXPECT_EQ(stashed[0]["source"], "display:1");
  EXPECT_EQ(stashed[0]["doc"]["shapes"][0]["fields"]["type"], "arrow");
  EXPECT_EQ(all("read_drawing"), std::vector<std::string>{R"({"source":"display:1","id":"Notes"})"});
  // The opened drawing took the place of the marks.
  const auto edits = saves_of(noted);
  ASSERT_EQ(edits.size(), 1u);
  const Value& notes = edits[0].second["submission"]["annotations"];
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0]["type"], "shape");
  EXPECT_EQ(notes[0]["color"], "#00FF00");
}

}  // namespace
