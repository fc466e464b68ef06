// The framing controls of the capture window's editor and of the Settings page in headless
// chromium, from the built front end, with a stand-in bridge: the page's own buttons become
// the framing that is stored, previewed and saved, the program's byte answers are drawn,
// and each preview lane has one call in flight at a time.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "page_probe.hpp"

namespace framing_pages {
namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kDist = ORVANE_FRONTEND_DIST;

// The stand-in bridge of both pages. It notes every framing call into <pre id="probe">, one
// line each ("command {arguments}"), and notes "overlap {lane}" when a preview of a lane is
// asked while one of that lane is still unanswered. Previews answer after DELAY ms: a
// back pass and a plugin preview with a picture of one colour (blue, green), a front pass
// with its size only; a placement puts the picture at (10, 20) in a box 20 and 30 larger,
// at once or PLACE_DELAY ms later (noted "placed {}").
// `stored` is what get_framing answers; the plugins list holds one plugin, "glow", with
// the `provides` given (a frame and a ground unless told); the framing pictures one picture. The
// driver then runs `steps` (click(label), wait(), probe()), each after a pause; probe() notes what
// each canvas shows, the framing controls without a name and those pressed.
const std::string kGlowProvides =
    "{ frames: [{ id: 'halo', label: 'Halo', file: 'halo.js' }],"
    "  grounds: [{ id: 'sky', file: 'sky.js' }] }";

std::string page_with(const std::string& file, const std::string& steps,
                      const std::string& opening_framing, const std::string& stored,
                      const std::string& cursor, const std::string& provides,
                      const std::string& crop) {
  const std::string page = orvane::testkit::read_whole_file(kDist / file);
  std::string opening = orvane::page_probe::capture_opening(cursor, opening_framing);
  const std::string no_crop = "\"crop\":null";
  opening.replace(opening.find(no_crop), no_crop.size(), "\"crop\":" + crop);
  const std::string script = "<script>\nconst OPENING = " + opening +
                             ";\nconst STORED = " + stored + ";\nconst PROVIDES = " + provides +
                             ";\n" + R"JS(
let DELAY = 400;
// While set, no preview answers (each answers DELAY ms after it is let go).
let HOLD = false;
let PLACE_DELAY = 0;
const note = (line) => {
  let probe = document.getElementById('probe');
  if (!probe) { probe = document.createElement('pre'); probe.id = 'probe'; document.body.appendChild(probe); }
  probe.textContent += line + '\n';
};
const bytes = (w, h, rgba) => {
  const b = new Uint8Array(8 + (rgba ? w * h * 4 : 0));
  new DataView(b.buffer).setUint32(0, w, true);
  new DataView(b.buffer).setUint32(4, h, true);
  if (rgba) for (let i = 0; i < w * h; i++) b.set(rgba, 8 + i * 4);
  return b.buffer;
};
const busy = {};
const later = (lane, answer) => {
  busy[lane] = (busy[lane] || 0) + 1;
  if (busy[lane] > 1) note('overlap ' + JSON.stringify({ lane }));
  return new Promise((resolve) => {
    const answer_later = () => HOLD ? setTimeout(answer_later, 20)
      : setTimeout(() => { busy[lane] -= 1; resolve(answer()); }, DELAY);
    answer_later();
  });
};
const PLUGIN = JSON.stringify({ name: 'Glow', api: 1, provides: PROVIDES });
window.__ORVANE_BRIDGE__ = { label: 'capture:1',
  invoke(command, args) {
    const noted = ['framing_preview', 'plugin_preview', 'framing_placement', 'set_framing',
      'capture_edit_save'];
    if (noted.includes(command)) note(command + ' ' + JSON.stringify(args));
    switch (command) {
      case 'capture_window_state': return Promise.resolve({ item: { kind: 'image',
        src: '/no-picture.png', title: 'Shot', placeholder: 'Capture', captureId: 'cap-1' } });
      case 'capture_window_take_pictures': return Promise.resolve([]);
      case 'capture_edit_open': return Promise.resolve(OPENING);
      case 'capture_menu_state': return Promise.resolve(null);
      case 'capture_edit_save': return Promise.resolve(null);
      case 'get_framing': return Promise.resolve(STORED);
      case 'set_framing': return Promise.resolve(null);
      case 'plugins_list': return Promise.resolve([{ id: 'glow', manifest: PLUGIN, error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'framing_pictures': return Promise.resolve([{ id: 'harbour', path: '/pictures/Harbour.png',
        label: 'Harbour', thumb: null, version: '1' }]);
      case 'framing_placement': {
        const placed = { width: args.width + 20, height: args.height + 30, x: 10, y: 20 };
        if (PLACE_DELAY === 0) return Promise.resolve(placed);
        return new Promise((resolve) => setTimeout(() => { note('placed {}'); resolve(placed); }, PLACE_DELAY));
      }
      case 'framing_preview': return later(args.lane, () => args.pass === 'back'
        ? bytes(args.width + 20, args.height + 30, [0, 0, 255, 255])
        : bytes(args.width + 20, args.height + 30, null));
      case 'plugin_preview': return later(args.lane, () => bytes(16, 10, [0, 200, 0, 255]));
      case 'plugin_preview_notes': return Promise.resolve([]);
    }
    return Promise.reject('not part of this page test: ' + command);
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const click = (label) => byLabel(label).click();
// Sets a field's value as typing or a choice does, with the event the control listens to.
const set = (label, value, event = 'change') => { const e = byLabel(label); e.value = value;
  e.dispatchEvent(new Event(event, { bubbles: true })); };
const wait = () => {};
const probe = () => {
  const seen = {};
  for (const c of document.querySelectorAll('canvas')) {
    const name = c.getAttribute('aria-label') || c.className;
    const px = c.getContext('2d').getImageData(0, 0, 1, 1).data;
    seen[name] = { width: c.width, height: c.height, first: Array.from(px), left: c.style.left,
      top: c.style.top };
  }
  const unnamed = [];
  for (const e of document.querySelectorAll('.framing-controls button, .framing-controls input')) {
    if (!e.getAttribute('aria-label')) unnamed.push(e.outerHTML);
  }
  seen.unnamed = unnamed;
  seen.pressed = Array.from(document.querySelectorAll('.framing-controls [aria-pressed="true"]'))
    .map((e) => e.getAttribute('aria-label'));
  note('probe ' + JSON.stringify(seen));
};
// How many previews of a lane were asked with a time.
const timed = (lane) => (document.getElementById('probe')?.textContent ?? '').split('\n')
  .filter((l) => l.startsWith('plugin_preview ') && l.includes('"lane":"' + lane + '"') &&
    !l.includes('"t":null')).length;
// How many passes were asked without a moment (`hidden`) or with one.
const passes = (hidden) => (document.getElementById('probe')?.textContent ?? '').split('\n')
  .filter((l) => l.startsWith('framing_preview ') && l.includes('"moment":null') === hidden).length;
// A step that waits until `holds()` is true (looking again after each pause of the server's),
// or notes that it gave up.
const until = (holds) => () => holds;
// Where the driver ended, on the root as the other driven pages have it: chromium runs the
// page until then.
const finished = (how) => document.documentElement.setAttribute('data-notes', JSON.stringify(how));
const STEPS = [)JS" + steps + R"JS(];
const run = (i) => {
  if (i >= STEPS.length) { finished({ done: true }); return; }
  let holds;
  try { holds = STEPS[i](); } catch (e) {
    note('step ' + i + ' failed: ' + e); finished({ failed: 'step ' + i }); return; }
  const next = (left) => {
    if (typeof holds !== 'function' || holds()) { setTimeout(() => run(i + 1), 100); return; }
    if (left === 0) { note('step ' + i + ' gave up waiting'); setTimeout(() => run(i + 1), 100); return; }
    fetch(')JS" + std::string(orvane::testkit::PageServer::kPausePath) + R"JS(')
      .finally(() => setTimeout(() => next(left - 1), 20));
  };
  next(1000);
};
const ready = () => byLabel('Drawing surface') || byLabel('No framing');
const start = () => ready() ? run(0) : setTimeout(start, 50);
setTimeout(start, 50);
</script>)JS";
  return orvane::testkit::with_head_script(page, script);
}

struct Call {
  std::string command;
  Value args;
};

// The lines the bridge noted, as (command, arguments).
std::vector<Call> noted(const std::string& dom) {
  std::vector<Call> calls;
  for (auto& [command, args] : orvane::page_probe::noted_calls(dom))
    calls.push_back({command, args});
  return calls;
}

std::vector<Call> of(const std::vector<Call>& calls, const std::string& command) {
  std::vector<Call> out;
  for (const auto& c : calls)
    if (c.command == command) out.push_back(c);
  return out;
}

std::string run_page(const std::string& file, const std::string& steps,
                     const std::string& opening_framing = "null", const std::string& stored = "''",
                     const std::string& cursor = "null",
                     const std::string& provides = kGlowProvides,
                     const std::string& window = "1280,900", const std::string& crop = "null") {
  orvane::testkit::PageServer server(
      kDist, "/" + file, page_with(file, steps, opening_framing, stored, cursor, provides, crop));
  // However late a loaded machine lets the steps run, the page runs until they ended.
  return orvane::testkit::dump_page_dom(server.url(), 9000, window, "",
                                        orvane::testkit::kStepsFinished);
}

// The root mat of a spec the page built.
const Value& mat_of(const Value& spec) {
  return spec["root"];
}

// A framing of a solid mat around the picture, as a capture's own.
const std::string kSolidMat =
    R"({"off":false,"root":{"kind":"mat","fill":{"kind":"solid","color":"#112233"},)"
    R"("margin":0.1,"aspect":null,"radius":0,"shadows":[],"effects":[],"children":[)"
    R"({"kind":"image","radius":0,"shadows":[],"effects":[]},{"kind":"drawing","effects":[]}]}})";

// A capture's pointer, shown, at the middle of its 1920 x 1080 frame.
const std::string kPointerShown =
    R"({"at":[960,540],"cursor":"c0123456789ab","shapeName":null,)"
    R"("shapeScale":null,"off":false,"texture":"captured","size":1,"opacity":1})";

// A pause of the driver: the answers of the previews come after 400 ms.
std::string pauses(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += "wait, ";
  return out;
}

// A step that waits for the editor's passes of the settled layout (each answers 400 ms after
// it is asked): nothing in flight and nothing more asked over polls that saw two frames drawn.
// The picture's size reaches the passes from a ResizeObserver, which is told only as a frame
// is drawn, while virtual time can run many steps between two frames: without a frame a probe
// would read the picture fitted with the framing's room beside passes still laid out for the
// fit before it, a state the user never sees (the observer runs before the frame is painted).
// A test that waits with it fails if the wait gave up.
const std::string kSettledPasses = R"JS(until((() => {
      const asks = () => (document.getElementById('probe')?.textContent ?? '').split('\n')
        .filter((l) => l.startsWith('framing_preview ') || l.startsWith('framing_placement ')).length;
      let last = -1, same = 0, frames = 0, seen = 0;
      return () => {
        const n = asks();
        if (n !== last || Object.values(busy).some((b) => b !== 0)) {
          last = n; same = 0; frames = 0;
          const mine = ++seen;
          const tick = () => requestAnimationFrame(() => {
            if (seen !== mine) return;
            frames += 1;
            if (frames < 2) tick();
          });
          tick();
          return false;
        }
        same += 1;
        return same >= 5 && frames >= 2;
      };
    })()), )JS";

TEST(FramingPages, TheEditorsPanelPreviewsItsFramingLaneByLaneAndSaveCarriesIt) {
  ASSERT_TRUE(fs::exists(kDist / "capture.html")) << kDist;
  const std::string dom =
      run_page("capture.html",
               // The answers held until the three changes after the first are made, so that
               // they are made while its ask runs however late a loaded machine runs the steps.
               // The probe reads the canvases once the passes of the settled layout answered.
               "() => { HOLD = true; }, () => click('Framing panel'), () => click('Solid colour'),"
               "() => click('Slate'), () => click('Dusk'), () => click('macOS window'), "
               "() => { HOLD = false; }, " +
                   pauses(50) + kSettledPasses + "probe, () => click('Save')");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  EXPECT_EQ(dom.find("gave up waiting\n"), std::string::npos) << dom.substr(0, 4000);
  const auto calls = noted(dom);
  EXPECT_TRUE(of(calls, "overlap").empty()) << dom.substr(0, 4000);

  // Each pass on its own lane: the first ask, then only the newest of those that waited.
  std::map<std::string, std::vector<Value>> lanes;
  // What was asked, in order, for a failure to show.
  std::string asked;
  for (const auto& c : calls) {
    if (c.command != "framing_preview" && c.command != "framing_placement") continue;
    const bool preview = c.command == "framing_preview";
    asked += c.command + " " + (preview ? c.args["lane"].get<std::string>() : "") + " " +
             std::to_string(c.args["width"].get<int>()) + "x" +
             std::to_string(c.args["height"].get<int>()) + " " +
             c.args[preview ? "framing" : "spec"].dump() + "\n";
    if (!preview) continue;
    const std::string lane = c.args["lane"].get<std::string>();
    EXPECT_EQ(lane, "editor:cap-1:" + c.args["pass"].get<std::string>());
    EXPECT_TRUE(c.args["moment"].is_null());
    EXPECT_GT(c.args["width"].get<int>(), 0);
    EXPECT_GT(c.args["scale"].get<double>(), 0);
    lanes[lane].push_back(c.args);
  }
  ASSERT_EQ(lanes.size(), 2u) << dom.substr(0, 4000);
  for (const auto& [lane, asks] : lanes) {
    // Three changes while the first ask ran: they replaced each other as they waited, so
    // every later ask is of the newest. The picture's box is fitted to the room the framing
    // takes once its placement answers, which a loaded machine's layout may do after that
    // ask went: the same framing is then asked again, at each size the fitting passed.
    ASSERT_GE(asks.size(), 2u) << lane << "\n" << asked;
    EXPECT_EQ(mat_of(asks[0]["framing"])["fill"]["kind"], "solid") << lane << "\n" << asked;
    const Value& last = mat_of(asks.back()["framing"]);
    EXPECT_EQ(last["fill"], Value::parse(R"({"kind":"preset","id":"dusk","values":{}})")) << lane;
    ASSERT_EQ(last["children"].size(), 1u);
    EXPECT_EQ(last["children"][0]["kind"], "frame");
    EXPECT_EQ(last["children"][0]["id"], "macos");
    for (std::size_t i = 2; i < asks.size(); ++i) {
      EXPECT_EQ(asks[i]["framing"], asks[1]["framing"]) << lane << " ask " << i << "\n" << asked;
      EXPECT_TRUE(asks[i]["width"] != asks[i - 1]["width"] ||
                  asks[i]["height"] != asks[i - 1]["height"])
          << lane << " ask " << i << " is the one before again\n" << asked;
    }
  }
  // The placement and the save carry the framing as the back pass last asked it.
  const Value shown = lanes["editor:cap-1:back"].back()["framing"];
  const auto placements = of(calls, "framing_placement");
  ASSERT_FALSE(placements.empty());
  EXPECT_EQ(placements.back().args["clip"], false);
  EXPECT_EQ(placements.back().args["spec"], shown);

  // The back pass's picture is drawn behind the capture, moved by the placement; the front
  // pass answered its size only and shows nothing.
  const auto probes = of(calls, "probe");
  ASSERT_EQ(probes.size(), 1u) << dom.substr(0, 4000);
  const Value& seen = probes[0].args;
  EXPECT_TRUE(seen["unnamed"].empty()) << seen["unnamed"].dump();
  const Value& back = seen["still-framing-back"];
  EXPECT_EQ(back["first"], Value::parse("[0,0,255,255]")) << seen.dump();
  EXPECT_EQ(back["width"].get<int>(), placements.back().args["width"].get<int>() + 20);
  EXPECT_EQ(back["left"], "-10px");
  EXPECT_EQ(back["top"], "-20px");
  EXPECT_EQ(seen["still-framing-front"]["first"], Value::parse("[0,0,0,0]")) << seen.dump();

  // Save carries the framing shown, with no pointer (the capture has none).
  const auto saves = of(calls, "capture_edit_save");
  ASSERT_EQ(saves.size(), 1u);
  const Value& framing = saves[0].args["submission"]["framing"];
  EXPECT_EQ(framing["spec"], shown);
  EXPECT_TRUE(framing["pointer"].is_null());
  EXPECT_EQ(framing["spec"]["off"], false);
}

TEST(FramingPages, NoneInTheEditorTakesTheCapturesFramingAway) {
  const std::string spec = kSolidMat;
  const std::string dom = run_page(
      "capture.html",
      "() => click('Framing panel'), probe, () => click('No framing'), () => click('Save')",
      "{\"spec\":" + spec + "}");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = noted(dom);
  // The capture's own framing shows as chosen in the panel and is previewed.
  const auto probes = of(calls, "probe");
  ASSERT_EQ(probes.size(), 1u) << dom.substr(0, 4000);
  EXPECT_EQ(probes[0].args["pressed"], Value::parse(R"(["Solid colour","No frame"])"));
  ASSERT_FALSE(of(calls, "framing_preview").empty());
  EXPECT_EQ(of(calls, "framing_preview")[0].args["framing"], Value::parse(spec));
  const auto saves = of(calls, "capture_edit_save");
  ASSERT_EQ(saves.size(), 1u) << dom.substr(0, 4000);
  const Value& framing = saves[0].args["submission"]["framing"];
  ASSERT_TRUE(framing.is_object()) << "an absent framing would keep the capture's own";
  EXPECT_EQ(framing["spec"]["off"], true);
}

TEST(FramingPages, TheSettingsCardStoresTheDefaultFramingAndPreviewsItAndThePlugins) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string dom = run_page(
      "index.html", "() => click('Solid colour'), () => click('macOS window'), " + pauses(3) +
                        "() => click('Picture Harbour'), " + pauses(10) + "probe");
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = noted(dom);
  EXPECT_TRUE(of(calls, "overlap").empty()) << dom.substr(0, 4000);

  // Each change is stored as the framing's JSON text.
  const auto sets = of(calls, "set_framing");
  ASSERT_EQ(sets.size(), 3u) << dom.substr(0, 4000);
  std::vector<Value> specs;
  for (const auto& s : sets) {
    auto spec = orvane::json::parse(s.args["spec"].get<std::string>());
    ASSERT_TRUE(spec.ok()) << s.args.dump();
    specs.push_back(*spec);
  }
  EXPECT_EQ(mat_of(specs[0])["fill"]["kind"], "solid");
  EXPECT_EQ(mat_of(specs[0])["margin"], 0.08);
  EXPECT_EQ(mat_of(specs[1])["children"][0]["id"], "macos");
  EXPECT_EQ(mat_of(specs[2])["fill"]["source"],
            Value::parse(R"({"kind":"file","path":"/pictures/Harbour.png"})"));
  EXPECT_EQ(mat_of(specs[2])["children"][0]["id"], "macos");

  // The card's preview follows on its lane; the plugin's frame and ground have theirs.
  std::map<std::string, std::vector<Value>> lanes;
  for (const auto& c : of(calls, "plugin_preview")) {
    EXPECT_TRUE(c.args["t"].is_null());
    lanes[c.args["lane"].get<std::string>()].push_back(c.args["framing"]);
  }
  ASSERT_EQ(lanes.size(), 3u) << dom.substr(0, 4000);
  ASSERT_FALSE(lanes["settings-framing"].empty());
  EXPECT_EQ(lanes["settings-framing"].back(), specs[2]);
  EXPECT_LE(lanes["settings-framing"].size(), 3u);
  ASSERT_EQ(lanes["plugin-card:glow/halo"].size(), 1u);
  EXPECT_EQ(mat_of(lanes["plugin-card:glow/halo"][0])["children"][0]["id"], "glow/halo");
  ASSERT_EQ(lanes["plugin-card:glow/sky"].size(), 1u);
  EXPECT_EQ(mat_of(lanes["plugin-card:glow/sky"][0])["fill"],
            Value::parse(R"({"kind":"preset","id":"glow/sky","values":{}})"));

  // The plugin's items can be chosen in the builder too, and every control has a name.
  EXPECT_NE(dom.find(R"(aria-label="Glow: Halo")"), std::string::npos);
  EXPECT_NE(dom.find(R"(aria-label="Glow: sky")"), std::string::npos);
  const auto probes = of(calls, "probe");
  ASSERT_EQ(probes.size(), 1u);
  const Value& seen = probes[0].args;
  EXPECT_TRUE(seen["unnamed"].empty()) << seen["unnamed"].dump();
  for (const char* name : {"Framing preview", "Frame Halo of Glow", "Ground sky of Glow"}) {
    EXPECT_EQ(seen[name]["width"], 16) << name << " " << seen.dump();
    EXPECT_EQ(seen[name]["first"], Value::parse("[0,200,0,255]")) << name;
  }
}

TEST(FramingPages, TheSettingsCardShowsTheStoredFramingAndNoneStoresTheEmptyText) {
  const std::string stored =
      R"('{"off":false,"root":{"kind":"mat","fill":{"kind":"preset","id":"mint","values":{}},)"
      R"("margin":0.05,"aspect":null,"radius":0,"shadows":[],"effects":[],"children":[{"kind":)"
      R"("frame","id":"browser","values":{},"effects":[],"children":[{"kind":"image","radius":0,)"
      R"("shadows":[],"effects":[]},{"kind":"drawing","effects":[]}]}]}}')";
  const std::string dom =
      run_page("index.html", "probe, () => click('No framing')", "null", stored);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  EXPECT_NE(dom.find(R"(aria-label="Mint" aria-pressed="false")"), std::string::npos)
      << "after None nothing is chosen";
  const auto calls = noted(dom);
  const auto previews = of(calls, "plugin_preview");
  bool stored_previewed = false;
  for (const auto& p : previews) {
    if (p.args["lane"] == "settings-framing") {
      stored_previewed = stored_previewed || p.args["framing"]["root"]["fill"]["id"] == "mint";
    }
  }
  EXPECT_TRUE(stored_previewed) << dom.substr(0, 4000);
  const auto sets = of(calls, "set_framing");
  ASSERT_EQ(sets.size(), 1u) << dom.substr(0, 4000);
  EXPECT_EQ(sets[0].args["spec"], "");
  EXPECT_NE(dom.find("New captures are kept as they are."), std::string::npos);
}

TEST(FramingPages, TheEditorsPassesAreAskedWithTheCapturesPointerWhereTheSaveHasIt) {
  const std::string spec = kSolidMat;
  const std::string dom =
      run_page("capture.html",
               // Each change once both passes were asked as the page stood, however late a
               // loaded machine answers them.
               "until(() => passes(false) >= 2), () => click('Show pointer'), "
               "until(() => passes(true) >= 2), () => click('Save')",
               "{\"spec\":" + spec + "}", "''",
               kPointerShown);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = noted(dom);
  EXPECT_TRUE(of(calls, "overlap").empty()) << dom.substr(0, 4000);
  const auto previews = of(calls, "framing_preview");
  ASSERT_FALSE(previews.empty()) << dom.substr(0, 4000);
  // While the pointer shows, every pass carries it, placed by the placement (the picture at
  // 10, 20) at the middle of the picture as the page sized it, inside it, with no history; once
  // hidden, the passes carry no moment, as the save carries no pointer.
  bool shown = true;
  int with_pointer = 0, without = 0;
  for (const auto& c : previews) {
    const Value& moment = c.args["moment"];
    if (moment.is_null()) {
      shown = false;
      ++without;
      continue;
    }
    EXPECT_TRUE(shown) << "a pointer after it was hidden: " << c.args.dump();
    ++with_pointer;
    ASSERT_TRUE(moment["pointer"].is_object()) << moment.dump();
    EXPECT_FALSE(moment.contains("t")) << "a still has no time";
    const Value& p = moment["pointer"];
    EXPECT_NEAR(p["x"].get<double>(), 10 + c.args["width"].get<double>() / 2, 1) << p.dump();
    EXPECT_NEAR(p["y"].get<double>(), 20 + c.args["height"].get<double>() / 2, 1) << p.dump();
    EXPECT_EQ(p["inside"], true);
    for (const char* list : {"path", "presses", "scroll"}) EXPECT_EQ(p[list], Value::array());
  }
  EXPECT_GE(with_pointer, 2) << dom.substr(0, 4000);  // both passes
  EXPECT_GE(without, 2) << dom.substr(0, 4000);
  const auto saves = of(calls, "capture_edit_save");
  ASSERT_EQ(saves.size(), 1u) << dom.substr(0, 4000);
  EXPECT_TRUE(saves[0].args["submission"]["framing"]["pointer"].is_null());
}

// A pointer hidden while the placement of a new framing is still being asked (the passes
// with the pointer wait for it) leaves passes of that framing without the pointer, asked at
// once and never waiting for a placement they no longer need.
TEST(FramingPages, ThePointerHiddenWhileItsPlacementIsAskedLeavesPassesOfTheNewFraming) {
  const std::string spec = kSolidMat;
  const std::string dom =
      run_page("capture.html",
               "until(() => passes(false) >= 2), () => click('Framing panel'), "
               "() => { PLACE_DELAY = 5000; click('Slate'); }, () => click('Show pointer'), "
               "until(() => passes(true) >= 2), () => click('Save')",
               "{\"spec\":" + spec + "}", "''",
               kPointerShown);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  // The passes asked before the slow placement answered.
  std::string asked;
  std::map<std::string, Value> hidden;
  for (const auto& c : noted(dom)) {
    if (c.command == "placed") break;
    if (c.command != "framing_preview") continue;
    asked += c.args.dump() + "\n";
    if (c.args["moment"].is_null()) hidden[c.args["pass"].get<std::string>()] = c.args["framing"];
  }
  ASSERT_EQ(hidden.size(), 2u) << asked;
  for (const auto& [pass, framing] : hidden) {
    EXPECT_EQ(mat_of(framing)["fill"], Value::parse(R"({"kind":"preset","id":"slate","values":{}})"))
        << pass;
  }
}

// A small framed crop of a large frame is what fills the editor's stage, the framing around
// it, and a mark drawn over the crop lands where it is drawn in the picture's own units.
TEST(FramingPages, TheEditorFitsAFramedCropToTheStageAndMarksLandWhereDrawn) {
  const std::string spec = kSolidMat;
  // 120 x 80 of the 1920 x 1080 frame, at (960, 540).
  const std::string crop = R"({"x":0.5,"y":0.5,"width":0.0625,"height":0.07407407407407407})";
  // The crop's box on the page, from where the picture is and the crop's share of it; the
  // stage's box inside its padding; what is hit at the crop's points; then an arrow drawn
  // across the crop by the events a mouse gives, at the element found there. The probe waits
  // for the passes of the settled layout.
  const std::string steps = pauses(6) + kSettledPasses + R"JS(() => {
      const stage = document.querySelector('.still-frame');
      const s = stage.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(stage).paddingLeft);
      const p = document.querySelector('.still-picture').getBoundingClientRect();
      const c = { x: p.left + 0.5 * p.width, y: p.top + 0.5 * p.height,
        w: 0.0625 * p.width, h: 0.07407407407407407 * p.height };
      const back = document.querySelector('.still-framing-back').getBoundingClientRect();
      note('fit ' + JSON.stringify({ stageW: s.width - 2 * pad, stageH: s.height - 2 * pad,
        cropW: c.w, cropH: c.h, centre: [c.x + c.w / 2 - (s.left + s.width / 2), c.y + c.h / 2 - (s.top + s.height / 2)],
        back: [back.left - c.x, back.top - c.y, back.right - (c.x + c.w), back.bottom - (c.y + c.h)],
        backSize: [back.width, back.height],
        inStage: [back.left >= s.left, back.top >= s.top, back.right <= s.right, back.bottom <= s.bottom] }));
      click('Arrow');
      window.__crop = c;
      window.__at = (fx, fy) => [c.x + fx * c.w, c.y + fy * c.h];
    }, () => {
      const [x0, y0] = __at(0.25, 0.5), [x1, y1] = __at(0.75, 0.5);
      const target = document.elementFromPoint(x0, y0);
      note('hit ' + JSON.stringify({ label: target && target.getAttribute('aria-label') }));
      const ev = (x, y) => ({ clientX: x, clientY: y, pointerId: 1, button: 0, isPrimary: true, bubbles: true });
      target.dispatchEvent(new PointerEvent('pointerdown', ev(x0, y0)));
      target.dispatchEvent(new PointerEvent('pointermove', ev((x0 + x1) / 2, y0)));
      target.dispatchEvent(new PointerEvent('pointermove', ev(x1, y1)));
      target.dispatchEvent(new PointerEvent('pointerup', ev(x1, y1)));
    }, () => {
      const ink = document.querySelector('.still-ink');
      const r = ink.getBoundingClientRect();
      const middle = ink.getContext('2d').getImageData(Math.floor(ink.width / 2), Math.floor(ink.height / 2), 1, 1).data;
      const corner = ink.getContext('2d').getImageData(1, 1, 1, 1).data;
      note('ink ' + JSON.stringify({ box: [r.left - __crop.x, r.top - __crop.y, r.width - __crop.w, r.height - __crop.h],
        middle: middle[3], corner: corner[3] }));
    }, () => click('Save'))JS";
  const std::string dom = run_page("capture.html", steps, "{\"spec\":" + spec + "}", "''", "null",
                                   kGlowProvides, "1280,900", crop);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  EXPECT_EQ(dom.find("gave up waiting\n"), std::string::npos) << dom.substr(0, 4000);
  const auto calls = noted(dom);
  const auto fit = of(calls, "fit");
  ASSERT_EQ(fit.size(), 1u) << dom.substr(0, 4000);
  const Value& f = fit[0].args;
  const double stage_w = f["stageW"].get<double>(), stage_h = f["stageH"].get<double>();
  const double crop_w = f["cropW"].get<double>(), crop_h = f["cropH"].get<double>();
  // Fitted: the crop with its framing fills the stage on one side and lies within it on the
  // other, the crop in its proportions (3:2) and near the middle (the framing's room is
  // uneven: 10 and 10 across, 20 and 10 down).
  EXPECT_TRUE(crop_w >= 0.8 * stage_w || crop_h >= 0.8 * stage_h) << f.dump();
  const double back_w = f["backSize"][0].get<double>(), back_h = f["backSize"][1].get<double>();
  EXPECT_TRUE(std::abs(back_w - stage_w) < 2 || std::abs(back_h - stage_h) < 2) << f.dump();
  EXPECT_LE(back_w, stage_w + 1) << f.dump();
  EXPECT_LE(back_h, stage_h + 1) << f.dump();
  EXPECT_NEAR(crop_w / crop_h, 1.5, 0.01) << f.dump();
  EXPECT_NEAR(f["centre"][0].get<double>(), 0, 1) << f.dump();
  EXPECT_NEAR(f["centre"][1].get<double>(), 5, 1) << f.dump();
  // The framing's back pass lies around the crop (the stand-in places the picture at 10, 20
  // in a box 20 and 30 larger, in device pixels) and inside the stage.
  EXPECT_NEAR(f["back"][0].get<double>(), -10, 1) << f.dump();
  EXPECT_NEAR(f["back"][1].get<double>(), -20, 1) << f.dump();
  EXPECT_NEAR(f["back"][2].get<double>(), 10, 1) << f.dump();
  EXPECT_NEAR(f["back"][3].get<double>(), 10, 1) << f.dump();
  EXPECT_EQ(f["inStage"], Value::parse("[true,true,true,true]")) << f.dump();
  const auto hit = of(calls, "hit");
  ASSERT_EQ(hit.size(), 1u) << dom.substr(0, 4000);
  EXPECT_EQ(hit[0].args["label"], "Drawing surface");
  // The marks are painted over the crop only, the arrow through its middle.
  const auto ink = of(calls, "ink");
  ASSERT_EQ(ink.size(), 1u) << dom.substr(0, 4000);
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NEAR(ink[0].args["box"][i].get<double>(), 0, 1) << ink[0].args.dump();
  EXPECT_GT(ink[0].args["middle"].get<int>(), 128) << ink[0].args.dump();
  EXPECT_EQ(ink[0].args["corner"].get<int>(), 0) << ink[0].args.dump();
  // The surface spans 1000 x 562.5 units over the whole frame: the crop is 500..562.5 across
  // and 281.25..322.92 down, so a quarter and three quarters across its middle are these.
  const auto saves = of(calls, "capture_edit_save");
  ASSERT_EQ(saves.size(), 1u) << dom.substr(0, 4000);
  const Value& s = saves[0].args["submission"];
  EXPECT_NEAR(s["crop"]["width"].get<double>(), 0.0625, 1e-6);
  const Value& notes = s["annotations"];
  ASSERT_EQ(notes.size(), 1u) << notes.dump();
  EXPECT_EQ(notes[0]["type"], "arrow");
  const double mid = 281.25 + 562.5 * 0.07407407407407407 / 2;
  EXPECT_NEAR(notes[0]["from"][0].get<double>(), 515.625, 0.3) << notes.dump();
  EXPECT_NEAR(notes[0]["from"][1].get<double>(), mid, 0.3) << notes.dump();
  EXPECT_NEAR(notes[0]["to"][0].get<double>(), 546.875, 0.3) << notes.dump();
  EXPECT_NEAR(notes[0]["to"][1].get<double>(), mid, 0.3) << notes.dump();
}

TEST(FramingPages, AnAnimatedPluginsPreviewsAreAskedAgainWithAdvancingTimesWhileShown) {
  const std::string provides =
      "{ frames: [{ id: 'halo', label: 'Halo', file: 'halo.js', animated: true, loop: 2 }],"
      "  grounds: [{ id: 'sky', file: 'sky.js' }] }";
  const std::string dom =
      run_page("index.html",
               "() => click('Solid colour'), () => click('Glow: Halo'), "
               // Both previews have asked three times with a time,
               "until(() => timed('plugin-card:glow/halo') >= 3 && timed('settings-framing') >= 3), "
               // then the card is hidden while the Settings framing is asked twice more.
               "() => { byLabel('Frame Halo of Glow').closest('li').style.display = 'none';"
               " note('hidden {}'); window.__framingAsks = timed('settings-framing'); }, "
               "until(() => timed('settings-framing') >= window.__framingAsks + 3), probe",
               "null", "''", "null", provides, "1280,12000");  // every card in view
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = noted(dom);
  EXPECT_TRUE(of(calls, "overlap").empty())
      << "one ask in flight per lane: " << dom.substr(0, 4000);

  std::map<std::string, std::vector<Value>> times, after_hiding;
  bool hidden = false;
  for (const auto& c : calls) {
    if (c.command == "hidden") hidden = true;
    if (c.command != "plugin_preview") continue;
    const std::string lane = c.args["lane"].get<std::string>();
    times[lane].push_back(c.args["t"]);
    if (hidden) after_hiding[lane].push_back(c.args["t"]);
  }
  ASSERT_TRUE(hidden) << dom.substr(0, 4000);
  // The animated frame's card asks again and again with a time that advances; the still
  // ground's card asks once, without a time.
  const auto& halo = times["plugin-card:glow/halo"];
  ASSERT_GE(halo.size(), 3u) << dom.substr(0, 4000);
  for (std::size_t i = 0; i < halo.size(); ++i) {
    ASSERT_TRUE(halo[i].is_number()) << halo[i].dump();
    if (i > 0) {
      EXPECT_GT(halo[i].get<double>(), halo[i - 1].get<double>());
    }
  }
  ASSERT_EQ(times["plugin-card:glow/sky"].size(), 1u);
  EXPECT_TRUE(times["plugin-card:glow/sky"][0].is_null());
  // Hidden, the card stops asking (one ask may already have been on its way).
  EXPECT_LE(after_hiding["plugin-card:glow/halo"].size(), 1u) << dom.substr(0, 4000);
  // The Settings framing that shows the animated frame animates too, and goes on while shown.
  const auto& card = times["settings-framing"];
  std::vector<double> timed;
  for (const Value& t : card)
    if (t.is_number()) timed.push_back(t.get<double>());
  ASSERT_GE(timed.size(), 3u) << dom.substr(0, 4000);
  for (std::size_t i = 1; i < timed.size(); ++i) EXPECT_GT(timed[i], timed[i - 1]);
  EXPECT_GE(after_hiding["settings-framing"].size(), 2u);
}

// The framing controls past the ground and the frame: the frame's own values, an outer
// border, how a picture ground shows, the aspect, the picture's inner shadow and a plugin
// effect with its parameter all go into the stored framing, and a stored framing of that
// shape reads back into the same controls.
TEST(FramingPages, TheSettingsCardSetsFrameValuesAnOuterBorderThePictureAndEffects) {
  const std::string provides =
      "{ frames: [{ id: 'halo', label: 'Halo', file: 'halo.js' }],"
      "  surfaces: [{ id: 'tint', label: 'Tint', file: 'tint.js', backend: 'webgpu',"
      "    params: [{ key: 'strength', label: 'Strength', kind: 'fraction', value: 0.5 }] }] }";
  const std::string dom = run_page(
      "index.html",
      "() => click('Picture Harbour'), () => click('macOS window'), " + pauses(2) +
          "() => set('Window title', 'Quarterly report'), () => set('Tone', 'light'), "
          "() => click('Outer border'), " +
          pauses(2) +
          "() => set('Outer border colour code', '#ff0000'), () => set('Fit', 'tile'), "
          "() => set('Blur', '6', 'input'), () => set('Dim', '0.25', 'input'), "
          "() => set('Aspect', '1'), () => click('Picture inner shadow'), "
          "() => click('Effect Tint (Glow)'), " +
          pauses(2) + "() => set('Strength', '0.8', 'input'), " + pauses(10) + "probe",
      "null", "''", "null", provides);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto calls = noted(dom);
  const auto sets = of(calls, "set_framing");
  ASSERT_FALSE(sets.empty()) << dom.substr(0, 4000);
  auto read = orvane::json::parse(sets.back().args["spec"].get<std::string>());
  ASSERT_TRUE(read.ok());
  const Value& root = (*read)["root"];
  // A bare mat holds the red border frame, which holds the ground's mat.
  EXPECT_EQ(root["fill"], Value::parse(R"({"kind":"none"})"));
  EXPECT_EQ(root["margin"], 0);
  const Value& border = root["children"][0];
  EXPECT_EQ(border["id"], "border");
  EXPECT_EQ(border["values"], Value::parse(R"({"width":8,"color":"#ff0000"})"));
  const Value& mat = border["children"][0];
  EXPECT_EQ(mat["kind"], "mat");
  EXPECT_EQ(mat["fill"], Value::parse(R"({"kind":"image","source":{"kind":"file",
      "path":"/pictures/Harbour.png"},"fit":"tile","blur":6,"dim":0.25,"tint":"#000000"})"));
  EXPECT_NEAR(mat["aspect"].get<double>(), 16.0 / 9.0, 1e-9);
  const Value& frame = mat["children"][0];
  EXPECT_EQ(frame["id"], "macos");
  EXPECT_EQ(frame["values"], Value::parse(R"({"title":"Quarterly report","tone":"light"})"));
  const Value& image = frame["children"][0];
  ASSERT_EQ(image["shadows"].size(), 1u) << image.dump();
  EXPECT_EQ(image["shadows"][0]["kind"], "inset");
  EXPECT_EQ(image["effects"], Value::parse(R"([{"id":"glow/tint","values":{"strength":0.8}}])"));
  const auto probes = of(calls, "probe");
  ASSERT_EQ(probes.size(), 1u);
  EXPECT_TRUE(probes[0].args["unnamed"].empty()) << probes[0].args["unnamed"].dump();

  // Stored, the same framing shows in the same controls.
  // (The framing record holds no quote mark, so it can stand in a quoted script text as it is.)
  const std::string stored = orvane::json::write(*read);
  const std::string again = run_page(
      "index.html",
      "() => note('shown ' + JSON.stringify([byLabel('Window title').value, byLabel('Tone').value,"
      " byLabel('Outer border').checked, byLabel('Outer border colour code').value,"
      " byLabel('Fit').value, byLabel('Aspect').value, byLabel('Picture inner shadow').checked,"
      " byLabel('Effect Tint (Glow)').checked, byLabel('Strength').value]))",
      "null", "'" + stored + "'", "null", provides);
  const auto shown = of(noted(again), "shown");
  ASSERT_EQ(shown.size(), 1u) << again.substr(0, 4000);
  EXPECT_EQ(shown[0].args,
            Value::parse(R"(["Quarterly report","light",true,"#ff0000","tile","1",true,true,"0.8"])"));
}

}  // namespace
}  // namespace framing_pages
