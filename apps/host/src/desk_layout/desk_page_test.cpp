// The Settings page's roam desk in headless chromium, served from the built front end with a
// stand-in for the program's bridge: the desk is shown as the view answers it, every
// control has a name, and the controls send the desk commands with their arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANE_FRONTEND_DIST;

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// Laptop hangs right of this computer and is connected; Tower is paired, needs its OK and
// is not on the desk; nothing answers at Den's address. display:1 is lent to Laptop; display:2 is free. Once the desk shows,
// the script places Tower on the bottom of Laptop, forgets Laptop, connects to Tower, lends
// display:2, takes display:1 back, which is refused: its text shows, and pairs with another
// computer by the address and code typed (both sent as typed). It then marks the document
// with the calls made and with every control that has no name.
std::string page_with_desk() {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
const view = {supported: true, crossing: true,
  home: {screens: [{id: 'display:1', x: 0, y: 0, width: 1920, height: 1080},
                   {id: 'display:2', x: 1920, y: 0, width: 1280, height: 1024}],
         frame: {x: 0, y: 0, width: 3200, height: 1080},
         free: {left: [], right: [], top: [], bottom: []}},
  machines: [
    {hostId: 'h-l', hostName: 'Laptop', address: '10.0.0.2:36400', connected: true, eligible: true,
     known: true, size: {width: 1440, height: 900}, mount: {to: '@home', side: 'right', at: 0.25},
     screens: [{id: 'display:9', x: 3200, y: 270, width: 1440, height: 900}],
     frame: {x: 3200, y: 270, width: 1440, height: 900},
     free: {left: [], right: [], top: [], bottom: []}, seam: 810, note: null, needsOk: false,
     modifierStyle: 'role', remaps: true},
    {hostId: 'h-t', hostName: 'Tower', address: '10.0.0.3:36400', connected: false, eligible: false,
     known: false, size: {width: 1440, height: 900}, mount: null, screens: [], frame: null,
     free: null, seam: 0, note: 'needs its OK to connect', needsOk: true,
     modifierStyle: 'position', remaps: false},
    {hostId: 'h-d', hostName: 'Den (1a2b3c)', address: '10.0.0.5:36400', connected: false,
     eligible: false, known: false, size: {width: 1440, height: 900}, mount: null, screens: [],
     frame: null, free: null, seam: 0, note: `can't reach it (nothing answers at 10.0.0.5:36400)`,
     unreachable: 'nothing answers at 10.0.0.5:36400', needsOk: false, modifierStyle: 'role',
     remaps: false}],
  away: {hostId: 'h-l', hostName: 'Laptop', sourceId: 'display:9', settled: true, pinned: false},
  loans: [{screen: 'display:1', to: 'h-l', open: true, refused: null, touches: true,
           display: null}]};
const calls = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    if (command === 'get_roam_desk') return Promise.resolve(view);
    if (command.startsWith('list_')) return Promise.resolve([]);
    if (['mount_roam_peer', 'forget_roam_peer', 'connect_roam_peer', 'lend_roam_screen',
         'unlend_roam_screen', 'pair_roam_peer'].includes(command)) {
      calls.push(command + ' ' + JSON.stringify(args));
      if (command === 'unlend_roam_screen') return Promise.reject('the store is <b>locked</b>');
      if (command === 'pair_roam_peer') {
        return Promise.resolve({hostId: 'h-d', hostName: 'Desktop', address: '10.0.0.4:36400'});
      }
      return Promise.resolve(command === 'connect_roam_peer' ? true : null);
    }
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
window.addEventListener('error', (e) => document.documentElement.setAttribute('data-error', e.message));
const group = () => document.querySelector('section[aria-label="Roam desk"]');
const named = (name) => group().querySelector('[aria-label="' + name + '"]');
const when = (ready, then) => ready() ? then() : setTimeout(() => when(ready, then), 20);
addEventListener('load', () => when(() => group() && named('Place Tower'), () => {
  const side = named('Side for Tower');
  side.value = 'bottom';
  side.dispatchEvent(new Event('change', {bubbles: true}));
  const on = named('Machine Tower hangs on');
  on.value = 'h-l';
  on.dispatchEvent(new Event('change', {bubbles: true}));
  for (const [field, value] of [['Address of the other computer', ' 10.0.0.4 '],
                                ['Pairing code of the other computer', 'ab12CD34']]) {
    named(field).value = value;
    named(field).dispatchEvent(new Event('input', {bubbles: true}));
  }
  setTimeout(() => {
    named('Place Tower').click();
    named('Forget Laptop').click();
    named('Connect to Tower').click();
    named('Lend Display 2 (1280×1024)').click();
    named('Take Display 1 (1920×1080) back').click();
    named('Pair with the other computer').click();
    when(() => calls.length === 6 && group().querySelector('[role="alert"]') &&
               group().textContent.includes('Paired with Desktop.'), () => {
      const unnamed = [...group().querySelectorAll('button, input, select')]
        .filter((c) => !c.getAttribute('aria-label')).map((c) => c.outerHTML);
      document.documentElement.setAttribute('data-calls', calls.join(' | '));
      document.documentElement.setAttribute('data-unnamed', String(unnamed.length));
    });
  }, 50);
}));
</script>)";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

std::string attribute(const std::string& dom, const std::string& name) {
  const std::string key = name + "=\"";
  const auto at = dom.find(key);
  if (at == std::string::npos) return "(none)";
  const auto from = at + key.size();
  return dom.substr(from, dom.find('"', from) - from);
}

TEST(DeskPage, ShowsTheDeskNamesEveryControlAndSendsTheDeskCommands) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_desk());
  const std::string dom = orvane::testkit::dump_page_dom(server.url());
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  EXPECT_EQ(attribute(dom, "data-error"), "(none)");
  EXPECT_EQ(attribute(dom, "data-unnamed"), "0");
  EXPECT_EQ(attribute(dom, "data-calls"),
            "mount_roam_peer {&quot;hostId&quot;:&quot;h-t&quot;,&quot;to&quot;:&quot;h-l&quot;,"
            "&quot;side&quot;:&quot;bottom&quot;,&quot;at&quot;:0} | "
            "forget_roam_peer {&quot;hostId&quot;:&quot;h-l&quot;} | "
            "connect_roam_peer {&quot;hostId&quot;:&quot;h-t&quot;} | "
            "lend_roam_screen "
            "{&quot;screen&quot;:&quot;display:2&quot;,&quot;to&quot;:&quot;h-l&quot;} | "
            "unlend_roam_screen {&quot;screen&quot;:&quot;display:1&quot;} | "
            "pair_roam_peer "
            "{&quot;address&quot;:&quot; 10.0.0.4 &quot;,&quot;code&quot;:&quot;ab12CD34&quot;}");
  const auto at = dom.find("aria-label=\"Roam desk\"", dom.find("<body"));
  ASSERT_NE(at, std::string::npos);
  const std::string group = dom.substr(at, dom.find("</section>", at) - at);
  for (const char* shown :
       {"The pointer is on Laptop (Display 1 (1440×900))", "Hangs on the right of this computer",
        "Not connected: needs its OK to connect", "Lent to Laptop, open", "aria-label=\"The desk\"",
        "Can't reach Den (1a2b3c): nothing answers at 10.0.0.5:36400",
        "the store is &lt;b&gt;locked&lt;/b&gt;", "Paired with Desktop."}) {
    EXPECT_NE(group.find(shown), std::string::npos) << shown << "\n" << group;
  }
}

}  // namespace

namespace {

// The built page with a bridge whose desk has no other computer (at first), that keeps the
// listeners the page registers so the steps can send it the program's events, and notes
// every call; the steps run once the desk is shown.
std::string page_with_quiet_desk(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const screens = [{id: 'display:1', x: 0, y: 0, width: 1920, height: 1080}];
const state = { view: { supported: true, crossing: false,
  home: { screens, frame: { x: 0, y: 0, width: 1920, height: 1080 },
          free: { left: [], right: [], top: [], bottom: [] } },
  machines: [], away: null, loans: [] } };
const listeners = {};
const emit = (event) => (listeners[event] || []).forEach((cb) => cb(null, event));
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args || {}]);
    record();
    if (command === 'get_roam_desk') return Promise.resolve(JSON.parse(JSON.stringify(state.view)));
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(event, callback) {
    (listeners[event] = listeners[event] || []).push(callback);
    return () => { listeners[event] = listeners[event].filter((cb) => cb !== callback); };
  } };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
const group = () => document.querySelector('section[aria-label="Roam desk"]');
const reads = () => calls('get_roam_desk').length;
let since = 0;
const waited = (ms) => { const from = Date.now(); return () => Date.now() - from >= ms; };
)" + orvane::testkit::page_step_driver(steps, "group() && group().querySelector('[aria-label=\"The desk\"]')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// A desk with nobody else on it changes only when the program says so: once the reads after
// start-up are over, nothing is asked while nothing happens; an event (and a change made on
// the page) is followed by a read that shows what changed; a paired computer on the desk is
// read again and again, since its link changes with no event.
TEST(DeskPage, IsReadOnTheProgramsEventsAndKeptReadOnlyWhileAnotherComputerIsOnIt) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => waited(8000),
    () => { since = reads(); },
    () => waited(15000),
    () => { note('idle reads', reads() - since);
            state.view.crossing = true;
            state.view.home.screens = [...screens,
              { id: 'display:2', x: 1920, y: 0, width: 1280, height: 1024 }];
            since = reads();
            emit('roam:changed'); },
    () => () => group().querySelector('[aria-label="Pointer crossing"]').checked,
    () => { note('after the event', reads() - since);
            note('screens shown', group().querySelectorAll('svg rect').length); },
    () => waited(10000),
    () => { since = reads();
            state.view.machines = [{ hostId: 'h-l', hostName: 'Laptop', address: '10.0.0.2:36400',
              connected: false, eligible: false, known: true, size: { width: 1440, height: 900 },
              mount: null, screens: [], frame: null, free: null, seam: 0, note: null,
              needsOk: false, modifierStyle: 'role', remaps: false }];
            emit('sources:available-changed'); },
    () => () => group().textContent.includes('Laptop'),
    () => { since = reads(); },
    () => waited(15000),
    () => { note('reads with a computer on the desk', reads() - since);
            state.view.machines[0].connected = true;
            state.view.machines[0].eligible = true; },
    () => () => group().textContent.includes('Connected'),
    () => note('link shown', true),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_quiet_desk(steps), 90000, "1200,800");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["idle reads"], 0);
  EXPECT_GE(r.notes["after the event"].get<int>(), 1);
  EXPECT_EQ(r.notes["screens shown"], 2);
  // Every 1.5 s for 15 s.
  EXPECT_GE(r.notes["reads with a computer on the desk"].get<int>(), 8);
  EXPECT_EQ(r.notes["link shown"], true);
}

// The row of a paired computer says what comes next at each step of pairing it: connecting
// (pressing Connect where it needs its OK), being let in and let roam there, placing it and
// switching pointer crossing on, until the pointer goes there. Each step is waited for by
// its own text.
TEST(DeskPage, APairedComputersRowSaysWhatComesNextAtEachStep) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  struct Step {
    const char* name;
    const char* facts;  // the machine's members that differ from a fresh pairing's
    bool crossing;
    const char* shown;
  };
  const std::vector<Step> table = {
      {"needs its OK", "needsOk: true", false,
       "Next: press Connect, then on Tower choose \"Always allow\" to let this computer in."},
      {"paired", "", false,
       "Next: this computer connects to Tower; on Tower, choose \"Always allow\" to let it in."},
      // Out of reach, reaching it is what remains, whatever its operator chose before.
      {"unreachable", "unreachable: 'nothing answers at 10.0.0.3:36400'", false,
       "Next: turn Tower on and start Orvane there, on a network this computer reaches (it looks "
       "for it at 10.0.0.3:36400); this computer connects to it by itself."},
      {"connected", "connected: true", false,
       "Next: on Tower, switch Roam on under Remote access and choose \"Always allow\" when it "
       "asks to let this computer roam; if it does not ask, press Ask to be let in."},
      {"let in", "connected: true, eligible: true", false,
       "Next: place Tower on a side of this computer."},
      {"placed", "connected: true, eligible: true, mount: { to: '@home', side: 'right', at: 0.5 }",
       false, "Next: switch Pointer crossing on."},
      {"crossing", "connected: true, eligible: true, mount: { to: '@home', side: 'right', at: 0.5 }",
       true, "Ready: the pointer goes onto Tower past the right edge of this computer."},
  };
  std::string steps = R"(
    () => note('hint', [...group().querySelectorAll('form[aria-label="Pair a computer"] p')]
                         .map((p) => p.textContent)[0]),)";
  for (const Step& t : table) {
    steps += std::string(R"(
    () => { const from = next();
            state.view.crossing = )") + (t.crossing ? "true" : "false") + R"(;
            state.view.machines = [{ ...fresh, )" + t.facts + R"( }];
            emit('roam:changed');
            return () => next() !== null && next() !== from; },
    () => note(')" + t.name + R"(', next()),)";
  }
  const std::string page = page_with_quiet_desk(R"(
    () => { window.fresh = { hostId: 'h-t', hostName: 'Tower', address: '10.0.0.3:36400',
              connected: false, eligible: false, known: true, size: { width: 1440, height: 900 },
              mount: null, screens: [], frame: null, free: null, seam: 0, note: null,
              needsOk: false, modifierStyle: 'role', remaps: false };
            window.next = () => group().querySelector('li[aria-label="Tower"] p.next-step')
                                  ?.textContent ?? null; },)" +
                                                  steps);
  const orvane::testkit::PageRun r =
      orvane::testkit::run_driven_page(kDist, "/index.html", page, 4000, "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.what_happened();
  ASSERT_EQ(r.notes["done"], true) << r.what_happened();
  EXPECT_EQ(r.notes["hint"],
            "Type the other computer's address and the pairing code that its Settings page shows "
            "under \"Pair a device\".");
  for (const Step& t : table) EXPECT_EQ(r.notes[t.name], t.shown) << t.name;
}

}  // namespace
