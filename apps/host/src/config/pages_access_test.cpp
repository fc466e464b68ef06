// Every page and dialog of the front end, in the light and the dark theme, checked by axe-core
// in headless chromium: no text below its contrast, no control without a name, no element in a
// role it may not have. Each case's stand-in bridge answers what its page needs to show its
// groups, and its steps open the page's dialogs one after the other, each checked as it shows.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "orvane/testkit/page_access.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANE_FRONTEND_DIST;
const fs::path kAxe = ORVANE_AXE_SCRIPT;

struct PageCase {
  const char* name;
  const char* page;   // the file of the built front end
  const char* label;  // the window label the bridge gives
  // A script object: command to its answer, or to a function of the arguments giving it.
  std::string answers;
  // The driver's steps (axe_step checks the document as it is then).
  std::string steps;
  // The condition on which the steps start.
  std::string ready;
  std::string size = "1040,720";
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

std::string page_for(const PageCase& c, const std::string& theme) {
  const std::string page = orvane::testkit::read_whole_file(kDist / c.page);
  const std::string bridge = std::string("<script>\nwindow.__calls = [];\nconst THEME = '") +
                             theme + "';\nconst LABEL = '" + c.label + "';\nconst PAGE = '" +
                             c.page + "';\n" + R"JS(
const DEV = 'Phone';
const APP = 'Agent one';
const ANSWERS = )JS" + c.answers + R"JS(;
window.confirm = () => false;
window.__ORVANE_BRIDGE__ = { label: LABEL,
  invoke(command, args) {
    __calls.push([command, args || {}]);
    if (command === 'get_theme') return Promise.resolve(THEME);
    if (command in ANSWERS) {
      const a = ANSWERS[command];
      const v = typeof a === 'function' ? a(args || {}) : a;
      return v instanceof Promise ? v : Promise.resolve(JSON.parse(JSON.stringify(v ?? null)));
    }
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
addEventListener('load', () => setTimeout(() => {
  document.documentElement.dataset.orvaneSurfaceReady = PAGE; }, 0));
const byLabel = (label, within) => (within || document).querySelector('[aria-label="' + label + '"]');
const press = (label, within) => byLabel(label, within).click();
const pressText = (text, within) => [...(within || document).querySelectorAll('button')]
  .find((b) => b.textContent.trim() === text).click();
const shown = (selector) => () => document.querySelector(selector);
const gone = (selector) => () => !document.querySelector(selector);
const settle = (ms) => { const from = Date.now(); return () => Date.now() - from >= ms; };
)JS" + orvane::testkit::page_step_driver(c.steps, c.ready) + "</script>";
  return orvane::testkit::with_head_script(
      page, orvane::testkit::axe_head_script(kAxe) + bridge);
}

class PagesAccess : public ::testing::TestWithParam<PageCase> {};

TEST_P(PagesAccess, AxeFindsNoViolationInEitherTheme) {
  ASSERT_TRUE(fs::exists(kAxe)) << kAxe << ": run scripts/setup (npm ci in frontend/)";
  const PageCase& c = GetParam();
  ASSERT_TRUE(fs::exists(kDist / c.page)) << kDist / c.page;
  for (const std::string theme : {"light", "dark"}) {
    SCOPED_TRACE(theme);
    const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
        kDist, std::string("/") + c.page, page_for(c, theme), 20000, c.size);
    ASSERT_TRUE(r.finished()) << c.name << ", " << theme << " theme: " << r.what_happened();
    ASSERT_EQ(r.notes["done"], true) << r.what_happened();
    std::vector<std::string> checks;
    const auto found = orvane::testkit::axe_violations(r.notes, &checks);
    ASSERT_FALSE(checks.empty());
    for (const auto& check : checks) {
      std::size_t count = 0;
      for (const auto& v : found) count += v.check == check ? 1 : 0;
      std::cout << "axe: " << c.name << " (" << check << "), " << theme << " theme: " << count
                << " violation(s)\n";
    }
    for (const auto& v : found) {
      std::string nodes;
      for (const auto& n : v.nodes) nodes += "\n    " + n;
      ADD_FAILURE() << c.name << " (" << v.check << "), " << theme << " theme: " << v.rule
                    << ": " << v.help << nodes;
    }
  }
}

// What the Settings page's groups show: a device and an app, their permissions and grants.
const std::string kSettingsAnswers = R"JS({
  list_devices: [{ clientId: 'd1', name: DEV, kind: 'device', pairedAt: '2026-01-01T00:00:00Z',
    lastSeen: null, online: true }],
  get_principal_permissions: (args) => ({ kind: args.kind, id: args.id, name: DEV,
    role: 'viewer', defaultRole: 'presenter', hasExceptions: false,
    resources: [{ resource: 'input', label: 'Remote input', setting: 'inherit', hostSwitch: true,
      global: 'ask', unavailable: null, effective: 'ask', reason: 'Asks first' }] }),
  list_permission_grants: [{ kind: 'device', id: 'd1', resource: 'input', label: 'Remote input',
    expiresAtMs: 4102444800000 }],
  list_oauth_clients: [{ clientId: 'o1', name: APP, authorizedAt: '2026-01-02T00:00:00Z',
    lastUsed: null, toolCalls: 3, activeClientSessions: 0, sessions: [], agentSessions: [] }],
  get_mcp_targets: [{ id: 'code-agent', label: 'Code agent', installed: false, installable: true,
    detected: true, url: 'http://127.0.0.1:1/mcp', configPath: '/home/u/.agent.json',
    manualConfig: '{"mcpServers":{}}' }],
  get_global_permissions: (args) => ({ kind: args.kind, role: 'custom', resources: [
    { resource: 'connect', label: 'Connect', setting: 'ask', hostSwitch: true, unavailable: null,
      effective: 'ask', reason: 'The operator is asked', exceptions: 0 }] }),
})JS";

std::string settings_with(const std::string& more) {
  return "Object.assign(" + kSettingsAnswers + ", " + more + ")";
}

const std::string kSettingsReady =
    "byLabel('Forget ' + DEV) && byLabel('Revoke ' + APP) && byLabel('Manual setup for Code agent')";

// The capture window's answers for a picture or a take.
const std::string kEditorAnswers = R"JS({
  capture_window_state: { item: { kind: 'image', src: '/no-picture.png', title: 'Shot',
    placeholder: 'Capture', captureId: 'cap-1' } },
  capture_window_take_pictures: [],
  capture_menu_state: null,
  capture_edit_open: { sourcePath: '', sourceVersion: 0, width: 1920, height: 1080, scale: 1,
    pointsScale: 1, kind: 'display', sourceId: 'display:1', origin: null, crop: null, scene: null,
    annotationsOff: false, cursor: null, code: null, ocr: null, ax: null, textOff: false,
    uiOff: false, guess: null, describing: false, mosaicsBurned: false, originScene: null,
    originShapes: 0, draft: false, regions: [], raster: null, background: null, framing: null,
    unsaved: false },
})JS";

const std::string kPlayerAnswers = R"JS({
  capture_window_state: { item: { kind: 'video', src: '/none.mp4', title: 'Take',
    placeholder: 'Capture', captureId: 'rec-1' } },
  capture_window_take_pictures: [],
  capture_menu_state: null,
  capture_play_open: { videoPath: '/no/such/take.mp4', videoWhole: true, width: 1000,
    height: 500, crop: null, durationSecs: 4, edit: { channels: {}, marksOn: true } },
  capture_play_transcribe: null,
  cursor_textures: { textures: [{ id: 'captured', label: 'Captured' }] },
})JS";

// Thirteen captures on the Captures panel, one of them a take.
const std::string kHudAnswers = R"JS({
  captures_get_state: { captures: Array.from({ length: 13 }, (_, i) => ({ id: 'cap-' + i,
    path: '/no/such/' + i + '.png', title: i === 3 ? '' : 'Capture ' + i,
    mediaType: i === 5 ? 'video' : 'image' })), watcher: null, offers: [], transferTargets: [] },
  hud_get_layout: null,
  hud_screen_bars: [],
})JS";

// The controls panel while the host draws on its display.
const std::string kControlsAnswers = R"JS({
  controls_hud_get_state: { viewedSource: 'display:1', fallbackSource: 'display:1',
    drawingEnabled: true, recording: false, countdown: null, timelapse: null, hostDrawing: true,
    tool: 'pen', pointer: 'os', drawingPanel: true, nextCounter: 1, selectionStyle: null,
    canUndo: true, canRedo: false, isEmpty: false, hasInk: true, orphans: 0, orphansShown: false,
    coveredMarks: 0, webcam: {}, recordingAudio: {}, recordingKeys: { enabled: false },
    recordingArea: null, recordingCropped: false, scrolling: null },
})JS";

INSTANTIATE_TEST_SUITE_P(
    Pages, PagesAccess,
    ::testing::Values(
        PageCase{"settings", "index.html", "main", kSettingsAnswers,
                 orvane::testkit::axe_step("the page") +
                     R"JS(
    () => press('Forget ' + DEV),
    () => shown('[role="alertdialog"]'),)JS" +
                     orvane::testkit::axe_step("Forget") + R"JS(
    () => pressText('Cancel'),
    () => gone('[role="alertdialog"]'),
    () => press('Revoke ' + APP),
    () => shown('[role="alertdialog"]'),)JS" +
                     orvane::testkit::axe_step("Revoke") + R"JS(
    () => pressText('Cancel'),
    () => gone('[role="alertdialog"]'),
    () => press('Permissions of ' + DEV),
    () => shown('[role="dialog"][aria-label="Permissions of ' + DEV + '"]'),
    () => settle(300),)JS" +
                     orvane::testkit::axe_step("Permissions of a device") + R"JS(
    () => pressText('Close'),
    () => gone('[role="dialog"]'),
    () => press('Manual setup for Code agent'),
    () => shown('[role="dialog"][data-manual]'),)JS" +
                     orvane::testkit::axe_step("Manual setup of an agent") + R"JS(
    () => document.querySelector('[data-manual] [aria-label="Close"]').click(),
    () => gone('[role="dialog"]'),
    () => document.querySelector('button[aria-label="Factory reset"]').click(),
    () => shown('[role="alertdialog"]'),)JS" +
                     orvane::testkit::axe_step("Factory reset"),
                 kSettingsReady},
        PageCase{"settings: a permission prompt", "index.html", "main",
                 settings_with(R"JS({ list_pending_permissions: [{ requestId: 'r1',
    clientId: 'c1', resource: 'input', resourceLabel: 'Remote input', principalKind: 'device',
    principalName: DEV, requestedAt: '2026-01-01T00:00:00Z', expiresAtMs: 4102444800000, timesAsked: 3,
    detail: 'type a text' }] })JS"),
                 "() => settle(300)," + orvane::testkit::axe_step("the prompt"),
                 kSettingsReady + " && document.querySelector('.prompt.permission')"},
        PageCase{"settings: a connection prompt", "index.html", "main",
                 settings_with(R"JS({ list_pending_approvals: [{ clientId: 'c2', name: DEV,
    requestedAt: '2026-01-01T00:00:00Z', via: 'code', timesAsked: 3 }] })JS"),
                 "() => settle(300)," + orvane::testkit::axe_step("the prompt"),
                 kSettingsReady + " && document.querySelector('.prompt.approval')"},
        PageCase{"settings: an agent's session prompt", "index.html", "main",
                 settings_with(R"JS({ list_pending_agent_connections: [{ requestId: 'q1',
    principalKind: 'agent', principalId: 'o1', agentName: APP,
    requestedAt: '2026-01-01T00:00:00Z', expiresAtMs: 4102444800000, sourceId: 'window:5',
    sourceTitle: 'Editor', mode: 'input' }] })JS"),
                 "() => settle(300)," + orvane::testkit::axe_step("the prompt"),
                 kSettingsReady + " && document.querySelector('.prompt.agent-connection')"},
        PageCase{"editor", "capture.html", "capture:1", kEditorAnswers,
                 "() => settle(500)," + orvane::testkit::axe_step("the editor"),
                 "byLabel('Drawing surface')"},
        PageCase{"player", "capture.html", "capture:1", kPlayerAnswers,
                 "() => settle(500)," + orvane::testkit::axe_step("the player"),
                 "document.querySelector('.recording-player')"},
        PageCase{"captures panel", "hud.html", "hud", kHudAnswers,
                 "() => settle(500)," + orvane::testkit::axe_step("the panel"),
                 "document.querySelector('#root').children.length > 0", "1040,420"},
        PageCase{"controls panel", "controls-hud.html", "controls-hud", kControlsAnswers,
                 "() => settle(500)," + orvane::testkit::axe_step("the panel"),
                 "document.querySelector('#root').children.length > 0", "1040,420"},
        PageCase{"crop", "crop.html", "crop", "{}",
                 "() => settle(500)," + orvane::testkit::axe_step("the crop"),
                 "document.querySelector('#root').children.length > 0"},
        PageCase{"lent screen", "lent-screen.html", "lent-screen", "{}",
                 "() => settle(500)," + orvane::testkit::axe_step("the lent screen"),
                 "document.querySelector('#root').children.length > 0"},
        PageCase{"drawing overlay", "overlay.html", "overlay", "{}",
                 "() => settle(500)," + orvane::testkit::axe_step("the overlay"),
                 "document.querySelector('#root').children.length > 0"}),
    [](const ::testing::TestParamInfo<PageCase>& info) {
      std::string name;
      for (const char ch : std::string(info.param.name)) {
        if (std::isalnum(static_cast<unsigned char>(ch))) name += ch;
      }
      return name;
    });

}  // namespace
