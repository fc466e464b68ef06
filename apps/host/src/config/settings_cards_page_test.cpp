// Cards of the Settings page in headless chromium, the program stood in for at the bridge:
// the Shortcuts card (the capture chord shown as stored, the next chord pressed sent, a
// chord without Ctrl, Alt or Super refused on the page, the program's refusal shown), the
// theme, the Developer card, the pairing card's word on the web client and the Plugins card
// with the plugins of paired computers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace settings_cards {
namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kDist = ORVANE_FRONTEND_DIST;

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// The built page with a bridge that keeps the chord as the program does, refuses
// "CmdOrCtrl+Alt+H" as taken, and sends "shortcuts:changed" on a change.
std::string page_with_shortcuts(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const state = { chord: 'CmdOrCtrl+Shift+Space', listeners: {} };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'get_shortcuts') return Promise.resolve(state.chord);
    if (command === 'positional_key_labels') return Promise.resolve({ D: 'D key' });
    if (command === 'set_shortcuts') {
      if (args.keychord === 'CmdOrCtrl+Alt+H') return Promise.reject('Ctrl+Alt+H is taken by another program');
      state.chord = args.keychord;
      (state.listeners['shortcuts:changed'] || []).forEach((f) => f({ payload: args.keychord }));
      return Promise.resolve(null);
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (state.listeners[name] = state.listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const card = () => byLabel('Shortcuts');
const shown = () => byLabel('Capture shortcut').textContent;
const failure = () => { const f = card().querySelector('.failure'); return f ? f.textContent : null; };
const press = (key, code, mods) => window.dispatchEvent(new KeyboardEvent('keydown',
  Object.assign({ key, code, bubbles: true, cancelable: true }, mods)));
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(steps, "byLabel('Capture shortcut') && shown() !== ''") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

TEST(SettingsPageShortcuts, ShowTheChordSendTheNextOneAndShowRefusals) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => { note('first', shown()); note('keys', [...byLabel('Leader keys').querySelectorAll('tr')]
              .slice(0, 2).map((r) => r.textContent));
            byLabel('Change capture shortcut').click(); },
    () => () => byLabel('Change capture shortcut').getAttribute('aria-pressed') === 'true',
    // A modifier alone is no chord yet; the key with Ctrl and Alt is.
    () => { press('Control', 'ControlLeft', { ctrlKey: true }); press('k', 'KeyK', { ctrlKey: true, altKey: true }); },
    () => () => shown() === 'Ctrl+Alt+K',
    () => { note('sent', calls('set_shortcuts')); __calls = [];
            byLabel('Change capture shortcut').click(); },
    () => () => byLabel('Change capture shortcut').getAttribute('aria-pressed') === 'true',
    () => press('k', 'KeyK', { shiftKey: true }),
    () => () => failure() !== null,
    () => { note('unmodified', failure()); note('unmodified sent', calls('set_shortcuts').length);
            byLabel('Change capture shortcut').click(); },
    () => () => byLabel('Change capture shortcut').getAttribute('aria-pressed') === 'true',
    () => press('h', 'KeyH', { ctrlKey: true, altKey: true }),
    () => () => failure() !== null && failure() !== 'A shortcut needs Ctrl, Alt or Super and one key',
    () => { note('taken', failure()); note('kept', shown());
            byLabel('Change capture shortcut').click(); },
    () => () => byLabel('Change capture shortcut').getAttribute('aria-pressed') === 'true',
    () => { __calls = []; press('Escape', 'Escape', {}); },
    () => () => byLabel('Change capture shortcut').getAttribute('aria-pressed') === 'false',
    () => note('escape sent', calls('set_shortcuts').length),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_shortcuts(steps), 8000, "1200,800");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["first"], "Ctrl+Shift+Space");
  EXPECT_EQ(r.notes["keys"], Value::parse(R"(["D keyDraw on the screen","EscapeDismiss"])"));
  EXPECT_EQ(r.notes["sent"], Value::parse(R"([{"keychord":"CmdOrCtrl+Alt+K"}])"));
  EXPECT_EQ(r.notes["unmodified"], "A shortcut needs Ctrl, Alt or Super and one key");
  EXPECT_EQ(r.notes["unmodified sent"], 0);
  EXPECT_EQ(r.notes["taken"], "Ctrl+Alt+H is taken by another program");
  EXPECT_EQ(r.notes["kept"], "Ctrl+Alt+K");
  EXPECT_EQ(r.notes["escape sent"], 0);
}

// The page follows the stored theme and each change of it: the root's class and the page's
// own background colour.
TEST(SettingsPageTheme, FollowsTheStoredThemeAndItsChanges) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const listeners = {};
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    if (command === 'get_theme') return Promise.resolve('light');
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {}; } };
const page = () => { const p = document.querySelector('main.page');
  return p ? getComputedStyle(document.body).backgroundColor : null; };
const root = () => document.documentElement.className;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => root().includes('light'),
    () => { note('light', [root(), page()]);
            (listeners['theme:changed'] || []).forEach((f) => f({ theme: 'dark' })); },
    () => () => root().includes('dark'),
    () => note('dark', [root(), page()]),)",
                                                               "document.querySelector('main.page')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["light"], Value::parse(R"j(["light","rgb(246, 242, 236)"])j"));
  EXPECT_EQ(r.notes["dark"], Value::parse(R"j(["dark","rgb(27, 27, 31)"])j"));
}

// The Developer card: the experiments, folders and reset always; the log levels and the
// restart only with developer mode on.
TEST(SettingsPageDeveloper, ShowsTheDeveloperToolsOnlyInDeveloperMode) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const state = { developer: false, experiments: ['virtual-camera'], client: 'off', level: 'debug' };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'get_developer_mode') return Promise.resolve(state.developer);
    if (command === 'set_developer_mode') { state.developer = args.on; return Promise.resolve(null); }
    if (command === 'get_experiments') return Promise.resolve(state.experiments);
    if (command === 'set_experiment_enabled') {
      state.experiments = args.enabled ? [...state.experiments, args.feature]
                                       : state.experiments.filter((x) => x !== args.feature);
      return Promise.resolve(null); }
    if (command === 'get_log_level') return Promise.resolve(state.level);
    if (command === 'get_client_log_level') return Promise.resolve(state.client);
    if (command === 'set_client_log_level') { state.client = args.level; return Promise.resolve(null); }
    if (command === 'restart_app') return Promise.reject('the program cannot restart itself here');
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const card = () => byLabel('Developer');
const names = () => [...card().querySelectorAll('[aria-label]')].map((e) => e.getAttribute('aria-label'));
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => byLabel('Virtual camera experiment') && byLabel('Virtual camera experiment').checked,
    () => { note('off', names()); byLabel('Screen recording experiment').click(); },
    () => () => calls('set_experiment_enabled').length === 1,
    () => { note('experiment', calls('set_experiment_enabled')[0]); byLabel('Developer mode').click(); },
    () => () => byLabel('Restart Orvane') && byLabel('Logs from connected devices').value === 'off',
    () => { note('on', names()); const s = byLabel('Logs from connected devices'); s.value = 'info';
            s.dispatchEvent(new Event('change', { bubbles: true })); },
    () => () => calls('set_client_log_level').length === 1,
    () => { note('client', calls('set_client_log_level')[0]); byLabel('Restart Orvane').click(); },
    () => () => card().querySelector('.failure'),
    () => note('restart', [calls('restart_app').length, card().querySelector('.failure').textContent]),)",
                                                               "byLabel('Developer')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["off"], Value::parse(R"(["Developer mode","Experiments",
      "Screen recording experiment","Virtual camera experiment","Virtual microphone experiment",
      "Folders","Show the log folder","Show the captures folder","Show the data folder",
      "Factory reset","Factory reset"])"));
  EXPECT_EQ(r.notes["experiment"],
            Value::parse(R"({"feature":"screen-recording","enabled":true})"));
  EXPECT_EQ(r.notes["on"], Value::parse(R"(["Developer mode","Developer tools","Log level",
      "Logs from connected devices","Restart Orvane","Experiments",
      "Screen recording experiment","Virtual camera experiment","Virtual microphone experiment",
      "Folders","Show the log folder","Show the captures folder","Show the data folder",
      "Factory reset","Factory reset"])"));
  EXPECT_EQ(r.notes["client"], Value::parse(R"({"level":"info"})"));
  EXPECT_EQ(r.notes["restart"], Value::parse(R"([1,"the program cannot restart itself here"])"));
}

// The start of a bridge script for the pairing card: `create_pairing_code` answers the code
// ABCD2345 that expires `left_ms` (a JavaScript expression) after the call, the statements
// `more` answer further commands, every other list is empty and the rest is refused.
std::string pairing_bridge(const std::string& left_ms, const std::string& more) {
  return R"(<script>
window.__calls = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    if (command === 'create_pairing_code') return Promise.resolve({ code: 'ABCD2345',
      expiresAtMs: Date.now() + )" +
         left_ms + R"(, qrUrl: 'http://192.168.1.5:36400/?pair=ABCD2345',
      url: 'http://192.168.1.5:36400/', interfaceId: 'eth0' });)" +
         more + R"(
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };)";
}

// A code that stops working while it is shown (used by a pairing, or retired after its
// share of wrong codes: the host says it is dismissed) leaves the card at once and the next
// code shows; word of another code changes nothing.
TEST(SettingsPagePairing, AUsedOrRetiredCodeGivesWayToANewOneAtOnce) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const minted = ['ABCD2345', 'EFGH6789', 'JKMN2345'];
const listeners = {};
const send = (name, payload) => (listeners[name] || []).forEach((f) => f(payload, name));
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    if (command === 'create_pairing_code') {
      const code = minted[Math.min(calls('create_pairing_code').length - 1, minted.length - 1)];
      return Promise.resolve({ code, expiresAtMs: Date.now() + 180000,
        qrUrl: 'http://192.168.1.5:36400/?pair=' + code, url: 'http://192.168.1.5:36400/',
        interfaceId: 'eth0' });
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {
    listeners[name] = (listeners[name] || []).filter((g) => g !== f); }; } };
const shown = () => { const p = document.querySelector('.pairing p.code'); return p ? p.textContent : null; };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => { note('first', shown()); send('pairing:dismissed', { code: 'ZZZZ9999' }); },
    () => { let polls = 0; return () => ++polls > 10; },
    () => { note('other', shown()); send('pairing:dismissed', { code: 'ABCD2345' }); },
    () => () => shown() === 'EFGH6789',
    () => { note('used', shown()); send('pairing:dismissed', { code: 'EFGH6789' }); },
    () => () => shown() === 'JKMN2345',
    () => note('mints', calls('create_pairing_code').length),)",
                                                              "shown() === 'ABCD2345'") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 4000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["first"], "ABCD2345");
  EXPECT_EQ(r.notes["other"], "ABCD2345");
  EXPECT_EQ(r.notes["used"], "EFGH6789");
  EXPECT_EQ(r.notes["mints"], 3);
}

// The card tells where another computer types its code, and once a computer paired with
// it, what comes next on this computer at each step: letting it in, switching Roam on and
// letting it roam, until it may roam here. Each step is waited for by its own text.
TEST(SettingsPagePairing, SaysWhatComesNextAtEachStepOfPairingAComputer) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const st = { online: false, roam: false, allowed: false };
const listeners = {};
const send = (name, payload) => (listeners[name] || []).forEach((f) => f(payload, name));
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    if (command === 'create_pairing_code') return Promise.resolve({ code: 'ABCD2345',
      expiresAtMs: Date.now() + 180000, qrUrl: 'http://192.168.1.5:36400/?pair=ABCD2345',
      url: 'http://192.168.1.5:36400/', interfaceId: 'eth0' });
    if (command === 'list_devices') return Promise.resolve([{ clientId: 'c0ffee-1', name: 'Den',
      shownName: 'Den (c0ffee)', kind: 'computer', pairedAt: '2026-01-01T00:00:00Z',
      lastSeen: null, online: st.online }]);
    if (command === 'get_roam_state') return Promise.resolve({ enabled: st.roam });
    if (command === 'get_principal_permissions') return Promise.resolve({ kind: 'computer',
      id: 'c0ffee-1', name: 'Den', role: 'custom', defaultRole: 'viewer', hasExceptions: false,
      resources: [{ resource: 'roam', label: 'Roam', setting: 'inherit', hostSwitch: st.roam,
        global: 'ask', unavailable: null, effective: st.allowed ? 'allowed' : 'ask', reason: '' }] });
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {
    listeners[name] = (listeners[name] || []).filter((g) => g !== f); }; } };
const step = () => document.querySelector('p.next-step')?.textContent ?? null;
const changed = (from) => () => step() !== null && step() !== from;
const hint = () => [...document.querySelectorAll('.pairing p')].map((p) => p.textContent)
  .find((t) => t.startsWith('To pair another computer')) ?? null;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => calls('list_devices').length > 0 && calls('get_roam_state').length > 0,
    () => { note('before', [hint(), step()]);
            send('pairing:completed', { clientId: 'c0ffee-1', name: 'Den' }); return changed(null); },
    () => { note('paired', step()); st.online = true; send('devices:changed');
            return changed(step()); },
    () => { note('connected', step()); st.roam = true; send('roam:changed'); return changed(step()); },
    () => { note('roam on', step()); st.allowed = true; send('permissions:changed');
            return changed(step()); },
    () => note('may roam', step()),)",
                                                              "document.querySelector('p.code')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 4000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.what_happened();
  ASSERT_EQ(r.notes["done"], true) << r.what_happened();
  EXPECT_EQ(r.notes["before"], Value::parse(R"(["To pair another computer, type this address and code under \"Pair a computer\" on its Settings page.",null])"));
  EXPECT_EQ(r.notes["paired"], "Paired with Den (c0ffee). Next: when Den (c0ffee) connects, choose \"Always allow\" to let it in.");
  EXPECT_EQ(r.notes["connected"], "Den (c0ffee) is connected. Next: switch Roam on under Remote access, so that its pointer may come here.");
  EXPECT_EQ(r.notes["roam on"], "Den (c0ffee) is connected. Next: when it asks to roam onto this computer, choose \"Always allow\".");
  EXPECT_EQ(r.notes["may roam"], "Den (c0ffee) may roam onto this computer: its pointer comes here past the edge where its desk hangs this one.");
}

// Without a web client to serve, the pairing card says that a browser cannot open its
// address; with one it says nothing of it.
TEST(SettingsPagePairing, SaysWhenNoWebClientCanOpenTheAddress) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  for (const bool installed : {false, true}) {
    std::string index = read_bytes(kDist / "index.html");
    const std::string bridge = pairing_bridge("180000", std::string(R"(
    if (command === 'get_server_info') return Promise.resolve({ port: 36400, hostId: 'h',
      hostName: 'n', hostPublicKey: 'k', urls: [], version: '0.15.0',
      portStatus: { status: 'ok' }, os: 'linux', webClient: )") +
                                               (installed ? "true" : "false") + " });") + R"(
const code = () => [...document.querySelectorAll('p.code')].find((p) => p.textContent === 'ABCD2345');
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => calls('get_server_info').length > 0,
    () => { let polls = 0; return () => ++polls > 10; },
    () => { const note_ = document.querySelector('.pairing [role="note"]');
            note('note', note_ ? note_.textContent : null); },)",
                                                                  "code()") +
                               "</script>";
    const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
        kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 4000,
        "1200,800");
    ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
    ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
    if (installed) {
      EXPECT_EQ(r.notes["note"], nullptr);
    } else {
      EXPECT_EQ(r.notes["note"],
                "No web client is installed here, so a browser cannot open this address");
    }
  }
}

// The pairing code's countdown shows whole minutes while a minute or more is left, then
// seconds, then "Expired"; it changes only its own text: the QR code stays the same image.
TEST(SettingsPagePairing, CountdownChangesOnlyItsText) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  struct Case {
    long long left_ms;
    const char* first;  // the text shown first
  };
  const Case cases[] = {
      {150000, "Valid for 3 min"}, {90000, "Valid for 2 min"}, {2900, "Valid for 3 s"},
      {-1000, "Expired"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left_ms);
    std::string index = read_bytes(kDist / "index.html");
    const std::string bridge = pairing_bridge(std::to_string(c.left_ms), "") + R"(
const card = () => document.querySelector('.pairing');
const left = () => card().querySelector('p.dim:not([role])').textContent;
const qr = () => card().querySelector('img.qr');
let first;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => { first = qr(); note('first', left()); note('name', first.getAttribute('alt')); },
    () => () => left() === 'Expired' || left() !== __notes.first,
    () => { note('next', left()); note('sameQr', qr() === first && qr().src === first.src); },)",
                                                                "card()") +
                               "</script>";
    const bool counts = c.left_ms > 0 && c.left_ms < 60000;
    const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
        kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge),
        counts ? 8000 : 4000, "1200,800", "",
        // A card that counts in minutes shows no change within the budget: its steps end there.
        counts ? orvane::testkit::kStepsFinished : std::string());
    ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
    EXPECT_EQ(r.notes["name"], "QR code for http://192.168.1.5:36400/?pair=ABCD2345");
    if (counts) {
      // Counted from when the page began: on a busy machine a second may be gone before the
      // page first shows the card. Within the budget it counted down a second.
      const bool late = r.notes["first"] == "Valid for 2 s";
      EXPECT_TRUE(late || r.notes["first"] == c.first) << r.notes.dump();
      ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
      EXPECT_EQ(r.notes["next"], late ? "Valid for 1 s" : "Valid for 2 s");
      EXPECT_EQ(r.notes["sameQr"], true);
    } else {
      EXPECT_EQ(r.notes["first"], c.first);
    }
  }
}

// In its last minute the countdown counts only while the card is in view: scrolled away from
// it, the card changes nothing for seconds (the page neither renders nor repaints each
// second); scrolled back, it shows the seconds left at once and counts on.
TEST(SettingsPagePairing, CountdownRestsWhileTheCardIsOutOfView) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  // Most of the last minute left: however long a loaded machine takes to show the card
  // again, the code has not expired by then.
  const std::string bridge = pairing_bridge("55000", "") + R"(
const card = () => document.querySelector('.pairing');
const left = () => card().querySelector('p.dim:not([role])').textContent;

const after = (ms) => { const from = Date.now(); return () => Date.now() - from >= ms; };
// Waits until `holds` with the page's clock going no faster than real time (each look waits
// for one of the server's pauses): what the page learns only from a drawn frame (that the
// card left the view or came back) comes in at a loaded machine's pace, and the countdown
// does not run far ahead of it meanwhile.
const paced = (holds) => {
  const look = () => { if (!holds()) fetch(')" +
                                 std::string(orvane::testkit::PageServer::kPausePath) + R"(')
    .finally(() => setTimeout(look, 1)); };
  look();
  return holds;
};
// Five frames drawn from now on: the page's observer is told at the first of them that the
// card left the view, and by the third its countdown has stopped.
const drawn = (frames) => {
  let n = 0;
  const count = () => { if (++n < frames) requestAnimationFrame(count); };
  requestAnimationFrame(count);
  return () => n >= frames;
};
let changes = 0, away;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => { note('first', left()); window.scrollTo(0, document.documentElement.scrollHeight); },
    () => paced(drawn(5)),
    () => { note('outOfView', card().getBoundingClientRect().bottom <= 0);
            new MutationObserver((m) => { changes += m.length; })
              .observe(card(), { subtree: true, childList: true, characterData: true });
            away = left(); },
    () => after(2600),
    () => { note('changesAway', changes); note('away', away); card().scrollIntoView(); },
    () => paced(() => left() !== away),
    () => { note('back', left()); },
    () => after(1100),
    () => { note('later', left()); },)",
                                                              "card()") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800", "", orvane::testkit::kStepsFinished);
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  ASSERT_EQ(r.notes["outOfView"], true) << "the page did not scroll the card away";
  EXPECT_EQ(r.notes["changesAway"], 0) << r.notes.dump();
  const auto secs = [&](const char* key) {
    const std::string text = r.notes[key].is_string() ? r.notes[key].get<std::string>() : "";
    return text.rfind("Valid for ", 0) == 0 ? std::atoi(text.c_str() + 10) : -1;
  };
  // Scrolled back after some three seconds away, it shows that they passed, and counts on.
  EXPECT_LE(secs("back"), secs("away") - 2) << r.notes.dump();
  EXPECT_GT(secs("back"), 0) << r.notes.dump();
  EXPECT_LT(secs("later"), secs("back")) << r.notes.dump();
}

// The roam desk's extras: the input hold trial counts down while the hold lasts and says
// why it ended; the account's computers are listed, the unpaired ones with "Add <name>".
TEST(SettingsPageRoamExtras, TryTheInputHoldAndAddACloudComputer) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const state = { polls: 0, machines: [
  { hostId: 'h-1', hostName: '<b>Desk</b>', platform: 'linux', online: true, address: '10.0.0.2:36400', paired: false },
  { hostId: 'h-2', hostName: 'Laptop', platform: null, online: false, address: null, paired: true }] };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'get_roam_desk') return Promise.resolve({ supported: true, crossing: false,
      home: { screens: [], frame: { x: 0, y: 0, width: 100, height: 100 }, free: null },
      machines: [], away: null, loans: [] });
    if (command === 'start_roam_grab') return Promise.resolve(null);
    if (command === 'get_roam_grab_state') {
      state.polls += 1;
      return Promise.resolve(state.polls < 3
        ? { supported: true, armed: true, swallowed: 2, remaining: 4.5, ended: null }
        : { supported: true, armed: false, swallowed: 2, remaining: 0, ended: 'the time was up' });
    }
    if (command === 'list_roam_cloud_machines') return Promise.resolve(state.machines);
    if (command === 'ask_roam_peer') { state.machines = state.machines.map((m) => ({ ...m, paired: true }));
      return Promise.resolve({ hostId: 'h-1', hostName: 'Desk', address: '10.0.0.2:36400' }); }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const status = () => { const s = byLabel('Input hold').querySelector('[role="status"]'); return s ? s.textContent : null; };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => byLabel('Add <b>Desk</b>'),
    () => { note('cloud', byLabel('Your computers on Orvane Cloud').textContent);
            byLabel('Try the input hold').click(); },
    () => () => status() && status().startsWith('Your keyboard'),
    () => note('held', status()),
    () => () => status() && status().startsWith('The hold ended'),
    () => { note('ended', status()); note('grab', calls('start_roam_grab'));
            byLabel('Add <b>Desk</b>').click(); },
    () => () => !byLabel('Add <b>Desk</b>'),
    () => note('asked', calls('ask_roam_peer')),)",
                                                               "byLabel('Try the input hold')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["cloud"],
            // The name is text: the dump escapes its markup.
            "Your computers on Orvane Cloud&lt;b&gt;Desk&lt;/b&gt; online, 10.0.0.2:36400 AddLaptop offline Paired");
  EXPECT_EQ(r.notes["held"], "Your keyboard and mouse are held: 4.5 s left, 2 held back.");
  EXPECT_EQ(r.notes["ended"], "The hold ended: the time was up.");
  EXPECT_EQ(r.notes["grab"], Value::parse(R"([{"seconds":5}])"));
  EXPECT_EQ(r.notes["asked"], Value::parse(R"([{"hostId":"h-1"}])"));
}

// The recording card: Pause says Paused with the time recorded so far; Stop says the take is
// being saved while its file is written (its capture "processing"), then names the capture
// as the library does, by its title.
TEST(SettingsPageRecording, PausedThenBeingSavedThenSavedByItsTitle) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const take = (paused) => ({ sourceId: 'display:1', startedAt: '', durationSecs: 4.2, bytes: 10,
  frames: 120, width: 1920, height: 1080, paused, timelapse: null });
const capture = (status) => ({ id: 'capture-20270102-042347-092-khewax', status, title: '',
  suggestedTitle: 'Display 1 recording', fileName: 'capture-20270102-042347-092-khewax.mp4' });
const state = { status: take(false), looks: 0, listeners: {} };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'get_experiments') return Promise.resolve(['screen-recording']);
    if (command === 'list_capture_sources') return Promise.resolve({ permission: { supported: true,
      granted: true }, available: [{ id: 'display:1', kind: 'display', title: 'Display 1',
      width: 1920, height: 1080 }] });
    if (command === 'get_recording_status') return Promise.resolve(state.status);
    if (command === 'pause_recording') { state.status = take(true); return Promise.resolve(null); }
    if (command === 'stop_recording') { state.status = null; return Promise.resolve(capture('processing')); }
    if (command === 'captures_get') { state.looks += 1;
      return Promise.resolve(capture(state.looks < 2 ? 'processing' : 'ready')); }
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (state.listeners[name] = state.listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const said = (label) => (byLabel(label) || { textContent: '' }).textContent;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" +
                             orvane::testkit::page_step_driver(R"(
    () => () => said('Recording status').startsWith('Recording Display 1'),
    () => byLabel('Pause recording').click(),
    () => () => said('Recording status').startsWith('Paused') && byLabel('Resume recording'),
    () => { note('paused', said('Recording status')); byLabel('Stop recording').click(); },
    () => () => said('Last recording') !== '',
    () => note('saving', said('Last recording')),
    () => () => said('Last recording').startsWith('Saved'),
    () => { note('saved', said('Last recording')); note('looks', calls('captures_get')); },)",
                                                               "byLabel('Screen recording')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["paused"], "Paused Display 1 (1920×1080): 4.2 s, 120 frames, 1920×1080")
      << r.notes.dump();
  EXPECT_EQ(r.notes["saving"], "Saving the recording…");
  EXPECT_EQ(r.notes["saved"], "Saved Display 1 recording");
  EXPECT_EQ(r.notes["looks"], Value::parse(R"([{"captureId":"capture-20270102-042347-092-khewax"},
                             {"captureId":"capture-20270102-042347-092-khewax"}])"));
}

// "Draw on the screen" toggles host drawing as the tray does and shows whether it is on,
// read again after the switch and on "drawing:changed"; a failure shows its text.
TEST(SettingsPageScreenDrawing, TogglesDrawingOnTheScreen) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const state = { drawing: false, fail: null, listeners: {} };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'host_is_drawing') return Promise.resolve(state.drawing);
    if (command === 'toggle_host_drawing') {
      if (state.fail) return Promise.reject(state.fail);
      state.drawing = !state.drawing; return Promise.resolve(null); }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (state.listeners[name] = state.listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const pressed = () => byLabel('Draw on the screen').getAttribute('aria-pressed');
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => pressed() === 'false',
    () => byLabel('Draw on the screen').click(),
    () => () => pressed() === 'true',
    () => { note('toggled', calls('toggle_host_drawing')); state.drawing = false;
            (state.listeners['drawing:changed'] || []).forEach((f) => f({ enabled: true })); },
    () => () => pressed() === 'false',
    () => { state.fail = 'the drawing could not start'; byLabel('Draw on the screen').click(); },
    () => () => byLabel('Drawing on the screen').textContent.includes('the drawing could not start'),)",
                                                                       "byLabel('Draw on the screen')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["toggled"], Value::parse("[{}]"));
}

// The Storage card: the limits shown as stored, a day count out of range named and not
// sent, a good pair sent; a received file let go by name, which leaves the list. The preview
// pictures of this computer's own captures, kept in the same store, are not received files:
// with only those, none is listed.
TEST(SettingsPageStorage, ShowsAndChecksTheLimitsAndLetsAFileGo) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const preview = (hash) => ({ hash, size: 900, completedAtMs: 1767000000500, keys: [] });
const state = { files: [preview('9f00aa11bb22cc33dd44'), { hash: 'ab12cd34ef56ab12cd34', size: 2048,
  completedAtMs: 1767000000000, keys: ['offer-1/report.pdf'] }, preview('77e1e2e3e4e5e6e7e8e9')] };
const listed = () => byLabel('Received files').textContent;
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'get_blob_retention') return Promise.resolve({ graceDays: 7, capBytes: 2147483648 });
    if (command === 'set_blob_retention') return Promise.resolve(null);
    if (command === 'list_stored_files') return Promise.resolve(state.files);
    if (command === 'release_stored_file') { state.files = state.files.map((f) => ({ ...f, keys: [] }));
      return Promise.resolve(null); }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const type = (label, value) => { const i = byLabel(label); i.value = value;
  i.dispatchEvent(new Event('input', { bubbles: true })); };
const failure = () => { const f = byLabel('Storage').querySelector('.failure'); return f ? f.textContent : null; };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" +
                             orvane::testkit::page_step_driver(R"(
    () => () => byLabel('Keep received files for').value === '7' && byLabel('Let go of report.pdf'),
    () => { note('shown', [byLabel('Keep received files for').value, byLabel('At most').value]);
            type('Keep received files for', '4000'); },
    () => byLabel('Save the limits').click(),
    () => () => failure() !== null,
    () => { note('too long', [failure(), calls('set_blob_retention').length]);
            type('Keep received files for', '30'); type('At most', '0.5'); },
    () => byLabel('Save the limits').click(),
    () => () => calls('set_blob_retention').length === 1,
    () => { note('sent', calls('set_blob_retention')[0]); note('listed', listed());
            byLabel('Let go of report.pdf').click(); },
    () => () => !byLabel('Let go of report.pdf') && listed().includes('No received file is kept.'),
    () => { note('released', calls('release_stored_file')); note('after', listed()); },)",
                                                               "byLabel('Storage')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["shown"], Value::parse(R"(["7","2"])"));
  EXPECT_EQ(r.notes["too long"],
            Value::parse(R"(["Keep received files for: a whole number of days from 0 to 3650",0])"));
  EXPECT_EQ(r.notes["sent"],
            Value::parse(R"({"retention":{"graceDays":30,"capBytes":536870912}})"));
  EXPECT_EQ(r.notes["released"], Value::parse(R"([{"hash":"ab12cd34ef56ab12cd34"}])"));
  const std::string listed = r.notes["listed"].get<std::string>();
  EXPECT_NE(listed.find("report.pdf"), std::string::npos) << listed;
  for (const std::string& text : {listed, r.notes["after"].get<std::string>()}) {
    EXPECT_EQ(text.find("9f00aa11bb22"), std::string::npos) << text;
    EXPECT_EQ(text.find("77e1e2e3e4e5"), std::string::npos) << text;
    EXPECT_EQ(text.find(", let go"), std::string::npos) << text;
  }
  EXPECT_NE(r.notes["after"].get<std::string>().find("report.pdf was let go"), std::string::npos)
      << r.notes["after"].get<std::string>();
}

// The Plugins card: a control per declared parameter, named by its label and showing the
// stored value; a change goes into the item's preview at once and is stored whole; a
// plugin's "Use" box switches it off; a cursor shows its icon.
TEST(SettingsPagePlugins, ParametersFollowIntoPreviewsAndTheStoreAndPluginsSwitchOff) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const FRAME = JSON.stringify({ id: 'sample-frame', name: 'Sample frame', api: 1, provides: { frames: [{
  id: 'card', file: 'frame.js', label: 'Card', params: [
    { key: 'margin', label: 'Margin', kind: 'length', min: 0, max: 40, value: 6 },
    { key: 'corner', label: 'Corners', kind: 'choice', value: 'round',
      options: [{ value: 'round', label: 'Round' }, { value: 'square', label: 'Square' }] }] }] } });
const RING = JSON.stringify({ id: 'ring-cursor', name: 'Ring cursor', api: 1, provides: { cursors: [{
  id: 'ring', file: 'cursor.ts', label: 'Ring', bounds: { x: -16, y: -16, w: 32, h: 32 },
  params: [{ key: 'color', label: 'Colour', kind: 'color', value: '#ff3b30' }] }] } });
const ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const bytes = (w, h) => { const b = new Uint8Array(8 + w * h * 4);
  new DataView(b.buffer).setUint32(0, w, true); new DataView(b.buffer).setUint32(4, h, true);
  return b.buffer; };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve([{ id: 'sample-frame', manifest: FRAME, error: null },
                                                   { id: 'ring-cursor', manifest: RING, error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('{"ring-cursor/ring":{"color":"#00ff00"}}');
      case 'plugins_set_values': case 'plugins_set_disabled': return Promise.resolve(null);
      case 'cursor_icons': return Promise.resolve({ 'ring-cursor/ring': { icon: { png: ICON }, sprite: null } });
      case 'plugin_preview': return Promise.resolve(bytes(16, 10));
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const within = (group, label) => byLabel(group) && byLabel(group).querySelector('[aria-label="' + label + '"]');
const CARD = 'Settings of Frame Card of Sample frame';
const RINGS = 'Settings of Cursor Ring of Ring cursor';
const lane = () => calls('plugin_preview').filter((a) => a.lane === 'plugin-card:sample-frame/card');
const frameValues = (a) => a.framing.root.children[0].values;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => within(RINGS, 'Colour') && within(RINGS, 'Colour').value === '#00ff00' && lane().length > 0,
    () => { note('shown', [within(CARD, 'Margin').value, within(CARD, 'Corners').value,
                           within(RINGS, 'Colour').value, byLabel(RINGS).querySelector('img').getAttribute('src') !== null,
                           frameValues(lane()[lane().length - 1])]);
            const m = within(CARD, 'Margin'); m.value = '20'; m.dispatchEvent(new Event('input', { bubbles: true })); },
    () => () => lane().some((a) => frameValues(a).margin === 20),
    () => { const c = within(CARD, 'Corners'); c.value = 'square'; c.dispatchEvent(new Event('change', { bubbles: true })); },
    () => () => lane().some((a) => frameValues(a).corner === 'square'),
    () => () => calls('plugins_set_values').some((a) => a.values.includes('square')),
    () => { const sent = calls('plugins_set_values'); note('stored', JSON.parse(sent[sent.length - 1].values));
            byLabel('Use Ring cursor').click(); },
    () => () => !byLabel(RINGS) && calls('plugins_set_disabled').length === 1,
    () => { note('disabled', [calls('plugins_set_disabled'), byLabel('Use Ring cursor').checked]);
            byLabel('Use Ring cursor').click(); },
    () => () => byLabel(RINGS) !== null,
    () => note('enabled', calls('plugins_set_disabled')[1]),)",
                                                               "byLabel('Use Sample frame')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["shown"],
            Value::parse(R"(["6","round","#00ff00",true,{"margin":6,"corner":"round"}])"));
  EXPECT_EQ(r.notes["stored"], Value::parse(R"({"ring-cursor/ring":{"color":"#00ff00"},
      "sample-frame/card":{"margin":20,"corner":"square"}})"));
  EXPECT_EQ(r.notes["disabled"], Value::parse(R"([[{"ids":"[\"ring-cursor\"]"}],false])"));
  EXPECT_EQ(r.notes["enabled"], Value::parse(R"({"ids":"[]"})"));
}

// The Plugins card: what a frame's layer noted and how it failed in the program's previews
// shows under its preview, faults as failures; a picture parameter takes one of the framing
// pictures, which goes into the preview and the store.
TEST(SettingsPagePlugins, AFramesFaultShowsUnderItsPreviewAndAPictureParameterTakesAPicture) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const FRAME = JSON.stringify({ id: 'sample-frame', name: 'Sample frame', api: 1, provides: { frames: [{
  id: 'card', file: 'frame.js', label: 'Card', params: [
    { key: 'photo', label: 'Photo', kind: 'picture', maxPx: 512 }] }] } });
const bytes = (w, h) => { const b = new Uint8Array(8 + w * h * 4);
  new DataView(b.buffer).setUint32(0, w, true); new DataView(b.buffer).setUint32(4, h, true);
  return b.buffer; };
const NOTES = [
  { layer: 'sample-frame', label: 'frames/card', text: 'draw', detail: 'Error: no badge here',
    stage: 'draw', budget: null, count: 3, note: false },
  { layer: 'sample-frame', label: 'frames/card', text: 'passed NaN where a number was wanted',
    stage: 'render', budget: null, count: 1, note: true }];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve([{ id: 'sample-frame', manifest: FRAME, error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('');
      case 'plugins_set_values': return Promise.resolve(null);
      case 'framing_pictures': return Promise.resolve([{ id: 'harbour.png', path: '/pictures/harbour.png',
        label: 'harbour', thumb: null, version: '2048-1767000000' }]);
      case 'plugin_preview': return Promise.resolve(bytes(16, 10));
      case 'plugin_preview_notes': return Promise.resolve(NOTES);
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const CARD = 'Settings of Frame Card of Sample frame';
const photo = () => byLabel(CARD) && byLabel(CARD).querySelector('[aria-label="Photo"]');
const notes = () => byLabel('Notes of Frame Card of Sample frame');
const lane = () => calls('plugin_preview').filter((a) => a.lane === 'plugin-card:sample-frame/card');
const frameValues = (a) => a.framing.root.children[0].values;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => notes() !== null && photo() !== null && photo().options.length === 2,
    () => { note('notes', Array.from(notes().querySelectorAll('li')).map((li) => [li.className, li.textContent]));
            note('asked', calls('plugin_preview_notes')[0].framing.root.children[0].id);
            note('options', Array.from(photo().options).map((o) => o.textContent));
            const p = photo(); p.value = '/pictures/harbour.png'; p.dispatchEvent(new Event('change', { bubbles: true })); },
    () => () => lane().some((a) => frameValues(a).photo) && calls('plugins_set_values').length > 0,
    () => { note('previewed', frameValues(lane()[lane().length - 1]).photo);
            const sent = calls('plugins_set_values'); note('stored', JSON.parse(sent[sent.length - 1].values)); },)",
                                                               "byLabel('Use Sample frame')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["notes"], Value::parse(R"j([["failure","draw: Error: no badge here (3 times)"],
      ["dim","passed NaN where a number was wanted"]])j"));
  EXPECT_EQ(r.notes["asked"], "sample-frame/card");
  EXPECT_EQ(r.notes["options"], Value::parse(R"(["No picture","harbour"])"));
  const Value picture = Value::parse(R"({"path":"/pictures/harbour.png","version":"2048-1767000000"})");
  EXPECT_EQ(r.notes["previewed"], picture);
  EXPECT_EQ(r.notes["stored"]["sample-frame/card"]["photo"], picture) << r.notes.dump();
}

// Every layer's notes and faults show under its preview: on the Plugins card each frame,
// ground and effect (as the program's previews met them) and each cursor (wherever the
// program drew it), and on the Framing card those of the layers its framing names; faults
// as failures, a layer with nothing to say lists nothing.
TEST(SettingsPagePlugins, EveryLayersNotesShowUnderItsPreview) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const KIT = JSON.stringify({ id: 'kit', name: 'Kit', api: 1, provides: {
  frames: [{ id: 'halo', file: 'halo.js', label: 'Halo' }],
  grounds: [{ id: 'sky', file: 'sky.js', label: 'Sky' }, { id: 'calm', file: 'calm.js', label: 'Calm' }],
  surfaces: [{ id: 'mist', file: 'mist.js', label: 'Mist', backend: 'webgpu' }],
  cursors: [{ id: 'ring', file: 'ring.js', label: 'Ring' }, { id: 'dot', file: 'dot.js', label: 'Dot' }] } });
const layerNote = (label, text, detail, stage, count, isNote) =>
  ({ layer: 'kit', label, text, detail, stage, budget: null, count, note: isNote });
const NOTES = {
  'kit/halo': [layerNote('frames/halo', 'draw', 'Error: the halo broke', 'draw', 1, false)],
  'kit/sky': [layerNote('grounds/sky', 'passed NaN where a number was wanted', null, 'render', 4, true)],
  'kit/mist': [layerNote('surfaces/mist', "load: the shader did not compile: unresolved value 'nothing'", null, 'load', 1, false)],
};
const CURSOR_NOTES = { 'kit/ring': [layerNote('cursors/ring', 'draw', 'Error: the ring broke', 'render', 2, false)] };
// The plugin layers a framing names: its frames, preset grounds and effects.
const named = (v, out = []) => {
  if (Array.isArray(v)) v.forEach((x) => named(x, out));
  else if (v && typeof v === 'object') {
    if ((v.kind === 'frame' || v.kind === 'preset') && typeof v.id === 'string') out.push(v.id);
    if (Array.isArray(v.effects)) v.effects.forEach((e) => out.push(e.id));
    Object.values(v).forEach((x) => named(x, out));
  }
  return out;
};
const STORED = JSON.stringify({ off: false, root: { kind: 'mat', fill: { kind: 'solid', color: '#333333' },
  margin: 0.05, aspect: null, radius: 0, shadows: [], effects: [], children: [{ kind: 'frame', id: 'kit/halo',
  values: {}, effects: [], children: [{ kind: 'image', radius: 0, shadows: [], effects: [] },
  { kind: 'drawing', effects: [] }] }] } });
const bytes = (w, h) => { const b = new Uint8Array(8 + w * h * 4);
  new DataView(b.buffer).setUint32(0, w, true); new DataView(b.buffer).setUint32(4, h, true);
  return b.buffer; };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve([{ id: 'kit', manifest: KIT, error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('');
      case 'framing_pictures': return Promise.resolve([]);
      case 'get_framing': return Promise.resolve(STORED);
      case 'plugin_preview': return Promise.resolve(bytes(16, 10));
      case 'plugin_preview_notes': return Promise.resolve(named(args.framing).flatMap((id) => NOTES[id] || []));
      case 'cursor_icons': return Promise.resolve({});
      case 'cursor_notes': return Promise.resolve(Object.fromEntries(args.kinds.map((k) => [k, CURSOR_NOTES[k] || []])));
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const LISTS = ['Frame Halo of Kit', 'Ground Sky of Kit', 'Ground Calm of Kit', 'Surface Mist of Kit',
  'Cursor Ring of Kit', 'Cursor Dot of Kit', 'Framing preview'];
const shown = () => Object.fromEntries(LISTS.map((l) => { const list = byLabel('Notes of ' + l);
  return [l, list ? Array.from(list.querySelectorAll('li')).map((li) => [li.className, li.textContent]) : null]; }));
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => ['Frame Halo of Kit', 'Ground Sky of Kit', 'Surface Mist of Kit', 'Cursor Ring of Kit',
                 'Framing preview'].every((l) => byLabel('Notes of ' + l) !== null),
    () => { note('shown', shown());
            note('cursors asked', calls('cursor_notes')[0].kinds); },)",
                                                               "byLabel('Use Kit')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const Value& shown = r.notes["shown"];
  struct Case {
    const char* list;
    const char* lines;  // JSON: [class, text] per line, or null for no list
  } cases[] = {
      {"Frame Halo of Kit", R"([["failure","draw: Error: the halo broke"]])"},
      {"Ground Sky of Kit", R"j([["dim","passed NaN where a number was wanted (4 times)"]])j"},
      {"Ground Calm of Kit", "null"},
      {"Surface Mist of Kit",
       R"([["failure","load: the shader did not compile: unresolved value 'nothing'"]])"},
      {"Cursor Ring of Kit", R"j([["failure","draw: Error: the ring broke (2 times)"]])j"},
      {"Cursor Dot of Kit", "null"},
      {"Framing preview", R"([["failure","draw: Error: the halo broke"]])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown[c.list], Value::parse(c.lines)) << c.list << "\n" << shown.dump();
  }
  EXPECT_EQ(r.notes["cursors asked"], Value::parse(R"(["kit/ring","kit/dot"])"));
}

// What is typed into a parameter's field on the Plugins card stays there while it is typed,
// though the card draws itself again meanwhile (it does every two seconds, as the cursors'
// notes come in), and goes to the store whole once it is done (Enter or leaving the field):
// a colour's code, a text and a seed.
TEST(SettingsPagePlugins, WhatIsTypedIntoAFieldStaysWhileTheCardDrawsAgainAndIsStoredWhole) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const RING = JSON.stringify({ id: 'ring-cursor', name: 'Ring cursor', api: 1, provides: { cursors: [{
  id: 'ring', file: 'cursor.ts', label: 'Ring', bounds: { x: -16, y: -16, w: 32, h: 32 },
  params: [{ key: 'color', label: 'Colour', kind: 'color', value: '#ff3b30' },
           { key: 'caption', label: 'Caption', kind: 'text', value: 'ring' },
           { key: 'seed', label: 'Seed', kind: 'seed', value: 7 }] }] } });
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve([{ id: 'ring-cursor', manifest: RING, error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('');
      case 'plugins_set_values': return Promise.resolve(null);
      case 'plugin_usage': return Promise.resolve({});
      case 'cursor_icons': return Promise.resolve({});
      case 'cursor_notes': return Promise.resolve({ 'ring-cursor/ring': [] });
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const RINGS = 'Settings of Cursor Ring of Ring cursor';
const field = (label) => byLabel(RINGS).querySelector('[aria-label="' + label + '"]');
// [field, typed first, typed in all]
const FIELDS = [['Colour code', '#00', '#0000ff'], ['Caption', 'Hel', 'Hello'], ['Seed', '4', '42']];
const stored = () => { const sent = calls('plugins_set_values');
  return sent.length === 0 ? null : JSON.parse(sent[sent.length - 1].values)['ring-cursor/ring']; };
let asked = 0;
const typing = (label, text) => { const f = field(label); f.focus(); f.value = text;
  f.dispatchEvent(new Event('input', { bubbles: true })); };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => byLabel(RINGS) && field('Colour code').value === '#ff3b30' && calls('cursor_notes').length > 0,
    ...FIELDS.flatMap(([label, first, all]) => [
      () => { typing(label, first); asked = calls('cursor_notes').length; },
      // The next answer of the cursors' notes, drawn.
      () => () => calls('cursor_notes').length > asked,
      () => { note(label + ' while typed', field(label).value); typing(label, all);
              field(label).dispatchEvent(new Event('change', { bubbles: true })); field(label).blur(); },
      () => () => calls('plugins_set_values').length > 0 && JSON.stringify(stored()).includes(all),
      () => note(label + ' after', field(label).value)]),
    () => note('stored', stored()),)",
                                                               "byLabel('Use Ring cursor')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 20000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  struct Case {
    const char* field;
    const char* first;  // what was typed when the card drew again
    const char* all;    // what was typed in all
  } cases[] = {{"Colour code", "#00", "#0000ff"}, {"Caption", "Hel", "Hello"}, {"Seed", "4", "42"}};
  for (const auto& c : cases) {
    EXPECT_EQ(r.notes[std::string(c.field) + " while typed"], Value(c.first)) << c.field;
    EXPECT_EQ(r.notes[std::string(c.field) + " after"], Value(c.all)) << c.field;
  }
  EXPECT_EQ(r.notes["stored"],
            Value::parse(R"({"color":"#0000ff","caption":"Hello","seed":42})"));
}

// Each installed plugin says how many captures use it, by the plugin id its manifest
// gives; the count is asked again when the window takes the focus and when the folder's
// listing changes, and a count that fails says why.
TEST(SettingsPagePlugins, EachPluginSaysHowManyCapturesUseIt) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      R"(<script>
window.__calls = [];
const state = { stamp: '1', usage: Promise.resolve.bind(Promise, { kit: 3, alpha: 1, gone: 5 }),
  plugins: [{ id: 'kit', manifest: '{"id":"kit","name":"Kit"}', error: null },
            { id: 'alpha-folder', manifest: '{"id":"alpha","name":"Alpha"}', error: null },
            { id: 'fx', manifest: '{"id":"fx","name":"Glow"}', error: null }] };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve(state.plugins);
      case 'plugins_stamp': return Promise.resolve(state.stamp);
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('{}');
      case 'plugin_usage': return state.usage();
      case 'plugins_from_peers': return Promise.resolve([]);
      case 'plugins_remove':
        state.plugins = state.plugins.filter((p) => p.id !== args.id);
        state.stamp = '2';
        state.usage = () => Promise.reject('the captures folder cannot be read');
        return Promise.resolve(null);
    }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const used = () => [...byLabel('Installed plugins').querySelectorAll(':scope > li')].map((li) =>
  [li.getAttribute('aria-label'), [...li.querySelectorAll(':scope > span')].map((s) => s.textContent)
    .filter((t) => t.startsWith('Used by')).join('|')]);
const alerts = () => [...byLabel('Plugins').querySelectorAll('[role=alert]')].map((a) => a.textContent);
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => () => used().every(([, t]) => t !== ''),
    () => { note('counted', used());
            // Captures made meanwhile are counted when the window takes the focus again.
            state.usage = Promise.resolve.bind(Promise, { kit: 4, alpha: 1 });
            window.dispatchEvent(new Event('focus')); },
    () => () => used()[0][1] === 'Used by 4 captures',
    () => { note('refocused', used()); window.__asked = calls('plugin_usage').length;
            byLabel('Remove Glow').click(); },
    () => () => alerts().length > 0 && !byLabel('Remove Glow'),
    () => { note('after', used()); note('alerts', alerts());
            note('asked again', calls('plugin_usage').length > __asked); },)",
                                                               "byLabel('Installed plugins')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["counted"],
            Value::parse(R"([["Plugin Kit","Used by 3 captures"],["Plugin Alpha","Used by 1 capture"],
                             ["Plugin Glow","Used by no capture"]])"));
  EXPECT_EQ(r.notes["refocused"],
            Value::parse(R"([["Plugin Kit","Used by 4 captures"],["Plugin Alpha","Used by 1 capture"],
                             ["Plugin Glow","Used by no capture"]])"));
  EXPECT_EQ(r.notes["asked again"], true);
  // The last counts stay beside the failure's text.
  EXPECT_EQ(r.notes["after"],
            Value::parse(R"([["Plugin Kit","Used by 4 captures"],["Plugin Alpha","Used by 1 capture"]])"));
  EXPECT_EQ(r.notes["alerts"],
            Value::parse(R"(["The captures using each plugin could not be counted: the captures folder cannot be read"])"));
}

// The Plugins card's plugins of paired computers: asked for only on the button, listed again
// on "peer-plugins:changed", installed only on the row's button; one that differs from the
// plugin installed here is installed only once the user says to replace it; refusals and a
// failed install show as text.
TEST(SettingsPagePlugins, PluginsOfPairedComputersAreAskedForListedAndInstalledOnPress) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      R"(<script>
window.__calls = [];
const listeners = {};
const changed = () => (listeners['peer-plugins:changed'] || []).forEach((f) => f({ payload: null }));
const row = (id, name, state, install) => Object.assign({ peer: 'host-b', peerName: 'Studio PC',
  offerId: 'plg-' + id, pluginId: id, name, size: 2048, api: 1, state }, install ? { install } : {});
let rows = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    switch (command) {
      case 'plugins_list': return Promise.resolve([{ id: 'fx', manifest: '{"id":"fx","name":"Glow"}', error: null }]);
      case 'plugins_stamp': return Promise.resolve('1');
      case 'plugins_root': return Promise.resolve('/plugins');
      case 'plugins_disabled': return Promise.resolve('');
      case 'plugins_values': return Promise.resolve('{}');
      case 'list_capture_sources': return Promise.resolve({ permission: { supported: true, granted: true },
        available: [], shared: [] });
      case 'plugins_from_peers': return Promise.resolve(rows);
      case 'plugins_ask_peers':
        setTimeout(() => { rows = [row('fx', 'Glow', 'differs'), row('ring', 'Ring', 'missing')]; changed(); }, 0);
        return Promise.resolve(null);
      case 'plugins_install_from_peer':
        if (args.offerId === 'plg-fx') return Promise.reject('that machine is not connected');
        rows = [rows[0], row('ring', 'Ring', 'missing', { key: 'k', state: { kind: 'fetching' } })];
        setTimeout(changed, 0);
        return Promise.resolve('k');
    }
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const group = () => byLabel('Plugins on paired computers');
const failure = () => { const f = group().querySelector('.failure'); return f ? f.textContent : null; };
const shownRows = () => [...group().querySelectorAll('li')].map((li) => [li.getAttribute('aria-label'), li.dataset.state,
  li.querySelector('button').disabled]);
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" +
      orvane::testkit::page_step_driver(R"(
    () => () => group().textContent.includes('Ask the paired computers that are connected'),
    () => { note('before', [calls('plugins_from_peers').length > 0, calls('plugins_ask_peers').length,
                            group().textContent.includes('Ask the paired computers')]);
            byLabel('Ask paired computers for their plugins').click(); },
    () => () => byLabel('Install Ring from Studio PC') !== null,
    () => { note('listed', shownRows()); note('asked', calls('plugins_ask_peers'));
            note('installed before press', calls('plugins_install_from_peer').length);
            byLabel('Install Ring from Studio PC').click(); },
    () => () => byLabel('Ring on Studio PC').textContent.includes('Installing'),
    () => { note('ring', [calls('plugins_install_from_peer'), byLabel('Install Ring from Studio PC').disabled]);
            byLabel('Install Glow from Studio PC').click(); },
    () => () => byLabel('Replace Glow?') !== null,
    () => { note('asked first', calls('plugins_install_from_peer').length);
            byLabel('Keep the plugin installed here').click(); },
    () => () => byLabel('Replace Glow?') === null,
    () => { note('kept', calls('plugins_install_from_peer').length);
            byLabel('Install Glow from Studio PC').click(); },
    () => () => byLabel('Replace with Glow from Studio PC') !== null,
    () => byLabel('Replace with Glow from Studio PC').click(),
    () => () => failure() !== null,
    () => note('refused', [failure(), calls('plugins_install_from_peer')[1]]),)",
                                        "byLabel('Ask paired computers for their plugins')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 10000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["before"], Value::parse("[true,0,true]"));
  EXPECT_EQ(r.notes["asked"], Value::parse("[{}]"));
  EXPECT_EQ(r.notes["listed"], Value::parse(R"([["Glow on Studio PC","differs",false],
      ["Ring on Studio PC","missing",false]])"));
  EXPECT_EQ(r.notes["installed before press"], 0);
  EXPECT_EQ(r.notes["ring"], Value::parse(R"([[{"peer":"host-b","offerId":"plg-ring"}],true])"));
  EXPECT_EQ(r.notes["asked first"], 1);
  EXPECT_EQ(r.notes["kept"], 1);
  EXPECT_EQ(
      r.notes["refused"],
      Value::parse(R"(["that machine is not connected",{"peer":"host-b","offerId":"plg-fx"}])"));
}

// The Transfers card lists the history of the transfers, read again when a transfer ends.
TEST(SettingsPageTransfers, TheHistoryFollowsTheTransfers) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const listeners = {};
let history = [{ offerId: 'o1', consumer: 'files', peer: 'dev-1', direction: 'in', name: 'notes.txt',
  bytes: 1024, size: 2048, state: 'fetching' }];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    if (command === 'list_transfers') return Promise.resolve(history);
    if (command === 'list_transfer_offers' || command === 'list_transfer_targets') return Promise.resolve([]);
    if (command === 'is_transfer_enabled') return Promise.resolve(true);
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const row = () => byLabel('notes.txt from dev-1');
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(R"(
    () => { note('running', [row().dataset.state, row().textContent]);
            history = [{ ...history[0], bytes: 2048, state: 'done' }];
            (listeners['transfer-progress'] || []).forEach((f) => f({ offerId: 'o1', peer: 'dev-1',
              direction: 'in', bytes: 2048, size: 2048, state: 'done' })); },
    () => () => row().dataset.state === 'done',
    () => note('finished', row().textContent),)",
                                                               "byLabel('notes.txt from dev-1')") +
                             "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["finished"], "notes.txtfrom dev-12.0 KB of 2.0 KB, done");
  EXPECT_EQ(r.notes["running"],
            Value::parse(R"(["fetching","notes.txtfrom dev-11.0 KB of 2.0 KB, under way"])"));
}

// The Devices card names a device or computer whose name another bears with its short id on
// the screen, beside the name field; a computer this one paired with has a row of its own,
// said connected while its link is up, and forgetting it forgets the pairing. The Transfers
// card says what an offer of this computer waits for.
TEST(SettingsPageDevices, ShowsShortIdsAndTheComputersPairedWithAndWhatAnOfferWaitsFor) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      R"(<script>
window.__calls = [];
const listeners = {};
const send = (name) => (listeners[name] || []).forEach((f) => f(null, name));
let devices = [
  { clientId: 'c-1', name: 'vm', shownName: 'vm (b081ef)', kind: 'computer',
    pairedAt: '2027-01-01T00:00:00Z', lastSeen: null, online: true },
  { clientId: 'c-2', name: 'Phone', shownName: 'Phone', kind: 'device',
    pairedAt: '2027-01-01T00:00:00Z', lastSeen: null, online: false },
  { clientId: 'h-9', name: 'vm', shownName: 'vm (d2f0bd)', kind: 'computer', pairedWith: true,
    pairedAt: null, lastSeen: null, online: false }];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    if (command === 'list_devices') return Promise.resolve(devices);
    if (command === 'get_principal_permissions') return Promise.resolve({ role: 'viewer', resources: [] });
    if (command === 'forget_roam_peer') { devices = devices.filter((d) => d.clientId !== args.hostId);
      send('roam:changed'); return Promise.resolve(null); }
    if (command === 'list_transfer_offers') return Promise.resolve([{ key: 'out/h-9/o1', peer: 'h-9',
      peerName: 'vm (d2f0bd)', direction: 'out', offer: { id: 'o1', consumer: 'files',
      name: 'a.bin', size: 10, blobs: [] }, state: { kind: 'parked' }, atMs: 0 }]);
    if (command === 'is_transfer_enabled') return Promise.resolve(true);
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {
    listeners[name] = (listeners[name] || []).filter((g) => g !== f); }; } };
const card = () => document.querySelector('section[aria-label="Devices and computers"]');
const rows = () => [...card().querySelectorAll('li.device')].map((li) =>
  [...li.childNodes].map((n) => n.nodeName === 'INPUT' ? n.value
    : ['SELECT', 'BUTTON'].includes(n.nodeName) ? '' : n.textContent).join('')
    .replace(/\s+/g, ' ').trim());
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const offer = () => [...document.querySelectorAll('*')].map((e) => e.textContent)
  .filter((t) => t.startsWith('To vm (d2f0bd): ')).pop() ?? null;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" +
      orvane::testkit::page_step_driver(
          R"(
    () => () => card().querySelectorAll('li.device').length === 3 && offer() !== null,
    () => { note('rows', rows()); note('offer', offer());
            note('labels', ['Permissions of vm (b081ef)', 'Name of vm (b081ef)', 'vm (d2f0bd)',
              'Forget the pairing with vm (d2f0bd)'].map((l) => byLabel(l) !== null));
            note('paired-with controls', [...byLabel('vm (d2f0bd)').querySelectorAll('input, select, button')]
              .map((e) => e.getAttribute('aria-label')));
            devices = devices.map((d) => d.clientId === 'h-9' ? { ...d, online: true } : d);
            send('crossing:changed');
            return () => byLabel('vm (d2f0bd)').textContent.includes('· Connected'); },
    () => { byLabel('Forget the pairing with vm (d2f0bd)').click();
            return () => byLabel('Forget vm (d2f0bd)?') !== null; },
    () => { note('asked', byLabel('Forget vm (d2f0bd)?').querySelector('p').textContent);
            [...byLabel('Forget vm (d2f0bd)?').querySelectorAll('button')]
              .find((b) => b.textContent === 'Forget').click();
            return () => card().querySelectorAll('li.device').length === 2; },
    () => { note('forgot', calls('forget_roam_peer')); note('forget_device', calls('forget_device').length); },)",
          "document.querySelector('section[aria-label=\"Devices and computers\"]')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.notes.is_object()) << r.what_happened();
  ASSERT_EQ(r.notes["done"], true) << r.what_happened();
  EXPECT_EQ(
      r.notes["rows"],
      Value::parse(R"(["vm (b081ef) Computer · Connected","Phone Device · Not seen since pairing",)"
                   R"("vm (d2f0bd) Computer this one paired with · Not connected"])"));
  EXPECT_EQ(r.notes["labels"], Value::parse("[true,true,true,true]"));
  EXPECT_EQ(r.notes["paired-with controls"], Value::parse(R"js(["Forget the pairing with vm (d2f0bd)"])js"));
  EXPECT_EQ(r.notes["asked"],
            "It leaves this computer's desk, and this computer has to pair with "
            "it again to connect.");
  EXPECT_EQ(r.notes["forgot"], Value::parse(R"([{"hostId":"h-9"}])"));
  EXPECT_EQ(r.notes["forget_device"], 0);
  EXPECT_EQ(r.notes["offer"], "To vm (d2f0bd): Waiting for vm (d2f0bd) to accept or decline it");
}

}  // namespace
}  // namespace settings_cards
