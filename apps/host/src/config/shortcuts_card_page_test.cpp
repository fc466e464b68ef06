// The Settings page's Shortcuts card in headless chromium, the program stood in for at the
// bridge: the capture chord is shown as stored, the next chord pressed is sent, a chord
// without Ctrl, Alt or Super is refused on the page, and the program's refusal is shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace shortcuts_card {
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
    if (command.startsWith('list_')) return Promise.resolve([]);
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
    if (command.startsWith('list_')) return Promise.resolve([]);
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

}  // namespace
}  // namespace shortcuts_card
