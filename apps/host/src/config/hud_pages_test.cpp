// The controls HUD and the captures HUD in headless chromium, from the built front end, with
// the program stood in for at the bridge only: each control calls its command with the
// arguments the program reads, every control has an accessible name, nothing shows a raw
// command answer, and the window takes the pointer only over the panel.
#include <gtest/gtest.h>

#include <algorithm>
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

const fs::path kHudDist = ORVANE_FRONTEND_DIST;

// The controls state the program sends: drawing with the pen on display 1, something to undo.
constexpr const char* kDrawingState =
    R"({"viewedSource":"display:1","fallbackSource":"display:1","drawingEnabled":true,)"
    R"("recording":false,"countdown":null,"timelapse":null,"hostDrawing":true,"tool":"pen",)"
    R"("pointer":"os","drawingPanel":true,"nextCounter":1,"selectionStyle":null,"canUndo":true,)"
    R"("canRedo":false,"isEmpty":false,"hasInk":true,"orphans":0,"orphansShown":false,)"
    R"("coveredMarks":0,"webcam":{},"recordingAudio":{},"recordingKeys":{"enabled":false},)"
    R"("recordingArea":null,"recordingCropped":false,"scrolling":null})";

// `page` with a bridge that answers `answers` (command -> value), notes every call, and a
// driver that runs `steps` as the overlay page test does (a step may answer a condition);
// an answer {reject: text} makes that command fail with the text.
// Helpers: press(label), pick(label, value), type(label, text), send(event, payload),
// calls(command), note(key, value), unnamed() (the controls without an accessible name).
std::string hud_page(const std::string& file, const std::string& label, const std::string& answers,
                     const std::string& steps) {
  const std::string page = orvane::testkit::read_whole_file(kHudDist / file);
  const std::string script = R"JS(<script>
window.__calls = []; window.__on = {};
const ANSWERS = )JS" + answers +
                             R"JS(;
const send = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload, event));
window.__ORVANE_BRIDGE__ = { label: ')JS" +
                             label + R"JS(',
  invoke(command, args) {
    __calls.push([command, args]);
    record();
    const answer = command in ANSWERS ? ANSWERS[command] : null;
    // {reject: text} stands for a command that fails with that text.
    if (answer && typeof answer === 'object' && typeof answer.reject === 'string') return Promise.reject(answer.reject);
    return Promise.resolve(answer);
  },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const press = (label) => byLabel(label).click();
const pick = (label, value) => { const s = byLabel(label); s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true })); };
const type = (label, text) => { const s = byLabel(label); s.value = text;
  s.dispatchEvent(new Event('input', { bubbles: true })); };
const unnamed = () => [...document.querySelectorAll('button, input, select, textarea')]
  .filter((e) => !(e.getAttribute('aria-label') || '').trim()).map((e) => e.outerHTML);
)JS" + orvane::testkit::page_step_driver(steps, "document.querySelector('[data-hud-panel]')") +
                             R"JS(</script>)JS";
  return orvane::testkit::with_head_script(page, script);
}

orvane::testkit::PageRun run_page(const std::string& file, const std::string& label,
                                  const std::string& answers, const std::string& steps) {
  return orvane::testkit::run_driven_page(kHudDist, "/" + file,
                                          hud_page(file, label, answers, steps), 6000, "1200,800");
}

TEST(ControlsHudPage, EachControlCallsItsCommand) {
  ASSERT_TRUE(fs::exists(kHudDist / "controls-hud.html")) << kHudDist;
  // control (by accessible name), how it is used, the command and arguments it sends.
  struct Case {
    const char* act;
    const char* command;
    const char* args;
  };
  const std::vector<Case> cases = {
      {"press('Pen')", "set_draw_tool", R"({"tool":"pen"})"},
      {"press('Select')", "set_draw_tool", R"({"tool":"select"})"},
      {"press('Highlighter')", "set_draw_tool", R"({"tool":"highlighter"})"},
      {"press('Ellipse')", "set_draw_tool", R"({"tool":"ellipse"})"},
      {"press('Eraser')", "set_draw_tool", R"({"tool":"eraser"})"},
      {"press('Deleter')", "set_draw_tool", R"({"tool":"deleter"})"},
      {"press('Ruler')", "set_draw_tool", R"({"tool":"ruler"})"},
      {"press('Image')", "set_draw_tool", R"({"tool":"image"})"},
      {"press('Blur')", "draw_control",
       R"({"payload":{"kind":"style","style":{"mosaic":{"effect":"blur","strength":4}}}})"},
      {"press('Colour Blue')", "draw_control",
       R"({"payload":{"kind":"style","style":{"color":"#1F6FEB"}}})"},
      {"pick('Colour', '#00ff00')", "draw_control",
       R"({"payload":{"kind":"style","style":{"color":"#00ff00"}}})"},
      {"pick('Width', '9')", "draw_control", R"({"payload":{"kind":"style","style":{"size":9}}})"},
      {"pick('Pointer style', 'laser')", "set_draw_pointer", R"({"pointer":"laser"})"},
      {"press('Undo')", "draw_control", R"({"payload":{"kind":"undo"}})"},
      {"press('Clear')", "draw_control", R"({"payload":{"kind":"clear"}})"},
      {"type('Drawing name', 'Plan'); setTimeout(() => press('Save drawing'), 0)", "save_drawing",
       R"({"name":"Plan","source":"display:1"})"},
      {"press('Drawing off')", "set_host_drawing", R"({"on":false})"},
  };
  // The page tells the panels' parts once laid out: a loaded machine can run the first step
  // before the frame that lays the panel out.
  std::string steps =
      "() => () => calls('hud_set_panels').some((c) => c.parts.length > 0),"
      "() => { note('unnamed', unnamed()); note('reach', calls('hud_set_reach').pop());"
      " note('panels', calls('hud_set_panels').pop()); },";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    steps += std::string("() => { __calls = []; ") + cases[i].act +
             "; },"
             "() => () => calls('" +
             cases[i].command +
             "').length > 0,"
             "() => note('" +
             std::to_string(i) + "', calls('" + cases[i].command + "').pop()),";
  }
  // Redo has nothing to redo and is disabled; the pointer is taken only over the panel.
  steps += R"(() => { note('redo', byLabel('Redo').disabled); __calls = [];
                      const r = document.querySelector('[data-hud-panel]').getBoundingClientRect();
                      send('hud:cursor', {x: r.left + 5, y: r.top + 5, pressed: false, alt: false}); },
              () => () => calls('hud_set_ignore').length === 1,
              () => send('hud:cursor', {x: 3, y: 3, pressed: false, alt: false}),
              () => () => calls('hud_set_ignore').length === 2,
              () => note('ignore', calls('hud_set_ignore').map((a) => a.ignore)),)";
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud",
               std::string(R"({"controls_hud_get_state": )") + kDrawingState + "}", steps);
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array()) << "every control has an accessible name";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(r.notes[std::to_string(i)], Value::parse(cases[i].args))
        << cases[i].act << " -> " << cases[i].command;
  }
  EXPECT_EQ(r.notes["redo"], true);
  // The panel docked at the bottom tells how far up it reaches.
  EXPECT_EQ(r.notes["reach"]["reach"]["edge"], "bottom") << r.notes["reach"].dump();
  EXPECT_GT(r.notes["reach"]["reach"]["px"].get<double>(), 0);
  EXPECT_EQ(r.notes["ignore"], Value::parse("[false,true]"));
  // The window takes the pointer over the panel, told as one part of it.
  ASSERT_EQ(r.notes["panels"]["parts"].size(), 1u) << r.notes["panels"].dump();
  EXPECT_GT(r.notes["panels"]["parts"][0]["width"].get<double>(), 50);
  EXPECT_GT(r.notes["panels"]["parts"][0]["height"].get<double>(), 20);
}

TEST(ControlsHudPage, ASelectionIsDeletedRestyledAndNudged) {
  std::string state = kDrawingState;
  const std::string none = R"("selectionStyle":null)";
  state.replace(state.find(none), none.size(), R"("selectionStyle":{"color":"#C8102E","size":4})");
  const std::string pen = R"("tool":"pen")";
  state.replace(state.find(pen), pen.size(), R"("tool":"select")");
  const orvane::testkit::PageRun r = run_page(
      "controls-hud.html", "controls-hud",
      std::string(R"({"controls_hud_get_state": )") + state + "}",
      R"(() => { note('unnamed', unnamed()); __calls = []; press('Duplicate'); press('Bring to front');
                 press('Read handwriting'); press('Delete selected'); pick('Width', '9');
                 const key = (action) => send('shortcut:action', {action, phase: 'down'});
                 key('edit.delete'); key('edit.selectAll'); key('edit.nudgeLeftFar');
                 key('edit.duplicate'); key('edit.sendToBack'); key('edit.group'); key('edit.paste');
                 send('overlay:transforming', {on: true}); key('tool.none');
                 send('overlay:transforming', {on: false}); key('tool.none'); },
         // What the panel reads and reports while it starts (layout, bars, displays, its
         // mounting) may come after the calls were cleared on a slow machine: only the
         // drawing controls and tools it sends are compared.
         () => note('sent', __calls
             .filter(([c]) => c === 'draw_control' || c === 'set_draw_tool')
             .map(([c, a]) => c === 'draw_control' ? a.payload : a)),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array()) << "the selection's buttons have names";
  EXPECT_EQ(r.notes["sent"], Value::parse(R"([{"kind":"duplicateSelection"},
      {"kind":"restack","move":"front"},{"kind":"readHandwriting"},{"kind":"eraseSelection"},
      {"kind":"style","style":{"size":9}},{"kind":"styleSelection","style":{"size":9}},
      {"kind":"eraseSelection"},{"kind":"selectAll"},{"kind":"nudgeSelection","dx":-10,"dy":0},
      {"kind":"duplicateSelection"},{"kind":"restack","move":"back"},{"kind":"groupSelection"},
      {"kind":"pasteClipboard"},
      {"kind":"cancelStroke"},{"tool":"none"}])"));
}

// The saved drawings of the display: each is loaded or deleted by its id, the autosave is
// discarded, the folder shown; the list is read again after each and after "drawing:changed";
// a failure shows its text.
TEST(ControlsHudPage, SavedDrawingsAreLoadedDeletedAndDiscarded) {
  const std::string answers =
      std::string(R"({"controls_hud_get_state": )") + kDrawingState +
      R"(, "list_drawings": [)"
      R"({"id":"autosave","label":"Last session autosave","savedAt":"","shapes":2,"autosave":true,"deletable":false},)"
      R"({"id":"Sketch-one","label":"Sketch one","savedAt":"2026-01-02T03:04:05Z","shapes":1,"autosave":false,"deletable":true}]})";
  const orvane::testkit::PageRun r = run_page("controls-hud.html", "controls-hud", answers,
                                              R"(() => () => byLabel('Load Sketch one'),
         () => { note('unnamed', unnamed()); note('listed', calls('list_drawings'));
                 note('noDelete', byLabel('Delete Last session autosave') === null);
                 note('noDiscard', byLabel('Discard Sketch one') === null);
                 __calls = []; press('Load Sketch one'); },
         () => () => calls('list_drawings').length > 0,
         () => { note('load', calls('load_drawing')); __calls = []; press('Delete Sketch one'); },
         () => () => calls('list_drawings').length > 0,
         () => { note('delete', calls('delete_drawing')); __calls = [];
                 press('Discard Last session autosave'); },
         () => () => calls('list_drawings').length > 0,
         () => { note('discard', calls('discard_autosave')); __calls = [];
                 send('drawing:changed', {enabled: true}); },
         () => () => calls('list_drawings').length > 0,
         () => { __calls = []; press('Show the drawings folder'); },
         () => () => calls('reveal_drawings_folder').length > 0,
         () => { ANSWERS.load_drawing = {reject: 'that drawing can\'t be read'};
                 press('Load Sketch one'); },
         () => () => document.body.textContent.includes('that drawing can\'t be read'),
         () => { ANSWERS.reveal_drawings_folder = {reject: 'no file manager'};
                 press('Show the drawings folder'); },
         () => () => document.body.textContent.includes('no file manager'),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["listed"][0], Value::object()) << "the viewed display's list, no source";
  EXPECT_EQ(r.notes["noDelete"], true) << "the autosave is discarded, not deleted";
  EXPECT_EQ(r.notes["noDiscard"], true);
  EXPECT_EQ(r.notes["load"], Value::parse(R"([{"id":"Sketch-one"}])"));
  EXPECT_EQ(r.notes["delete"], Value::parse(R"([{"id":"Sketch-one"}])"));
  EXPECT_EQ(r.notes["discard"], Value::parse(R"([{}])"));
}

// A colour picked from the screen becomes the colour drawn with; a cancelled pick keeps it.
// The lost marks menu offers its three actions; "Clear every display" clears all ink.
TEST(ControlsHudPage, AColourFromTheScreenLostMarksAndClearingEveryDisplay) {
  std::string state = kDrawingState;
  const std::string none = R"("orphans":0,"orphansShown":false)";
  state.replace(state.find(none), none.size(), R"("orphans":2,"orphansShown":true)");
  const std::string answers = std::string(R"({"controls_hud_get_state": )") + state +
                              R"(, "sample_screen_color": "#2e8b57"})";
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud", answers,
               R"(() => { __calls = []; press('Pick a colour from the screen'); },
         () => () => calls('draw_control').length > 0,
         () => { note('picked', calls('draw_control').pop()); note('input', byLabel('Colour').value);
                 ANSWERS.sample_screen_color = null; __calls = [];
                 press('Pick a colour from the screen'); },
         () => () => calls('sample_screen_color').length > 0,
         () => {},
         () => { note('kept', calls('draw_control').length); note('stillInput', byLabel('Colour').value);
                 note('closed', byLabel('Show lost marks') === null);
                 press('Lost marks (2)'); },
         () => () => byLabel('Show lost marks'),
         () => { note('unnamed', unnamed()); note('pressed', byLabel('Show lost marks').getAttribute('aria-pressed'));
                 __calls = []; press('Show lost marks'); press('Keep lost marks in place');
                 press('Remove lost marks'); press('Clear every display'); },
         () => () => calls('clear_all_ink').length > 0,
         () => note('marks', calls('draw_control').map((a) => a.payload)),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["picked"],
            Value::parse(R"({"payload":{"kind":"style","style":{"color":"#2e8b57"}}})"));
  EXPECT_EQ(r.notes["input"], "#2e8b57");
  EXPECT_EQ(r.notes["kept"], 0) << "a cancelled pick sends no colour";
  EXPECT_EQ(r.notes["stillInput"], "#2e8b57");
  EXPECT_EQ(r.notes["closed"], true) << "the menu opens on demand";
  EXPECT_EQ(r.notes["pressed"], "true");
  EXPECT_EQ(r.notes["marks"], Value::parse(R"([{"kind":"showOrphans","on":false},
      {"kind":"flattenOrphans"},{"kind":"removeOrphans"}])"));
}

// While the drawing's name has the caret the program is told the user types (no shortcut is
// taken, the window takes the keyboard); Enter, Escape or leaving the field end it, once.
TEST(ControlsHudPage, TypingTheDrawingNameHoldsTheShortcutsBack) {
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud",
               std::string(R"({"controls_hud_get_state": )") + kDrawingState + "}",
               R"(() => () => byLabel('Drawing name'),
         () => { __calls = []; byLabel('Drawing name').focus(); },
         () => () => calls('set_overlay_text_editing').length === 1,
         () => { type('Drawing name', 'Sketch one'); },
         () => { byLabel('Drawing name').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true})); },
         () => () => calls('set_overlay_text_editing').length === 2,
         () => { byLabel('Drawing name').focus(); },
         () => () => calls('set_overlay_text_editing').length === 3,
         () => { byLabel('Drawing name').dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); },
         () => () => calls('set_overlay_text_editing').length === 4,
         () => { byLabel('Drawing name').focus(); },
         () => () => calls('set_overlay_text_editing').length === 5,
         () => { press('Pen'); byLabel('Drawing name').blur(); },
         () => () => calls('set_overlay_text_editing').length === 6,
         () => { note('editing', calls('set_overlay_text_editing').map((a) => a.on));
                 note('name', byLabel('Drawing name').value);
                 note('tools', calls('set_draw_tool')); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["editing"], Value::parse("[true,false,true,false,true,false]"));
  EXPECT_EQ(r.notes["name"], "Sketch one");
  EXPECT_EQ(r.notes["tools"], Value::parse(R"([{"tool":"pen"}])"));
}

// The plugins folder as the program lists it: a cursor plugin whose folder is not named like
// its manifest's id, a disabled one, one whose id the pointer styles refuse, and one whose
// manifest does not read.
constexpr const char* kCursorPlugins =
    R"([{"id":"cursor-folder","error":null,"manifest":"{\"id\":\"fixture\",\"name\":\"Fixture cursors\",\"provides\":{\"cursors\":[{\"id\":\"disc\",\"label\":\"Disc\"},{\"id\":\"comet\"}],\"surfaces\":[{\"id\":\"tint\"}]}}"},)"
    R"({"id":"off","error":null,"manifest":"{\"id\":\"off\",\"provides\":{\"cursors\":[{\"id\":\"ring\"}]}}"},)"
    R"({"id":"caps","error":null,"manifest":"{\"id\":\"My-Plugin\",\"provides\":{\"cursors\":[{\"id\":\"ring\"}]}}"},)"
    R"({"id":"broken","error":"expected value at line 1 column 1","manifest":null}])";

TEST(ControlsHudPage, ThePointerStylesOfferTheInstalledPluginsCursors) {
  const std::string answers = std::string(R"({"controls_hud_get_state": )") + kDrawingState +
                              R"(, "plugins_stamp": "s1", "plugins_disabled": "[\"off\"]",)" +
                              R"( "plugins_list": )" + kCursorPlugins + "}";
  const orvane::testkit::PageRun r = run_page(
      "controls-hud.html", "controls-hud", answers,
      R"(() => () => byLabel('Pointer style').querySelector('option[value="fixture/disc"]'),
         () => { note('unnamed', unnamed());
                 note('offered', [...byLabel('Pointer style').options].map((o) => [o.value, o.text]));
                 __calls = []; pick('Pointer style', 'fixture/disc'); },
         () => () => calls('set_draw_pointer').length > 0,
         () => { note('chosen', calls('set_draw_pointer').pop());
                 // A cursor plugin put into the folder is offered once the program tells the
                 // folder changed and its stamp moved; until then nothing is asked.
                 ANSWERS.plugins_list = [{id: 'later', error: null, manifest: JSON.stringify(
                     {id: 'later', name: 'Later', provides: {cursors: [{id: 'dot', label: 'Dot'}]}})}];
                 ANSWERS.plugins_stamp = 's2'; __calls = []; },
         // Longer than the pages once waited between looks at the folder.
         () => { const until = Date.now() + 5500; return () => Date.now() >= until; },
         () => { note('asked at rest', calls('plugins_stamp').length); send('plugins:changed', null); },
         () => () => byLabel('Pointer style').querySelector('option[value="later/dot"]'),
         () => note('after', [...byLabel('Pointer style').options].map((o) => o.value)),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["offered"], Value::parse(R"j([["os","System pointer"],["arrowhead","Arrowhead"],
      ["laser","Laser"],["fixture/disc","Disc (Fixture cursors)"],
      ["fixture/comet","comet (Fixture cursors)"]])j"));
  EXPECT_EQ(r.notes["chosen"], Value::parse(R"({"pointer":"fixture/disc"})"));
  EXPECT_EQ(r.notes["asked at rest"], 0);
  EXPECT_EQ(r.notes["after"], Value::parse(R"(["os","arrowhead","laser","later/dot"])"));
}

TEST(ControlsHudPage, ScrollingAndRecordingShowPlainText) {
  std::string state = kDrawingState;
  auto put = [&](const std::string& key, const std::string& value) {
    const auto at = state.find("\"" + key + "\":");
    const auto from = at + key.size() + 3;
    const auto end = state.find_first_of(",}", from);
    state.replace(from, end - from, value);
  };
  put("drawingPanel", "false");
  put("hostDrawing", "false");
  put("recording", "true");
  put("scrolling",
      R"({"method":"manual","area":null,"tiles":3,"maxTiles":200,"rows":0,"position":null,)"
      R"("quality":null,"stickyTop":0,"stickyBottom":0,"axis":"vertical","hint":"tooFar","stopping":false})");
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud",
               std::string(R"({"controls_hud_get_state": )") + state + "}",
               R"(() => { note('unnamed', unnamed()); note('text', document.body.innerText);
                                    press('Stop scrolling capture'); },
                            () => () => calls('captures_stop_scrolling_capture').length === 1,)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  const std::string text = r.notes["text"].get<std::string>();
  EXPECT_NE(text.find("Too far"), std::string::npos) << text;
  EXPECT_NE(text.find("3 of 200 frames"), std::string::npos) << text;
  EXPECT_NE(text.find("Recording"), std::string::npos) << text;
  EXPECT_EQ(text.find("Pen"), std::string::npos) << "no palette without drawing: " << text;
  for (const char* raw : {"{", "not available", "get_recording_status", "controls_hud_get_state"})
    EXPECT_EQ(text.find(raw), std::string::npos) << raw << " in " << text;
}

TEST(ControlsHudPage, ARecordingCountsItsTimeOnceASecond) {
  std::string state = kDrawingState;
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"drawingPanel", "false"}, {"hostDrawing", "false"}, {"recording", "true"}}) {
    const auto from = state.find("\"" + key + "\":") + key.size() + 3;
    state.replace(from, state.find_first_of(",}", from) - from, value);
  }
  const std::string status =
      R"({"sourceId":"display:1","startedAt":"","durationSecs":75.6,"bytes":0,"frames":9,)"
      R"("width":64,"height":48,"paused":false,"timelapse":null,"crop":null})";
  const orvane::testkit::PageRun r = run_page(
      "controls-hud.html", "controls-hud",
      R"({"controls_hud_get_state": )" + state + R"(, "get_recording_status": )" + status + "}",
      R"(() => () => document.body.innerText.includes('Recording 1:15'),
         () => { note('at', performance.now()); },
         () => () => calls('get_recording_status').length >= 3,
         () => { note('after', performance.now()); note('text', document.body.innerText); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_NE(r.notes["text"].get<std::string>().find("Recording 1:15"), std::string::npos);
  // The third reading comes about two seconds after the first: once a second, not faster.
  EXPECT_GT(r.notes["after"].get<double>() - r.notes["at"].get<double>(), 900.0);
  for (const auto& args : r.of("get_recording_status")) EXPECT_EQ(args, Value::object());
}

// The controls state of kDrawingState with `members` (key and JSON value) in place of its own.
std::string with_members(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string state = kDrawingState;
  for (const auto& [key, value] : members) {
    const auto from = state.find("\"" + key + "\":") + key.size() + 3;
    // A member's value ends at the comma or brace of its own level.
    std::size_t end = from;
    for (int depth = 0; end < state.size(); ++end) {
      const char c = state[end];
      if (c == '{') ++depth;
      if (c == '}' && depth-- == 0) break;
      if (c == ',' && depth == 0) break;
    }
    state.replace(from, end - from, value);
  }
  return state;
}

constexpr const char* kWebcamOn =
    R"({"enabled":true,"deviceId":null,"corner":"bottom-right","size":0.22})";

// The controls state of a recording of display 1: drawing off, the webcam overlay as given.
std::string recording_state(bool recording, bool webcam) {
  return with_members({{"drawingPanel", "false"},
                       {"hostDrawing", "false"},
                       {"recording", recording ? "true" : "false"},
                       {"webcam", webcam ? kWebcamOn : "{}"}});
}

// A take's status as the program answers it: 5.4 s recorded, paused or not.
std::string take_status(bool paused) {
  return std::string(R"({"sourceId":"display:1","startedAt":"","durationSecs":5.4,"bytes":0,)") +
         R"("frames":9,"width":64,"height":48,"paused":)" + (paused ? "true" : "false") +
         R"(,"timelapse":null,"crop":null})";
}

// Paused, the bar says so with the time recorded so far, from its own Pause or from one made
// elsewhere (the Settings page); Resume takes it back to recording.
TEST(ControlsHudPage, APausedTakeSaysPausedWithTheTimeRecordedSoFar) {
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud",
               R"({"controls_hud_get_state": )" + recording_state(true, false) +
                   R"(, "get_recording_status": )" + take_status(false) + "}",
               R"(() => () => document.body.innerText.includes('Recording 0:05'),
         () => { ANSWERS.get_recording_status = Object.assign({}, ANSWERS.get_recording_status,
                   {paused: true});
                 press('Pause recording'); },
         () => () => document.body.innerText.includes('Paused 0:05') && byLabel('Resume recording'),
         () => { note('paused', document.querySelector('.controls-recording [role="status"]').textContent);
                 ANSWERS.get_recording_status = Object.assign({}, ANSWERS.get_recording_status,
                   {paused: false});
                 press('Resume recording'); },
         () => () => document.body.innerText.includes('Recording 0:05') && byLabel('Pause recording'),
         // Paused on the Settings page: the bar reads it within its next look.
         () => { ANSWERS.get_recording_status = Object.assign({}, ANSWERS.get_recording_status,
                   {paused: true}); },
         () => () => document.body.innerText.includes('Paused 0:05') && byLabel('Resume recording'),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["paused"], "Paused 0:05");
  EXPECT_EQ(r.of("pause_recording").size(), 1u);
  EXPECT_EQ(r.of("resume_recording").size(), 1u);
}

// The webcam overlay's corner makes the bar grow; Stop stays where the user found it, within a
// take and from a take without the corner to one with it.
TEST(ControlsHudPage, StopStaysWhereItWasWhenTheBarGrows) {
  const std::string pixel =
      "data:image/"
      "png;base64,"
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJg"
      "gg==";
  const orvane::testkit::PageRun r =
      run_page("controls-hud.html", "controls-hud",
               R"({"controls_hud_get_state": )" + recording_state(true, false) +
                   R"(, "get_recording_status": )" + take_status(false) +
                   R"(, "get_webcam_overlay_preview": {"width": 240, "height": 135, "dataUrl": ")" +
                   pixel + R"("}})",
               R"(() => () => byLabel('End recording'),
         () => { const b = byLabel('End recording').getBoundingClientRect();
                 note('plain', [b.left, b.top]);
                 note('panelPlain', document.querySelector('[data-hud-panel]').getBoundingClientRect().width);
                 send('controls-hud:state', )" +
                   recording_state(true, true) + R"(); },
         () => () => { const i = document.querySelector('img[alt="Webcam overlay"]');
                       return i && i.complete && i.getBoundingClientRect().width > 0; },
         () => { let drawn = false;
                 requestAnimationFrame(() => requestAnimationFrame(() => { drawn = true; }));
                 return () => drawn; },
         () => { const b = byLabel('End recording').getBoundingClientRect();
                 note('grown', [b.left, b.top]);
                 note('panelGrown', document.querySelector('[data-hud-panel]').getBoundingClientRect().width);
                 send('controls-hud:state', )" +
                   recording_state(false, true) + R"(); },
         () => () => !byLabel('End recording'),
         () => { send('controls-hud:state', )" +
                   recording_state(true, true) + R"(); },
         () => () => { const i = document.querySelector('img[alt="Webcam overlay"]');
                       return byLabel('End recording') && i && i.complete; },
         () => { let drawn = false;
                 requestAnimationFrame(() => requestAnimationFrame(() => { drawn = true; }));
                 return () => drawn; },
         () => { const b = byLabel('End recording').getBoundingClientRect();
                 note('next', [b.left, b.top]); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  // The bar did grow.
  EXPECT_GT(r.notes["panelGrown"].get<double>(), r.notes["panelPlain"].get<double>() + 100)
      << r.notes.dump();
  for (const char* when : {"grown", "next"}) {
    EXPECT_NEAR(r.notes[when][0].get<double>(), r.notes["plain"][0].get<double>(), 1.0)
        << when << ": " << r.notes.dump();
    EXPECT_NEAR(r.notes[when][1].get<double>(), r.notes["plain"][1].get<double>(), 1.0)
        << when << ": " << r.notes.dump();
  }
}

// During the countdown the recording bar shows the webcam overlay's corner and its webcam
// and sound switches, which send the whole record with the one value changed; a switch the
// program refuses says why.
TEST(ControlsHudPage, TheCountdownShowsTheWebcamCornerAndItsWebcamAndSoundSwitches) {
  const std::string state = with_members(
      {{"drawingPanel", "false"},
       {"hostDrawing", "false"},
       {"countdown", "3"},
       {"webcam", kWebcamOn},
       {"recordingAudio", R"({"microphone":false,"micDeviceId":null,"systemAudio":true})"}});
  const std::string pixel =
      "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  const orvane::testkit::PageRun r = run_page(
      "controls-hud.html", "controls-hud",
      R"({"controls_hud_get_state": )" + state +
          R"(, "get_webcam_overlay_preview": {"width": 240, "height": 135, "dataUrl": ")" + pixel +
          R"("}, "set_recording_audio": {"reject": "the microphone is gone"}})",
      R"(() => () => document.querySelector('img[alt="Webcam overlay"]') !== null,
         () => { note('unnamed', unnamed()); note('text', document.body.innerText);
                 note('pressed', ['Webcam in the recording', 'Record the microphone',
                   "Record the computer's sound"].map((l) => byLabel(l).getAttribute('aria-pressed')));
                 press('Webcam in the recording'); press('Record the microphone'); },
         () => () => calls('set_recording_audio').length === 1 &&
                     document.body.innerText.includes('the microphone is gone'),
         () => { note('alert', document.querySelector('[role="alert"]').textContent); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_NE(r.notes["text"].get<std::string>().find("Recording starts in 3"), std::string::npos);
  EXPECT_EQ(r.notes["pressed"], Value::parse(R"(["true", "false", "true"])"));
  ASSERT_FALSE(r.of("get_webcam_overlay_preview").empty());
  EXPECT_EQ(r.of("get_webcam_overlay_preview")[0], Value::parse(R"({"wantPx": 240})"));
  EXPECT_EQ(r.of("set_webcam_overlay").at(0),
            Value::parse(R"({"config": {"enabled": false, "deviceId": null,
                            "corner": "bottom-right", "size": 0.22}})"));
  EXPECT_EQ(r.of("set_recording_audio").at(0),
            Value::parse(R"({"config": {"microphone": true, "micDeviceId": null,
                            "systemAudio": true}})"));
  EXPECT_EQ(r.notes["alert"], "That could not be changed: the microphone is gone");
}

// A recording's card shows the small picture its take made, as it is (no drawing of it
// again), and a drag still offers the poster as its picture.
TEST(CapturesHudPage, ARecordingsCardShowsItsCardPictureAsItIs) {
  ASSERT_TRUE(fs::exists(kHudDist / "hud.html")) << kHudDist;
  const std::string capture =
      R"({"id":"r1","path":"/captures/take.mp4","title":"Take","mediaType":"video",)"
      R"("status":"ready","poster":"/captures/base/take.png","cardPicture":"/captures/base/take.card.jpg"})";
  const std::string answers = std::string(R"({"captures_get_state":{"captures":[)") + capture +
                              R"(],"watcher":null,"offers":[],"transferTargets":[]}})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => () => byLabel('Take') && byLabel('Take').querySelector('img'),
    () => { const img = byLabel('Take').querySelector('img');
            note('src', img.getAttribute('src')); note('picture', img.dataset.picture);
            const item = byLabel('Take'); const at = (type, x) => item.dispatchEvent(new PointerEvent(type,
              {clientX: x, clientY: 40, pointerId: 1, button: 0, bubbles: true}));
            const box = item.getBoundingClientRect(); at('pointerdown', box.left + 10); at('pointermove', box.left + 40); },
    () => () => calls('hud_drag_files').length === 1,)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["src"], "orvane-file://localhost/captures/base/take.card.jpg");
  EXPECT_EQ(r.notes["picture"], "orvane-file://localhost/captures/base/take.card.jpg");
  ASSERT_EQ(r.of("hud_drag_files").size(), 1u);
  EXPECT_EQ(r.of("hud_drag_files")[0]["preview"]["path"], "/captures/base/take.png");
}

// A panel that grows by itself, with nothing in the document changed (as a card's picture
// decoded after its address was set grows it), is told to the program at its new size: the
// window takes the pointer over the whole of it, the card's buttons below the picture too,
// and its reach from the edge it is docked to grows with it.
TEST(CapturesHudPage, APanelThatGrowsByItselfIsToldAtItsNewSize) {
  ASSERT_TRUE(fs::exists(kHudDist / "hud.html")) << kHudDist;
  const std::string capture =
      R"({"id":"c1","path":"/captures/shot.png","title":"Shot","mediaType":"image","status":"ready"})";
  const std::string answers = std::string(R"({"captures_get_state":{"captures":[)") + capture +
                              R"(],"watcher":null,"offers":[],"transferTargets":[]}})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => () => byLabel('Open Shot') && calls('hud_set_panels').some((c) => c.parts.length > 0),
    () => { window.__settled = false;
            requestAnimationFrame(() => requestAnimationFrame(() => { window.__settled = true; }));
            return () => window.__settled; },
    () => { const told = calls('hud_set_panels').pop().parts[0];
            const panel = document.querySelector('[data-hud-panel]').getBoundingClientRect();
            note('before', [told.height, Math.ceil(panel.height)]);
            note('reachBefore', calls('hud_set_reach').pop());
            // A style sheet of the document's own, not an element of it: no mutation is seen.
            const grow = new CSSStyleSheet();
            grow.replaceSync('[data-hud-panel] { min-height: ' + Math.ceil(panel.height + 120) + 'px !important; ' +
                             'min-width: ' + Math.ceil(panel.width + 120) + 'px !important; }');
            document.adoptedStyleSheets = [...document.adoptedStyleSheets, grow]; },
    () => () => calls('hud_set_panels').pop().parts[0].height >= __notes.before[0] + 100,
    () => note('after', [calls('hud_set_panels').pop().parts[0].height,
                         Math.ceil(document.querySelector('[data-hud-panel]').getBoundingClientRect().height)]),
    () => () => calls('hud_set_reach').pop().reach.px >= __notes.reachBefore.reach.px + 100,
    () => note('reachAfter', calls('hud_set_reach').pop()),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["done"], true) << "the panel grown is not told: " << r.notes.dump();
  ASSERT_TRUE(r.notes["before"].is_array()) << r.notes.dump();
  EXPECT_NEAR(r.notes["before"][0].get<double>(), r.notes["before"][1].get<double>(), 1);
  ASSERT_TRUE(r.notes["after"].is_array()) << r.notes.dump();
  EXPECT_NEAR(r.notes["after"][0].get<double>(), r.notes["after"][1].get<double>(), 1);
  // The panel docked to its edge reaches as far out as it grew: an editor opened now keeps
  // clear of all of it.
  ASSERT_TRUE(r.notes["reachBefore"].is_object()) << r.notes.dump();
  ASSERT_TRUE(r.notes["reachAfter"].is_object()) << r.notes.dump();
  EXPECT_GE(r.notes["reachAfter"]["reach"]["px"].get<double>(),
            r.notes["reachBefore"]["reach"]["px"].get<double>() + 100)
      << r.notes.dump();
}

// Each card opens, copies, saves, deletes and drags out its capture; the panel's header
// shows whole in the panel's width, a card's picture follows an edit (a new revision), and a
// card taken off the panel lets go of its picture.
TEST(CapturesHudPage, EachCaptureOpensCopiesSavesDeletesAndDragsOut) {
  ASSERT_TRUE(fs::exists(kHudDist / "hud.html")) << kHudDist;
  const std::string capture =
      R"({"id":"c1","path":"/captures/shot.png","title":"Shot","mediaType":"image","status":"ready",)"
      R"("revision":1766000000000})";
  const std::string answers =
      std::string(R"({"captures_get_state":{"drawingPresent":false,)") +
      R"("drawingEnabled":true,"captures":[)" + capture +
      R"(],"watcher":null,"offers":[],"transferTargets":[]},"captures_get":)" + capture + "}";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => { note('unnamed', unnamed()); note('text', document.body.innerText);
            const panel = document.querySelector('[data-hud-panel]');
            const edge = panel.getBoundingClientRect();
            note('headCut', [...panel.querySelector('.hud-panel-head').children].filter((e) => {
              const b = e.getBoundingClientRect();
              return b.left < edge.left || b.right > edge.right || b.width === 0; })
              .map((e) => e.getAttribute('aria-label')));
            note('sideways', panel.scrollWidth > panel.clientWidth);
            note('picture', byLabel('Shot').querySelector('img').dataset.picture);
            press('Open Shot'); press('Copy Shot'); press('Save Shot'); press('Delete Shot');
            const item = byLabel('Shot'); const at = (type, x) => item.dispatchEvent(new PointerEvent(type,
              {clientX: x, clientY: 40, pointerId: 1, button: 0, bubbles: true}));
            const box = item.getBoundingClientRect(); at('pointerdown', box.left + 10); at('pointermove', box.left + 40); },
    () => () => calls('capture_window_open').length === 1 && calls('hud_drag_files').length === 1,
    () => press('Hide Captures panel'),
    () => () => calls('hud_set_hidden').length === 1,
    () => send('captures:state', {captures: [{...ANSWERS.captures_get, revision: 1766000005000}]}),
    () => () => byLabel('Shot').querySelector('img').dataset.picture !== __notes.picture,
    () => note('edited', byLabel('Shot').querySelector('img').dataset.picture),
    () => { window.__card = byLabel('Shot').querySelector('img'); },
    () => () => window.__card.hasAttribute('src'),
    () => send('captures:state', {captures: []}),
    () => () => !document.contains(window.__card),
    () => note('removedKeepsPicture', window.__card.hasAttribute('src')),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["headCut"], Value::array()) << "every control of the header shows whole";
  EXPECT_EQ(r.notes["sideways"], false);
  EXPECT_EQ(r.notes["picture"], "orvane-file://localhost/captures/shot.png?v=1766000000000");
  EXPECT_EQ(r.notes["edited"], "orvane-file://localhost/captures/shot.png?v=1766000005000");
  // A card taken off the page lets go of its picture at once.
  EXPECT_EQ(r.notes["removedKeepsPicture"], false);
  const std::string text = r.notes["text"].get<std::string>();
  EXPECT_EQ(text.find("captures_get_state"), std::string::npos) << text;
  EXPECT_EQ(text.find("{"), std::string::npos) << text;
  ASSERT_EQ(r.of("capture_window_open").size(), 1u);
  const Value item = r.of("capture_window_open")[0]["item"];
  EXPECT_EQ(item["captureId"], "c1");
  EXPECT_EQ(item["kind"], "image");
  EXPECT_EQ(item["src"], "orvane-file://localhost/captures/shot.png");
  EXPECT_EQ(r.of("captures_copy")[0], Value::parse(R"({"captureIds":["c1"]})"));
  EXPECT_EQ(r.of("captures_save_capture")[0], Value::parse(R"({"captureId":"c1"})"));
  ASSERT_EQ(r.of("captures_archive").size(), 1u) << "Delete archives, so it can be undone";
  EXPECT_EQ(r.of("captures_archive")[0], Value::parse(R"({"captureIds":["c1"]})"));
  EXPECT_TRUE(r.of("captures_delete").empty());
  const Value drag = r.of("hud_drag_files")[0];
  EXPECT_EQ(drag["paths"], Value::parse(R"(["/captures/shot.png"])"));
  EXPECT_EQ(drag["own"]["targets"], Value::array());
  EXPECT_EQ(r.of("hud_set_hidden")[0], Value::parse(R"({"label":"hud","hidden":true})"));
}

// Delete archives the capture and offers Undo, which restores it; the menu uploads it,
// shares an encrypted link and offers it to each connected device, one call each, and every
// note ends with what the program answered, failures included. A capture without any title
// goes by its short id.
TEST(CapturesHudPage, DeleteUndoesAndTheMenuUploadsSharesAndSends) {
  const std::string shot =
      R"({"id":"capture-20261217-100000-000-zivivo","path":"/captures/shot.png","title":"Shot",)"
      R"("mediaType":"image","status":"ready"})";
  const std::string untitled =
      R"({"id":"capture-20261217-100100-000-bafoku","path":"/captures/b.png","title":"",)"
      R"("mediaType":"image","status":"ready"})";
  const std::string answers =
      R"({"captures_get_state":{"drawingPresent":false,"drawingEnabled":true,"captures":[)" + shot +
      "," + untitled +
      R"(],"watcher":null,"offers":[],"transferTargets":[{"clientId":"dev-1","name":"Phone","machine":false},)"
      R"({"clientId":"host-2","name":"Desk PC","machine":true}]},)"
      R"("captures_archive":[)" + untitled + R"(],"captures_unarchive_capture":[)" + shot + "," +
      untitled +
      R"(],"captures_upload":{"reject":"not signed in to Orvane Cloud"},)"
      R"("captures_upload_link":"https://share.example/f/1#key=abc",)"
      R"("send_capture_to_device":"out/dev-1/5f0c"})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => () => byLabel('Actions for Shot') && byLabel('Actions for bafoku'),
    () => { note('menuClosed', byLabel('Upload Shot') === null); press('More actions for Shot'); },
    () => () => byLabel('Upload Shot'),
    () => { note('unnamed', unnamed());
            note('expanded', byLabel('More actions for Shot').getAttribute('aria-expanded'));
            note('sendTo', [...byLabel('Menu for Shot').querySelectorAll('button')]
                .map((b) => b.getAttribute('aria-label')));
            press('Upload Shot'); },
    () => () => document.body.innerText.includes('not signed in to Orvane Cloud'),
    () => { note('uploadNote', document.querySelector('[role=status]').innerText);
            press('More actions for Shot'); },
    () => () => byLabel('Share encrypted link to Shot'),
    () => press('Share encrypted link to Shot'),
    () => () => document.body.innerText.includes('#key=abc'),
    () => { note('linkNote', document.querySelector('[role=status]').innerText);
            press('More actions for Shot'); },
    () => () => byLabel('Send Shot to Phone'),
    () => press('Send Shot to Phone'),
    () => () => calls('send_capture_to_device').length === 1,
    () => () => document.body.innerText.includes('Phone.'),
    () => { note('sentNote', document.querySelector('[role=status]').innerText);
            ANSWERS.send_capture_to_device = {reject: 'that device is not connected'};
            press('More actions for Shot'); },
    () => () => byLabel('Send Shot to Desk PC'),
    () => press('Send Shot to Desk PC'),
    () => () => document.body.innerText.includes('that device is not connected'),
    () => { note('sendFailed', document.querySelector('[role=status]').innerText);
            press('Delete Shot'); },
    () => () => byLabel('Undo deleting Shot') && byLabel('Actions for Shot') === null,
    () => { note('deletedNote', document.querySelector('[role=status]').innerText);
            note('unnamedAfter', unnamed()); press('Undo deleting Shot'); },
    () => () => byLabel('Actions for Shot') && byLabel('Undo deleting Shot') === null,
    () => { note('restoredNote', document.querySelector('[role=status]').innerText);
            ANSWERS.captures_unarchive_capture = {reject: 'no such capture: capture-20261217-100100-000-bafoku'};
            ANSWERS.captures_archive = [ANSWERS.captures_get_state.captures[0]];
            press('Delete bafoku'); },
    () => () => byLabel('Undo deleting bafoku'),
    () => press('Undo deleting bafoku'),
    () => () => document.body.innerText.includes('no such capture: capture-20261217-100100-000-bafoku'),
    () => { note('undoFailed', document.querySelector('[role=status]').innerText);
            ANSWERS.captures_copy = {reject: 'this capture is not ready yet'}; press('Copy Shot'); },
    () => () => document.body.innerText.includes('this capture is not ready yet'),
    () => note('copyFailed', document.querySelector('[role=status]').innerText),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["unnamedAfter"], Value::array());
  EXPECT_EQ(r.notes["menuClosed"], true) << "the menu opens on demand";
  EXPECT_EQ(r.notes["expanded"], "true");
  EXPECT_EQ(r.notes["sendTo"], Value::parse(R"(["Upload Shot","Share encrypted link to Shot",
      "Send Shot to Phone","Send Shot to Desk PC"])"));
  const auto ends_with = [](const Value& note, const std::string& tail) {
    const std::string text = note.is_string() ? note.get<std::string>() : note.dump();
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(ends_with(r.notes["uploadNote"], "not signed in to Orvane Cloud")) << r.notes["uploadNote"];
  EXPECT_TRUE(ends_with(r.notes["linkNote"], "https://share.example/f/1#key=abc")) << r.notes["linkNote"];
  EXPECT_NE(r.notes["sentNote"].get<std::string>().find("Phone"), std::string::npos);
  EXPECT_TRUE(ends_with(r.notes["sendFailed"], "that device is not connected")) << r.notes["sendFailed"];
  EXPECT_NE(r.notes["deletedNote"].get<std::string>().find("Shot"), std::string::npos);
  EXPECT_NE(r.notes["restoredNote"].get<std::string>().find("Shot"), std::string::npos);
  EXPECT_TRUE(ends_with(r.notes["undoFailed"], "no such capture: capture-20261217-100100-000-bafoku"))
      << r.notes["undoFailed"];
  EXPECT_TRUE(ends_with(r.notes["copyFailed"], "this capture is not ready yet")) << r.notes["copyFailed"];
  // One call each, with the arguments the program reads.
  const auto sent = [&](const std::string& command) {
    Value all = Value::array();
    for (const auto& args : r.of(command)) all.push_back(args);
    return all;
  };
  const std::string shot_id = "capture-20261217-100000-000-zivivo";
  EXPECT_EQ(sent("captures_upload"), Value::parse(R"([{"captureIds":[")" + shot_id + R"("]}])"));
  EXPECT_TRUE(r.of("captures_upload_capture").empty());
  EXPECT_EQ(sent("captures_upload_link"), Value::parse(R"([{"captureIds":[")" + shot_id + R"("]}])"));
  EXPECT_EQ(sent("send_capture_to_device"),
            Value::parse(R"([{"clientId":"dev-1","captureId":")" + shot_id +
                         R"("},{"clientId":"host-2","captureId":")" + shot_id + R"("}])"));
  EXPECT_EQ(sent("captures_archive"),
            Value::parse(R"([{"captureIds":[")" + shot_id +
                         R"("]},{"captureIds":["capture-20261217-100100-000-bafoku"]}])"));
  EXPECT_EQ(sent("captures_unarchive_capture"),
            Value::parse(R"([{"captureId":")" + shot_id +
                         R"("},{"captureId":"capture-20261217-100100-000-bafoku"}])"));
  EXPECT_TRUE(r.of("captures_delete").empty());
}

// With Alt held (as the pointer's report tells), Copy, Upload and Share encrypted link say
// "and archive" and archive the capture once they succeeded, with Undo; without Alt they
// archive nothing.
TEST(CapturesHudPage, HoldingAltArchivesAfterACopyOrAnUpload) {
  const std::string shot =
      R"({"id":"c1","path":"/captures/shot.png","title":"Shot","mediaType":"image","status":"ready"})";
  const std::string answers = R"({"captures_get_state":{"captures":[)" + shot +
                              R"(],"watcher":null,"offers":[],"transferTargets":[]},)"
                              R"("captures_copy":[)" + shot + R"(],"captures_archive":[)" + shot +
                              R"(],"captures_upload":"https://files.example/1",)"
                              R"("captures_upload_link":"https://share.example/2#key=k"})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => () => byLabel('Copy Shot'),
    () => send('hud:cursor', {x: 3, y: 3, pressed: false, alt: true}),
    () => () => byLabel('Copy Shot and archive'),
    () => { note('copyText', byLabel('Copy Shot and archive').innerText); press('Copy Shot and archive'); },
    () => () => calls('captures_archive').length === 1 && byLabel('Undo archiving Shot'),
    () => { note('copied', document.querySelector('[role=status]').innerText);
            press('More actions for Shot'); },
    () => () => byLabel('Upload Shot and archive'),
    () => { note('unnamed', unnamed()); press('Upload Shot and archive'); },
    () => () => calls('captures_archive').length === 2,
    () => () => document.body.innerText.includes('https://files.example/1'),
    () => { note('uploaded', document.querySelector('[role=status]').innerText);
            press('More actions for Shot'); },
    () => () => byLabel('Share encrypted link to Shot and archive'),
    () => press('Share encrypted link to Shot and archive'),
    () => () => calls('captures_archive').length === 3,
    () => () => document.body.innerText.includes('#key=k'),
    () => { note('shared', document.querySelector('[role=status]').innerText);
            send('hud:cursor', {x: 3, y: 3, pressed: false, alt: false}); },
    () => () => byLabel('Copy Shot'),
    () => press('Copy Shot'),
    () => () => calls('captures_copy').length === 2,
    () => () => document.body.innerText.includes('Copied “Shot”.'),
    () => note('order', __calls.map(([c]) => c).filter((c) => c.startsWith('captures_') && c !== 'captures_get_state' && c !== 'captures_take_pending_open')),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 4000);
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["copyText"], "Copy and archive");
  EXPECT_EQ(r.notes["copied"], "Copied and archived “Shot”. Undo");
  const std::string uploaded = r.notes["uploaded"].get<std::string>();
  EXPECT_NE(uploaded.find("archived"), std::string::npos) << uploaded;
  EXPECT_NE(uploaded.find("https://files.example/1"), std::string::npos) << uploaded;
  EXPECT_NE(r.notes["shared"].get<std::string>().find("archived"), std::string::npos);
  EXPECT_EQ(r.notes["order"], Value::parse(R"(["captures_copy","captures_archive","captures_upload",
      "captures_archive","captures_upload_link","captures_archive","captures_copy"])"));
}

// Pictures dropped on a still capture's card go to its capture window, the other files of
// the drop left out; a write of the capture marks the card while it runs, then its failure.
// A scrolling capture cut short says so on its own card only, not above the next capture.
TEST(CapturesHudPage, DroppedPicturesGoToTheCaptureWindowAndWritesMarkTheCard) {
  const std::string capture =
      R"({"id":"c2","path":"/captures/next.png","title":"Next","mediaType":"image","status":"ready"},)"
      R"({"id":"c1","path":"/captures/shot.png","title":"Shot","mediaType":"image","status":"ready"})";
  const std::string answers = std::string(R"({"captures_get_state":{"captures":[)") + capture +
                              R"(],"watcher":null,"offers":[]},)" +
                              R"("get_recording_stop":{"message":"Recording stopped: the disk is full"}})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => { const drop = (uris) => { const data = new DataTransfer(); data.setData('text/uri-list', uris);
              byLabel('Shot').dispatchEvent(new DragEvent('drop', {dataTransfer: data, bubbles: true, cancelable: true})); };
            window.__drop = drop;
            drop('file:///drops/chart%20one.png\r\n# a comment\r\nfile:///drops/notes.txt\r\nhttps://example.org/a.png'); },
    () => () => calls('capture_window_insert').length === 1,
    () => { __drop('file:///drops/notes.txt'); },
    () => { note('refused', document.body.innerText);
            send('captures:writing', {captureId: 'c1', label: 'Saving…', failed: null}); },
    () => { note('writing', byLabel('Shot').innerText);
            send('captures:writing', {captureId: 'c1', label: null, failed: 'the disk is full'}); },
    () => { note('failed', byLabel('Shot').innerText);
            send('captures:capture', {captureId: 'c1', region: null, edit: false, copied: false, incomplete: true,
                                     stopped: 'Lost: a view of the area could not be joined to the one before it'}); },
    () => { const top = document.querySelector('.hud-note');
            note('short', [byLabel('Shot').innerText, byLabel('Next').innerText, top ? top.innerText : '']);
            send('recording:changed', {recording: false}); },
    () => () => calls('get_recording_stop').length === 1 && document.body.innerText.includes('Recording stopped'),
    () => { note('stopped', document.body.innerText);
            ANSWERS.get_recording_stop = null; send('recording:changed', {recording: true}); },
    () => () => calls('get_recording_stop').length === 2,
    () => { note('next', document.body.innerText); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  ASSERT_EQ(r.of("capture_window_insert").size(), 1u);
  const Value insert = r.of("capture_window_insert")[0];
  EXPECT_EQ(insert["pictures"], Value::parse(R"(["/drops/chart one.png"])"));
  EXPECT_EQ(insert["item"]["captureId"], "c1");
  EXPECT_EQ(insert["item"]["kind"], "image");
  EXPECT_NE(r.notes["refused"].get<std::string>().find("Only picture files"), std::string::npos)
      << r.notes.dump();
  EXPECT_NE(r.notes["writing"].get<std::string>().find("Saving…"), std::string::npos)
      << r.notes.dump();
  const std::string failed = r.notes["failed"].get<std::string>();
  EXPECT_EQ(failed.find("Saving…"), std::string::npos) << failed;
  EXPECT_NE(failed.find("the disk is full"), std::string::npos) << failed;
  // A scrolling capture that stopped short of its document says so on its card, and why; the
  // next capture's card and the panel's note above the list do not.
  const std::string cut = "The scrolling capture stopped before the end of the document";
  ASSERT_TRUE(r.notes["short"].is_array()) << r.notes.dump();
  EXPECT_NE(r.notes["short"][0].get<std::string>().find(cut), std::string::npos) << r.notes.dump();
  EXPECT_NE(r.notes["short"][0].get<std::string>().find(
                "(Lost: a view of the area could not be joined to the one before it)"),
            std::string::npos)
      << r.notes.dump();
  EXPECT_EQ(r.notes["short"][1].get<std::string>().find(cut), std::string::npos) << r.notes.dump();
  EXPECT_EQ(r.notes["short"][2].get<std::string>().find(cut), std::string::npos) << r.notes.dump();
  // A recording that ended by itself says why.
  EXPECT_NE(r.notes["stopped"].get<std::string>().find("Recording stopped: the disk is full"),
            std::string::npos)
      << r.notes.dump();
  // Until the next take starts.
  EXPECT_EQ(r.notes["next"].get<std::string>().find("Recording stopped"), std::string::npos)
      << r.notes.dump();
}

// A card shows its whole picture, letterboxed in its box, whatever the picture's shape: a
// very wide and a very tall still, the wide shot a user found cut, and recordings' posters of
// both shapes. Each picture is red in its first tenth along its long side, blue in its last
// and green between: the card's drawn picture keeps its shape and its two ends, and lies whole
// inside the image box that the card lays out in the panel.
TEST(CapturesHudPage, ACardShowsTheWholePictureLetterboxed) {
  struct Case {
    const char* id;
    int width, height;
    const char* media;
  };
  const std::vector<Case> cases = {{"wide", 1900, 200, "image"},
                                   {"tall", 200, 1000, "image"},
                                   {"shot", 450, 270, "image"},
                                   {"wideTake", 1900, 200, "video"},
                                   {"tallTake", 200, 1000, "video"}};
  std::string pictures = "[", captures = "[";
  for (const auto& c : cases) {
    const std::string id = c.id, file = "/pictures/" + id + ".png";
    pictures += "['" + id + "'," + std::to_string(c.width) + "," + std::to_string(c.height) + "],";
    captures += R"({"id":")" + id + R"(","title":")" + id + R"(","mediaType":")" + c.media +
                R"(","status":"ready","path":")" +
                (std::string(c.media) == "video" ? "/captures/" + id + ".mp4" : file) + "\"" +
                (std::string(c.media) == "video" ? R"(,"poster":")" + file + "\"" : "") + "},";
  }
  pictures.back() = ']';
  captures.back() = ']';
  // The panel shows once it lists a capture: first one without a picture, then the others.
  const std::string answers =
      R"({"captures_get_state":{"captures":[{"id":"first","title":"first","mediaType":"video",)"
      R"("status":"ready","path":"/captures/first.mp4"}],"watcher":null,"offers":[],)"
      R"("transferTargets":[]}})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => { // The program's files stand here as pictures made on the page.
            const made = {};
            for (const [id, w, h] of )" + pictures + R"() {
              const c = document.createElement('canvas'); c.width = w; c.height = h;
              const g = c.getContext('2d'); const wide = w >= h; const long = wide ? w : h;
              const band = (colour, from, to) => { g.fillStyle = colour;
                wide ? g.fillRect(from, 0, to - from, h) : g.fillRect(0, from, w, to - from); };
              band('#00ff00', 0, long); band('#ff0000', 0, long / 10); band('#0000ff', long * 9 / 10, long);
              made[id] = c.toDataURL('image/png');
            }
            const src = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
            Object.defineProperty(HTMLImageElement.prototype, 'src', { configurable: true,
              get() { return src.get.call(this); },
              set(v) { const m = /^orvane-file:\/\/localhost\/pictures\/(\w+)\.png/.exec(v);
                       src.set.call(this, m ? made[m[1]] : v); } });
            send('captures:state', {captures: )" + captures + R"(}); },
    () => () => [...document.querySelectorAll('.capture img')].filter((i) =>
                  i.src.startsWith('blob:') && i.complete && i.naturalWidth > 0).length === )" +
                                                           std::to_string(cases.size()) + R"(,
    () => { const panel = document.querySelector('[data-hud-panel]').getBoundingClientRect();
            const cards = {};
            for (const [id] of )" + pictures + R"() {
              const img = byLabel(id).querySelector('img'); const box = img.getBoundingClientRect();
              const style = getComputedStyle(img);
              const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
              const g = c.getContext('2d'); g.drawImage(img, 0, 0);
              const wide = c.width >= c.height;
              const at = (f) => { const x = wide ? Math.floor(c.width * f) : Math.floor(c.width / 2);
                                  const y = wide ? Math.floor(c.height / 2) : Math.floor(c.height * f);
                                  const d = g.getImageData(x, y, 1, 1).data;
                                  return d[0] > 200 ? 'red' : d[1] > 200 ? 'green' : d[2] > 200 ? 'blue' : 'other'; };
              cards[id] = { box: [box.left - panel.left, box.right - panel.left, box.width, box.height],
                            panel: panel.width, natural: [img.naturalWidth, img.naturalHeight],
                            fit: style.objectFit, ends: [at(0.02), at(0.5), at(0.98)] };
            }
            note('cards', cards); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const Value card = r.notes["cards"][c.id];
    ASSERT_TRUE(card.is_object()) << r.notes.dump();
    EXPECT_EQ(card["ends"], Value::parse(R"(["red","green","blue"])")) << card.dump();
    EXPECT_EQ(card["fit"], "contain") << card.dump();
    const double nw = card["natural"][0].get<double>(), nh = card["natural"][1].get<double>();
    // The drawn picture keeps the picture's shape (to a pixel of rounding).
    EXPECT_NEAR(nw / nh, double(c.width) / c.height, double(c.width) / c.height / std::min(nw, nh))
        << card.dump();
    // The box lies inside the panel, and the picture scaled into it fits whole, touching two
    // opposite sides.
    const double left = card["box"][0].get<double>(), right = card["box"][1].get<double>();
    const double bw = card["box"][2].get<double>(), bh = card["box"][3].get<double>();
    EXPECT_GE(left, 0) << card.dump();
    EXPECT_LE(right, card["panel"].get<double>()) << card.dump();
    ASSERT_GT(bw, 0) << card.dump();
    ASSERT_GT(bh, 0) << card.dump();
    const double scale = std::min(bw / nw, bh / nh);
    EXPECT_LE(nw * scale, bw + 0.5) << card.dump();
    EXPECT_LE(nh * scale, bh + 0.5) << card.dump();
    EXPECT_GE(std::max(nw * scale / bw, nh * scale / bh), 0.99) << card.dump();
  }
}

// The offers made to this computer show in the captures HUD, also with no capture, and each
// is accepted or declined there; a new state (after the offers changed) takes them away.
TEST(CapturesHudPage, IncomingOffersAreAcceptedOrDeclined) {
  ASSERT_TRUE(fs::exists(kHudDist / "hud.html")) << kHudDist;
  const std::string offer = [](const char* key, const char* name, const char* direction,
                               const char* state) {
    return std::string(R"({"key":")") + key +
           R"(","peer":"dev-1","peerName":"Laptop","direction":")" + direction +
           R"(","offer":{"id":"o","consumer":"files","name":")" + name +
           R"(","size":3,"blobs":[]},"state":{"kind":")" + state + R"("},"atMs":1})";
  }("in/dev-1/o1", "notes.txt", "in", "parked");
  const std::string sent =
      R"({"key":"out/dev-1/o2","peer":"dev-1","peerName":"Laptop",)"
      R"("direction":"out","offer":{"id":"o2","consumer":"files",)"
      R"("name":"mine.txt","size":3,"blobs":[]},"state":{"kind":"parked"},"atMs":1})";
  const std::string answers =
      std::string(R"({"captures_get_state":{"captures":[],"watcher":null,)") + R"("offers":[)" +
      offer + "," + sent + R"(]}})";
  const orvane::testkit::PageRun r = run_page("hud.html", "hud", answers, R"(
    () => () => byLabel('Accept notes.txt from Laptop') !== null,
    () => { note('unnamed', unnamed()); note('mine', byLabel('Accept mine.txt from Laptop') === null);
            press('Accept notes.txt from Laptop'); },
    () => () => calls('accept_transfer_offer').length === 1,
    () => press('Decline notes.txt from Laptop'),
    () => () => calls('dismiss_transfer_offer').length === 1,
    () => send('captures:state', { captures: [], watcher: null, offers: [] }),
    () => () => byLabel('Accept notes.txt from Laptop') === null,)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["unnamed"], Value::array());
  EXPECT_EQ(r.notes["mine"], true);
  EXPECT_EQ(r.of("accept_transfer_offer")[0], Value::parse(R"({"key":"in/dev-1/o1"})"));
  EXPECT_EQ(r.of("dismiss_transfer_offer")[0], Value::parse(R"({"key":"in/dev-1/o1"})"));
}

// Both HUD pages place their panel where the program kept it, send the layout whenever the
// user drags it to an edge, docks or slides it from the keyboard, collapses or locks it, and
// fall back to their own default place after "hud:layout-reset".
TEST(HudPagesLayout, PanelsLoadMoveDockCollapseAndReset) {
  const std::string capture =
      R"({"id":"c1","path":"/captures/shot.png","title":"Shot","mediaType":"image"})";
  const std::string stored =
      R"("hud_get_layout":{"edge":"top","offset":0.25,"collapsed":false,"locked":false,)"
      R"("hidden":false,"display":"display:2","follow":"always"},)"
      R"("hud_screen_bars":{"taskbarEdge":"bottom","bars":{"top":0,"bottom":40,"left":0,"right":0}},)"
      R"("get_hud_follow":"always","hud_displays":[{"id":"display:1","primary":true,"x":0,"y":0,)"
      R"("w":1200,"h":800},{"id":"display:2","primary":false,"x":1200,"y":0,"w":1200,"h":800}])";
  struct Case {
    const char* file;
    const char* label;
    const char* panel;
    const char* panel_id;
    const char* default_edge;
    std::string answers;
  };
  const std::vector<Case> cases = {
      {"controls-hud.html", "controls-hud", "Controls", "drawing", "bottom",
       std::string(R"({"controls_hud_get_state": )") + kDrawingState + "," + stored + "}"},
      {"hud.html", "hud", "Captures", "captures", "right",
       std::string(R"({"captures_get_state":{"captures":[)") + capture + "]}," + stored + "}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string panel = c.panel;
    // The panel's reach is told once the page has laid it out at its new edge, just after
    // the page shows that edge.
    const std::string steps = R"(
      () => () => document.querySelector('main').dataset.edge === 'top' &&
                  calls('hud_set_reach').some((a) => a.reach && a.reach.edge === 'top'),
      () => { const r = document.querySelector('[data-hud-panel]').getBoundingClientRect();
              note('unnamed', unnamed()); note('get', calls('hud_get_layout').filter((a) => a.panelId));
              note('nearTop', r.top < 60); note('reach', calls('hud_set_reach').pop());
              const grip = byLabel('Move )" +
                              panel + R"( panel');
              const at = (type, x, y) => grip.dispatchEvent(new PointerEvent(type,
                {clientX: x, clientY: y, pointerId: 1, button: 0, bubbles: true}));
              const g = grip.getBoundingClientRect();
              at('pointerdown', g.left + 2, g.top + 2); at('pointermove', 4, innerHeight / 2);
              at('pointerup', 4, innerHeight / 2); },
      () => () => calls('hud_set_layout').length === 1,
      () => { note('dragged', calls('hud_set_layout')[0]);
              note('follow', calls('hud_drag_follow').map((a) => a.active));
              note('draggedEdge', document.querySelector('main').dataset.edge);
              const grip = byLabel('Move )" +
                              panel + R"( panel');
              grip.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowDown', shiftKey: true, bubbles: true})); },
      () => () => calls('hud_set_layout').length === 2,
      () => { note('aboveBar', getComputedStyle(document.querySelector('main')).bottom);
              pick('Display for )" +
                              panel + R"( panel', 'display:2'); },
      () => () => calls('hud_set_display').length === 1,
      () => pick('Display for )" +
                              panel + R"( panel', 'display:1'),
      () => () => calls('hud_set_display').length === 2,
      () => pick('Display for )" +
                              panel + R"( panel', 'drawing'),
      () => () => calls('set_hud_follow').length === 3,
      () => byLabel('Move )" + panel +
                              R"( panel').dispatchEvent(
              new KeyboardEvent('keydown', {key: 'ArrowRight', bubbles: true})),
      () => () => calls('hud_set_layout').length === 3,
      () => press('Collapse )" +
                              panel + R"( panel'),
      () => () => calls('hud_set_layout').length === 4,
      () => { note('collapsedText', document.querySelector('[data-hud-panel]').innerText);
              press('Lock )" + panel +
                              R"( panel'); },
      () => () => calls('hud_set_layout').length === 5,
      () => { const grip = byLabel('Move )" +
                              panel + R"( panel');
              grip.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', shiftKey: true, bubbles: true}));
              ANSWERS.hud_get_layout = null; send('hud:layout-reset', null); },
      () => () => calls('hud_get_layout').filter((a) => a.panelId).length === 2 &&
                  document.querySelector('main').dataset.edge === ')" +
                              c.default_edge + R"(',
      () => { note('layouts', calls('hud_set_layout'));
              note('expanded', !!byLabel('Collapse )" +
                              panel + R"( panel')); },)";
    const orvane::testkit::PageRun r = run_page(c.file, c.label, c.answers, steps);
    ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
    ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
    EXPECT_EQ(r.notes["unnamed"], Value::array());
    EXPECT_EQ(r.notes["get"][0]["panelId"], c.panel_id);
    EXPECT_EQ(r.notes["nearTop"], true);
    EXPECT_EQ(r.notes["reach"]["reach"]["edge"], "top") << r.notes["reach"].dump();
    // Dragged to the middle of the left side: docked there, half way down.
    EXPECT_EQ(r.notes["follow"], Value::parse("[true,false]")) << "the window follows the drag";
    const Value dragged = r.notes["dragged"];
    EXPECT_EQ(dragged["panelId"], c.panel_id);
    EXPECT_EQ(dragged["layout"]["edge"], "left");
    EXPECT_NEAR(dragged["layout"]["offset"].get<double>(), 0.5, 0.01);
    EXPECT_EQ(dragged["layout"]["hidden"], false);
    EXPECT_TRUE(dragged["layout"]["display"].is_null()) << "a page never moves its display";
    EXPECT_TRUE(dragged["layout"]["follow"].is_null());
    EXPECT_EQ(r.notes["draggedEdge"], "left");
    const Value layouts = r.notes["layouts"];
    ASSERT_EQ(layouts.size(), 5u) << layouts.dump() << " (a locked panel does not move)";
    EXPECT_EQ(layouts[1]["layout"]["edge"], "bottom");
    EXPECT_NEAR(layouts[1]["layout"]["offset"].get<double>(), 0.5, 0.01);
    EXPECT_NEAR(layouts[2]["layout"]["offset"].get<double>(), 0.55, 0.001);
    EXPECT_EQ(layouts[3]["layout"]["collapsed"], true);
    EXPECT_EQ(layouts[4]["layout"]["locked"], true);
    EXPECT_EQ(layouts[4]["layout"]["collapsed"], true);
    EXPECT_EQ(r.notes["collapsedText"].get<std::string>().find(
                  c.panel_id == std::string("drawing") ? "Undo" : "Shot"),
              std::string::npos)
        << "a collapsed panel shows only its header";
    EXPECT_EQ(r.notes["expanded"], true) << "the reset brings the default, open panel back";
    // Docked at the bottom, the panel keeps clear of the 40-pixel taskbar there.
    EXPECT_EQ(r.notes["aboveBar"], "56px");
    // A display pins the window (the primary one as none) and stops its following.
    EXPECT_EQ(r.of("set_hud_follow").size(), 3u);
    EXPECT_EQ(r.of("set_hud_follow")[0], Value::parse(R"({"mode":"off"})"));
    EXPECT_EQ(r.of("set_hud_follow")[2], Value::parse(R"({"mode":"drawing"})"));
    ASSERT_EQ(r.of("hud_set_display").size(), 2u);
    EXPECT_EQ(r.of("hud_set_display")[0], Value::parse(R"({"display":"display:2"})"));
    EXPECT_EQ(r.of("hud_set_display")[1], Value::parse(R"({"display":null})"));
    EXPECT_FALSE(r.of("hud_screen_bars").empty());
  }
}

}  // namespace
