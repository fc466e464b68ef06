// The Settings page's groups of who may reach this computer, in headless chromium with a
// stand-in for the program's bridge: paired devices (rename, disconnect, forget), authorized
// apps (revoke), the permission editor (kind, exceptions, one principal's dialog and its
// grants). Each control is found by its accessible name, each change sends the command the
// program answers, refusals are shown, and names chosen by clients stay text.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kDist = ORVANE_FRONTEND_DIST;

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// A device and an app whose names are markup; the bridge keeps every call and answers as the
// program would, but refuses a disconnect and a kind setting of "allow".
// `asking`: 0 nothing waits; 1 a device asks with a long account of what for; 2 that device
// and an app ask; 3 the device asks, and its request runs out in 1.5 s.
std::string page_with_access(const std::string& steps, int asking = 0) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = std::string("<script>window.__asking = ") +
                             std::to_string(asking) + ";</script>" + R"JS(<script>
window.__calls = [];
const DEV = '<img src=x onerror=alert(1)>';
const APP = '<i>Agent</i> <b>one</b>';
window.alert = () => document.documentElement.setAttribute('data-alerted', 'yes');
// With `__everyResource` set, a principal lists every resource, as the program's do.
const EVERY_RESOURCE = [['connect', 'Connect'], ['view', 'Screen'], ['clipboard', 'Clipboard'],
  ['files', 'Files'], ['terminal', 'Terminal'], ['audio', 'Sound'], ['camera', 'Camera'],
  ['captures', 'Captures'], ['agents', 'Agent tools']];
const principal = (args, setting) => ({ kind: args.kind, id: args.id, name: DEV, role: 'viewer',
  defaultRole: 'presenter', hasExceptions: setting !== 'inherit',
  resources: [{ resource: 'input', label: 'Remote input', setting, hostSwitch: true,
    global: 'ask', unavailable: null, effective: 'ask', reason: 'Asks <b>first</b>' }].concat(
    window.__everyResource ? EVERY_RESOURCE.map(([resource, label], i) => ({ resource, label,
      setting: 'inherit', hostSwitch: true, global: ['allow', 'ask', 'deny'][i % 3],
      unavailable: null, effective: ['allowed', 'ask', 'denied'][i % 3],
      reason: ['Allowed for all devices', 'The operator is asked', 'Not allowed'][i % 3] })) : []) });
const global = (kind) => ({ kind, role: 'custom', resources: [
  { resource: 'connect', label: 'Connect', setting: 'ask', hostSwitch: true, unavailable: null,
    effective: 'ask', reason: 'The operator is asked', exceptions: 1 },
  { resource: 'input', label: 'Remote input', setting: 'ask', hostSwitch: true,
    unavailable: 'injection-down', effective: 'unavailable', reason: 'injection-down',
    exceptions: 0 }] });
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args || {}]);
    record();
    switch (command) {
      case 'list_devices': return Promise.resolve([{ clientId: 'd1', name: DEV, kind: 'device',
        pairedAt: '2026-01-01T00:00:00Z', lastSeen: null, online: true },
        { clientId: 'd2', name: 'Tablet', kind: 'device', pairedAt: '2026-01-01T00:00:00Z',
          lastSeen: new Date(Date.now() - 60000).toISOString().replace('Z', '123456Z'),
          online: false },
        // Its connection went and its session waits for it to come back.
        { clientId: 'd3', name: 'Laptop', kind: 'device', pairedAt: '2026-01-01T00:00:00Z',
          lastSeen: null, online: true, away: new Date(Date.now() - 120000).toISOString() }]);
      case 'rename_device': return Promise.resolve(true);
      case 'forget_device': return Promise.resolve(true);
      case 'disconnect_device': return Promise.reject('the store is <b>locked</b>');
      case 'get_principal_permissions': return Promise.resolve(window.__role === undefined
        ? principal(args, 'inherit') : { ...principal(args, 'inherit'), role: window.__role });
      case 'set_principal_permission': return Promise.resolve(principal(args, args.setting));
      // A role that one timed grant makes more than the role set reads as its own.
      case 'set_principal_role': return Promise.resolve({ ...principal(args, 'inherit'), role: 'custom' });
      case 'end_permission_grant': return Promise.resolve(principal(args, 'inherit'));
      case 'list_permission_grants': return Promise.resolve([{ kind: 'device', id: 'd1',
        resource: 'input', label: 'Remote input', expiresAtMs: 4102444800000 }]);
      case 'list_oauth_clients': return Promise.resolve([{ clientId: 'o1', name: APP,
        authorizedAt: '2026-01-02T00:00:00Z', lastUsed: null, toolCalls: 3,
        activeClientSessions: 0, sessions: [], agentSessions: [] }]);
      case 'revoke_oauth_client': return Promise.resolve(true);
      case 'get_global_permissions': return Promise.resolve(global(args.kind));
      case 'set_global_permission': return Promise.reject('unknown global permission "allow"?');
      case 'set_global_role': return Promise.resolve(global(args.kind));
      case 'list_permission_exceptions': return Promise.resolve([{ kind: 'device', id: 'd1',
        name: DEV, resource: 'connect', setting: 'deny' }]);
      // With `__asking` set, a device asks for a permission with a long account of what for.
      case 'list_pending_permissions': {
        const device = { requestId: 'r1', clientId: 'd1', resource: 'terminal',
          resourceLabel: 'Terminal', principalKind: 'device', principalName: 'Trial Phone',
          requestedAt: '2026-01-01T00:00:00Z', expiresAtMs: Date.now() + 300000, timesAsked: 3,
          detail: 'run make\n'.repeat(40) };
        const app = { requestId: 'r2', clientId: 'o1', resource: 'connect',
          resourceLabel: 'Connect', principalKind: 'agent', principalName: 'Other App',
          requestedAt: '2026-01-01T00:00:01Z', expiresAtMs: Date.now() + 300000, timesAsked: 1,
          detail: null };
        if (window.__asking === 1) return Promise.resolve([device]);
        if (window.__asking === 2) return Promise.resolve([device, app]);
        if (window.__asking === 3) return Promise.resolve([{ ...device, expiresAtMs: Date.now() + 1500 }]);
        return Promise.resolve([]);
      }
      case 'deny_all_pending': return Promise.resolve(true);
      case 'respond_permission': return Promise.resolve(null);
    }
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(event, cb) { (window.__on[event] = window.__on[event] || []).push(cb); return () => {}; } };
window.__on = {};
const send = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload, event));
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
const byLabel = (label, within) => (within || document).querySelector('[aria-label="' + label + '"]');
const group = (name) => byLabel(name);
const pick = (label, value, within) => { const s = byLabel(label, within); s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true })); };
const press = (label, within) => byLabel(label, within).click();
const confirmWith = (text) => [...document.querySelectorAll('[role="alertdialog"] button')]
  .find((b) => b.textContent === text).click();
const failure = (name) => { const f = group(name).querySelector('.failure'); return f ? f.textContent : null; };
)JS" + orvane::testkit::page_step_driver(steps, "byLabel('Name of ' + DEV) && !byLabel('Role of ' + DEV).disabled && byLabel('Revoke ' + APP) && byLabel('Reset Connect for ' + DEV)") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

TEST(SettingsPageAccess, DevicesAppsAndPermissionsSendTheirCommandsAndShowRefusals) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    // Enter in the name field renames the device.
    () => { const f = byLabel('Name of ' + DEV); f.value = 'Den';
            f.dispatchEvent(new Event('input', { bubbles: true }));
            f.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })); },
    () => () => calls('rename_device').length === 1,
    () => { note('renamed', calls('rename_device')[0]); pick('Role of ' + DEV, 'operator'); },
    () => () => calls('set_principal_role').length === 1,
    () => () => byLabel('Role of ' + DEV).querySelector('option[value="custom"]'),
    () => { note('role', calls('set_principal_role')[0]);
            const role = byLabel('Role of ' + DEV);
            note('role shown', [role.value, role.selectedIndex >= 0 ? role.options[role.selectedIndex].textContent : '']);
            press('Disconnect ' + DEV); },
    () => () => failure('Devices and computers') !== null,
    () => { note('disconnect', calls('disconnect_device')[0]);
            note('disconnect refused', failure('Devices and computers'));
            press('Forget ' + DEV); },
    () => () => document.querySelector('[role="alertdialog"]'),
    () => { note('forget asked', calls('forget_device').length); confirmWith('Forget'); },
    () => () => calls('forget_device').length === 1,
    () => { note('forgot', calls('forget_device')[0]); press('Revoke ' + APP); },
    () => () => document.querySelector('[role="alertdialog"]'),
    () => { note('revoke asked', calls('revoke_oauth_client').length); confirmWith('Revoke'); },
    () => () => calls('revoke_oauth_client').length === 1,
    () => { note('revoked', calls('revoke_oauth_client')[0]); press('Reset Connect for ' + DEV); },
    () => () => calls('set_principal_permission').length === 1,
    () => { note('reset', calls('set_principal_permission')[0]);
            pick('Connect for Devices', 'allow'); },
    () => () => failure('Permissions') !== null,
    () => { note('kind refused', failure('Permissions'));
            note('kind setting kept', byLabel('Connect for Devices').value);
            pick('Permissions for', 'agent'); },
    () => () => calls('get_global_permissions').some((a) => a.kind === 'agent') && byLabel('Connect for Apps'),
    // One principal's dialog: its own setting and the end of its grant.
    () => press('Permissions of ' + DEV, group('Devices and computers')),
    () => () => document.querySelector('[role="dialog"][aria-label="Permissions of ' + DEV + '"]') &&
                byLabel('End grant of Remote input for ' + DEV),
    () => { __calls = []; pick('Remote input for ' + DEV, 'deny'); },
    () => () => calls('set_principal_permission').length === 1 && byLabel('Remote input for ' + DEV).value === 'deny',
    () => { note('own', calls('set_principal_permission')[0]);
            press('End grant of Remote input for ' + DEV); },
    () => () => calls('end_permission_grant').length === 1,
    () => { note('ended', calls('end_permission_grant')[0]);
            note('dialog', document.querySelector('[role="dialog"][aria-label^="Permissions of"]').textContent);
            note('kinds', group('Permissions').textContent);
            note('devices', group('Devices and computers').textContent);
            note('apps', group('Authorized apps').textContent); },)";
  const orvane::testkit::PageRun r =
      orvane::testkit::run_driven_page(kDist, "/index.html", page_with_access(steps), 10000,
                                       "1200,900");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["renamed"], Value::parse(R"({"clientId":"d1","name":"Den"})"));
  EXPECT_EQ(r.notes["role"],
            Value::parse(R"({"kind":"device","id":"d1","role":"operator"})"));
  // The device's role stays shown whatever it was allowed.
  EXPECT_EQ(r.notes["role shown"], Value::parse(R"(["custom","Custom"])"));
  EXPECT_EQ(r.notes["disconnect"], Value::parse(R"({"clientId":"d1"})"));
  // (Notes come back as the document wrote its attribute: markup characters escaped.)
  EXPECT_EQ(r.notes["disconnect refused"], "the store is &lt;b&gt;locked&lt;/b&gt;");
  // Forgetting and revoking wait for the confirmation.
  EXPECT_EQ(r.notes["forget asked"], 0);
  EXPECT_EQ(r.notes["forgot"], Value::parse(R"({"clientId":"d1"})"));
  EXPECT_EQ(r.notes["revoke asked"], 0);
  EXPECT_EQ(r.notes["revoked"], Value::parse(R"({"clientId":"o1"})"));
  EXPECT_EQ(r.notes["reset"], Value::parse(
      R"({"kind":"device","id":"d1","resource":"connect","setting":"inherit"})"));
  EXPECT_EQ(r.notes["kind refused"], "unknown global permission \"allow\"?");
  EXPECT_EQ(r.notes["kind setting kept"], "ask");
  EXPECT_EQ(r.notes["own"], Value::parse(
      R"({"kind":"device","id":"d1","resource":"input","setting":"deny"})"));
  EXPECT_EQ(r.notes["ended"],
            Value::parse(R"({"kind":"device","id":"d1","resource":"input"})"));
  // An unavailable resource reads as the page text of its reason, never as the reason's code.
  const std::string kinds = r.notes["kinds"].get<std::string>();
  EXPECT_NE(kinds.find("This computer isn't accepting input"), std::string::npos) << kinds;
  EXPECT_EQ(kinds.find("injection-down"), std::string::npos) << kinds;
  // Times read to the minute in the user's time zone: today's as "Today" and the time, an
  // older one with its date; never the stored text.
  const std::string devices = r.notes["devices"].get<std::string>();
  const std::string apps = r.notes["apps"].get<std::string>();
  const std::regex today(R"(Last seen Today \d{1,2}:\d\d( [AP]M)?)");
  const std::regex away(R"(Device · Away since Today \d{1,2}:\d\d( [AP]M)?)");
  const std::regex dated(R"(Authorized (\d{1,2} \w{3} 2026|\w{3} \d{1,2}, 2026),? \d{1,2}:\d\d( [AP]M)?)");
  EXPECT_TRUE(std::regex_search(devices, today)) << devices;
  EXPECT_TRUE(std::regex_search(devices, away)) << devices;
  EXPECT_TRUE(std::regex_search(apps, dated)) << apps;
  EXPECT_EQ(devices.find("Z"), std::string::npos) << devices;
  EXPECT_EQ(apps.find("T00:00"), std::string::npos) << apps;
  const std::string dialog = r.notes["dialog"].get<std::string>();
  EXPECT_NE(dialog.find("Permissions of &lt;img src=x onerror=alert(1)&gt;"), std::string::npos)
      << dialog;
  EXPECT_NE(dialog.find("Asks &lt;b&gt;first&lt;/b&gt;"), std::string::npos) << dialog;
  // The names are text: no element came from them and nothing ran.
  const auto body = r.dom.find("<body");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(r.dom.find("<img", body), std::string::npos);
  EXPECT_EQ(r.dom.find("<i>Agent", body), std::string::npos);
  EXPECT_NE(r.dom.find("&lt;i&gt;Agent&lt;/i&gt; &lt;b&gt;one&lt;/b&gt;", body), std::string::npos);
  EXPECT_EQ(r.dom.find("data-alerted=\"yes\""), std::string::npos);
}


// The device's role combo shows a role in every state a device can be allowed in: the program
// answers the role its permissions make (a grant for this session or one that a restart ended
// leaves the role as it was; "always" makes the permission the device's own, which is a role's
// or "Custom"; a grant ended or a permission changed in the Permissions dialog likewise), and
// the page reads it again on each change. A role the page has no name for shows as it comes.
TEST(SettingsPageAccess, ADevicesRoleIsShownWhateverItWasAllowed) {
  struct State {
    const char* how;
    const char* role;
    const char* shown;
  };
  const std::vector<State> states = {
      {"as paired", "presenter", "Presenter"},
      {"allowed a terminal for this session", "presenter", "Presenter"},
      {"allowed a terminal always", "custom", "Custom"},
      {"given every permission always", "full-control", "Full control"},
      {"after a restart, the session's grants gone", "presenter", "Presenter"},
      {"with custom permissions from the Permissions dialog", "custom", "Custom"},
      {"its grant ended in the Permissions dialog", "viewer", "Viewer"},
      {"set to a role in the combo", "operator", "Operator"},
      {"a role this page has no name for", "owner", "owner"},
  };
  std::string steps;
  for (std::size_t i = 0; i < states.size(); ++i) {
    const std::string n = std::to_string(i);
    // Read once the page has shown the role, or two seconds after the change.
    steps += "() => { window.__role = '" + std::string(states[i].role) +
             "'; window.__until = Date.now() + 2000; send('permissions:changed', null); },\n"
             "() => () => byLabel('Role of ' + DEV).value === window.__role || "
             "Date.now() > window.__until,\n"
             "() => { const r = byLabel('Role of ' + DEV);\n"
             "        note('" + n + "', [r.value, r.selectedIndex >= 0 ? "
             "r.options[r.selectedIndex].textContent : '', r.disabled]); },\n";
  }
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_access(steps), 10000, "1200,900");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (std::size_t i = 0; i < states.size(); ++i) {
    EXPECT_EQ(r.notes[std::to_string(i)],
              Value::array({Value(states[i].role), Value(states[i].shown), Value(false)}))
        << states[i].how;
  }
}

}  // namespace

namespace {

// The activity with a shown display, an app, a browser session, a cloud conversation and a
// watcher, all named with markup; terminals of one device, one in tmux with its tail; the
// streaming quality. The bridge keeps every call; ending the browser session is refused.
std::string page_with_activity(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"JS(<script>
window.__calls = [];
const N = (s) => '<b>' + s + '</b>';
window.alert = () => document.documentElement.setAttribute('data-alerted', 'yes');
const activity = { devices: [{ clientId: 'd1', kind: 'device', name: N('Phone') }],
  agentClients: [{ clientId: 'c1', principalKind: 'agent', principalId: 'o1', agentName: N('Browser'),
    startedAt: '2026-01-01T00:00:00Z', online: true }],
  agentSessions: [{ sessionId: 's1', oauthClientId: 'o1', agentName: N('App'),
    startedAt: '2026-01-01T00:00:00Z', lastActiveAt: '2026-01-01T00:00:00Z' }],
  cloudConversations: [{ agentId: 'a1', conversation: 'k1', agentName: N('Cloud'),
    startedAt: '2026-01-01T00:00:00Z' }],
  watchers: [], allowed: { d1: [{ resource: 'input', label: 'Remote input' }], s1: [] },
  terminals: [], virtualMonitors: [], viewing: 'display:1', recording: null, drawing: false,
  ink: [], transfers: [], pointerAway: null, pointerHere: null, summary: 'screen shared' };
const tab = (tabId, session, tail) => ({ clientId: 'd1', tabId, principalKind: 'device',
  principalId: 'd1', principalName: N('Phone'), openedAt: 0, cols: 80, rows: 24, command: null,
  attachment: 'orphaned', detachedAt: 0, busy: null, tmux: session, session,
  attach: session ? 'tmux attach -t ' + session : null, tail });
const terminals = { supported: true, enabled: true, tmux: true, tmuxShells: false,
  active: [tab('t1', null, []), tab('t2', 'work', ['$ make', '<i>done</i>'])],
  joinApps: [], joinApp: null, shells: [{ name: 'bash', path: '/bin/bash' }, { name: 'zsh', path: '/bin/zsh' }],
  shell: null };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args || {}]);
    record();
    switch (command) {
      case 'get_activity': return Promise.resolve(activity);
      case 'list_watchers': return Promise.resolve([{ id: 7, name: N('Watcher'), connectedAt: '2026-01-01T00:00:00Z' }]);
      case 'list_capture_sources': return Promise.resolve({ permission: { supported: true, granted: true },
        available: [{ id: 'display:1', kind: 'display', title: N('Screen 1'), width: 1920, height: 1080 }], shared: [] });
      case 'revoke_agent_session': return Promise.reject('that session is <b>gone</b>');
      case 'get_terminal_state': return Promise.resolve(terminals);
      case 'get_quality_state': return Promise.resolve({ preset: 'balanced' });
      case 'end_agent_session': case 'end_cloud_conversation': case 'terminate_watcher':
      case 'keep_terminal': case 'kill_terminal': case 'kill_terminal_session':
      case 'kill_terminals_for_principal': case 'open_terminal_session': case 'set_terminal_shell':
      case 'set_terminal_tmux_enabled': case 'set_quality_preset':
        return Promise.resolve(null);
    }
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const press = (label) => byLabel(label).click();
const pick = (label, value) => { const s = byLabel(label); s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true })); };
const group = (name) => byLabel(name);
)JS" + orvane::testkit::page_step_driver(steps, "byLabel('Disconnect watcher ' + N('Watcher')) && byLabel('End all terminals of ' + N('Phone')) && byLabel('Streaming quality').value === 'balanced' && group('Activity').querySelector('.viewing')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// Every dialog of these groups, in a window of 760 x 560: it lies inside the window, scrolls
// inside itself when it is taller, shows its Close (or Cancel) where a click reaches it, breaks
// no word across lines, and goes on Escape without doing what it asks.
TEST(SettingsPageAccess, EveryDialogFitsASmallWindowKeepsItsCloseInViewAndClosesOnEscape) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => { window.__everyResource = true;
            window.__look = (selector, close) => {
              const d = document.querySelector(selector);
              const b = d.getBoundingClientRect();
              const inside = (r) => r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight &&
                                    r.right <= innerWidth;
              const button = [...d.querySelectorAll('button')]
                .find((e) => e.textContent.trim() === close);
              const c = button.getBoundingClientRect();
              const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
              const broken = [];
              const walk = document.createTreeWalker(d, NodeFilter.SHOW_TEXT);
              for (let t = walk.nextNode(); t; t = walk.nextNode()) {
                const re = /\S+/g;
                for (let m = re.exec(t.data); m; m = re.exec(t.data)) {
                  const range = document.createRange();
                  range.setStart(t, m.index);
                  range.setEnd(t, m.index + m[0].length);
                  const lines = new Set([...range.getClientRects()].map((r) => Math.round(r.top)));
                  if (lines.size > 1) broken.push(m[0]);
                }
              }
              return { inside: inside(b), closeShown: inside(c) && !!hit && button.contains(hit),
                       scrolls: d.scrollHeight <= d.clientHeight ||
                                getComputedStyle(d).overflowY === 'auto',
                       tall: d.scrollHeight > d.clientHeight, broken: broken.join(' ') };
            };
            window.__escape = () => document.body.dispatchEvent(
              new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
            press('Permissions of ' + DEV, group('Devices and computers')); },
    () => () => document.querySelector('[role="dialog"]') && byLabel('Agent tools for ' + DEV),
    () => { note('device permissions', __look('[role="dialog"]', 'Close')); __escape(); },
    () => () => !document.querySelector('[role="dialog"]'),
    () => press('Permissions of ' + APP),
    () => () => document.querySelector('[role="dialog"]') && byLabel('Agent tools for ' + APP),
    () => { note('app permissions', __look('[role="dialog"]', 'Close')); __escape(); },
    () => () => !document.querySelector('[role="dialog"]'),
    () => press('Forget ' + DEV),
    () => () => document.querySelector('[role="alertdialog"]'),
    () => { note('forget', __look('[role="alertdialog"]', 'Cancel')); __escape(); },
    () => () => !document.querySelector('[role="alertdialog"]'),
    () => press('Revoke ' + APP),
    () => () => document.querySelector('[role="alertdialog"]'),
    () => { note('revoke', __look('[role="alertdialog"]', 'Cancel')); __escape(); },
    () => () => !document.querySelector('[role="alertdialog"]'),
    () => { note('forgot', calls('forget_device').length);
            note('revoked', calls('revoke_oauth_client').length); },)";
  const orvane::testkit::PageRun r =
      orvane::testkit::run_driven_page(kDist, "/index.html", page_with_access(steps), 10000,
                                       "760,560");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (const char* dialog : {"device permissions", "app permissions", "forget", "revoke"}) {
    const Value& seen = r.notes[dialog];
    EXPECT_EQ(seen["inside"], true) << dialog << ": " << seen.dump();
    EXPECT_EQ(seen["closeShown"], true) << dialog << ": " << seen.dump();
    EXPECT_EQ(seen["scrolls"], true) << dialog << ": " << seen.dump();
    EXPECT_EQ(seen["broken"], "") << dialog << ": words broken across lines";
  }
  // The permissions of one principal are taller than the window: they scroll.
  EXPECT_EQ(r.notes["device permissions"]["tall"], true);
  // Escape answered no question.
  EXPECT_EQ(r.notes["forgot"], 0);
  EXPECT_EQ(r.notes["revoked"], 0);
}

// The question a device asks, in a window of 760 x 560 and taller than it: it scrolls inside
// itself with its answers in view, and Escape answers "Don't allow".
TEST(SettingsPageAccess, TheOperatorsQuestionFitsASmallWindowAndEscapeDoesNotAllow) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => document.querySelector('.prompt.permission'),
    () => { const d = document.querySelector('.prompt.permission');
            const b = d.getBoundingClientRect();
            const button = [...d.querySelectorAll('button')]
              .find((e) => e.textContent.trim() === "Don't allow");
            const c = button.getBoundingClientRect();
            const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
            note('question', { inside: b.top >= 0 && b.bottom <= innerHeight && b.left >= 0 &&
                                       b.right <= innerWidth,
                               answerShown: !!hit && button.contains(hit),
                               tall: d.scrollHeight > d.clientHeight });
            document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })); },
    () => () => !document.querySelector('.prompt.permission'),
    () => note('answered', calls('respond_permission')),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_access(steps, 1), 10000, "760,560");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["question"], Value::parse(R"({"inside":true,"answerShown":true,"tall":true})"));
  EXPECT_EQ(r.notes["answered"], Value::parse(R"([{"requestId":"r1","allowed":false}])"));
}

// Two requests wait: the dialog of the first says who else asks, and its one button refuses
// them all, and all the dialogs close.
TEST(SettingsPageAccess, TheOperatorsQuestionTellsWhoElseAsksAndRefusesThemAll) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => document.querySelector('.prompt.permission .prompt-others'),
    () => { note('others', document.querySelector('.prompt.permission .prompt-others').textContent);
            [...document.querySelectorAll('.prompt.permission button')]
              .find((e) => e.textContent.trim() === "Don't allow any").click(); },
    () => () => !document.querySelector('.prompt'),
    () => { note('refused', calls('deny_all_pending').length);
            note('answered', calls('respond_permission').length); },)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_access(steps, 2), 10000, "760,560");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["others"], "1 more request is waiting: Other App");
  EXPECT_EQ(r.notes["refused"], 1);
  EXPECT_EQ(r.notes["answered"], 0);
}

// A request whose time runs out is no longer asked: its dialog closes by itself.
TEST(SettingsPageAccess, AnExpiredRequestsQuestionCloses) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => document.querySelector('.prompt.permission'),
    () => note('shown', Date.now()),
    () => () => !document.querySelector('.prompt.permission'),
    () => note('answered', calls('respond_permission').length),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_access(steps, 3), 10000, "760,560");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["answered"], 0);
}

TEST(SettingsPageAccess, ActivityTerminalsAndQualityEndWhatIsRunning) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => group('Activity').querySelector('.viewing').textContent.includes('Screen 1'),
    () => { note('activity', group('Activity').textContent);
            note('terminals', group('Terminal sessions').textContent);
            note('keep offered', ['t1', 't2'].map((t) => !!byLabel('Keep terminal ' + t + ' of ' + N('Phone'))));
            press('End session of ' + N('App'));
            press('End conversation with ' + N('Cloud'));
            press('Disconnect watcher ' + N('Watcher'));
            press('End browser session of ' + N('Browser')); },
    () => () => group('Activity').querySelector('.failure'),
    () => { note('refused', group('Activity').querySelector('.failure').textContent);
            press('Keep terminal t1 of ' + N('Phone'));
            press('End terminal t2 of ' + N('Phone'));
            press('End tmux session work');
            press('Open tmux session work');
            press('End all terminals of ' + N('Phone'));
            pick('Shell', '/bin/zsh');
            pick('Shell', '');
            byLabel('Open shells in tmux').click();
            pick('Streaming quality', 'dataSaver'); },
    () => () => calls('set_quality_preset').length === 1,
    () => { for (const c of ['end_agent_session', 'revoke_agent_session', 'end_cloud_conversation',
              'terminate_watcher', 'keep_terminal', 'kill_terminal', 'kill_terminal_session',
              'open_terminal_session', 'kill_terminals_for_principal', 'set_terminal_shell',
              'set_terminal_tmux_enabled', 'set_quality_preset']) note(c, calls(c)); },)";
  const orvane::testkit::PageRun r =
      orvane::testkit::run_driven_page(kDist, "/index.html", page_with_activity(steps), 10000,
                                       "1200,900");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const std::string activity = r.notes["activity"].get<std::string>();
  for (const char* shown : {"Screen shared: &lt;b&gt;Screen 1&lt;/b&gt;",
                            "&lt;b&gt;Phone&lt;/b&gt; may use Remote input.",
                            "&lt;b&gt;App&lt;/b&gt; may use nothing beyond its connection."}) {
    EXPECT_NE(activity.find(shown), std::string::npos) << shown << "\n" << activity;
  }
  EXPECT_NE(r.notes["terminals"].get<std::string>().find("$ make\n&lt;i&gt;done&lt;/i&gt;"),
            std::string::npos)
      << r.notes["terminals"];
  // A terminal already kept is not offered again; tmux tabs are kept like the others.
  EXPECT_EQ(r.notes["keep offered"], Value::parse("[true,true]"));
  EXPECT_EQ(r.notes["refused"], "that session is &lt;b&gt;gone&lt;/b&gt;");
  const std::vector<std::pair<const char*, const char*>> sent = {
      {"end_agent_session", R"([{"sessionId":"s1"}])"},
      {"revoke_agent_session", R"([{"clientId":"c1"}])"},
      {"end_cloud_conversation", R"([{"agentId":"a1","conversation":"k1"}])"},
      {"terminate_watcher", R"([{"id":7}])"},
      {"keep_terminal", R"([{"clientId":"d1","tabId":"t1"}])"},
      {"kill_terminal", R"([{"clientId":"d1","tabId":"t2"}])"},
      {"kill_terminal_session", R"([{"clientId":"d1","tabId":"t2"}])"},
      {"open_terminal_session", R"([{"session":"work"}])"},
      {"kill_terminals_for_principal", R"([{"kind":"device","id":"d1"}])"},
      {"set_terminal_shell", R"([{"path":"/bin/zsh"},{"path":null}])"},
      {"set_terminal_tmux_enabled", R"([{"enabled":true}])"},
      {"set_quality_preset", R"([{"preset":"dataSaver"}])"},
  };
  for (const auto& [command, args] : sent) EXPECT_EQ(r.notes[command], Value::parse(args)) << command;
  const auto body = r.dom.find("<body");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(r.dom.find("<b>", body), std::string::npos);
  EXPECT_EQ(r.dom.find("<i>", body), std::string::npos);
  EXPECT_EQ(r.dom.find("data-alerted=\"yes\""), std::string::npos);
}

}  // namespace

namespace {

// The built page in a short window, so that the Activity list starts below the fold, with a
// bridge whose activity is empty at first; it keeps the listeners the page registers, so the
// steps can send it the program's events, and notes every call.
std::string page_with_quiet_activity(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"JS(<script>
window.__calls = [];
const state = { activity: { devices: [], agentClients: [], agentSessions: [],
  cloudConversations: [], watchers: [], allowed: {}, terminals: [], virtualMonitors: [],
  viewing: null, recording: null, drawing: false, ink: [], transfers: [], pointerAway: null,
  pointerHere: null, summary: 'no activity' } };
const listeners = {};
const emit = (event) => (listeners[event] || []).forEach((cb) => cb(null, event));
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args || {}]);
    record();
    if (command === 'get_activity') return Promise.resolve(JSON.parse(JSON.stringify(state.activity)));
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(event, callback) {
    (listeners[event] = listeners[event] || []).push(callback);
    return () => { listeners[event] = listeners[event].filter((cb) => cb !== callback); };
  } };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
const list = () => document.querySelector('section[aria-label="Activity"]');
const reads = () => calls('get_activity').length;
const below = () => list().getBoundingClientRect().top >= window.innerHeight;
let since = 0;
const waited = (ms) => { const from = Date.now(); return () => Date.now() - from >= ms; };
// The page's clocks that run now, by period.
const clocks = {};
const setIntervalOf = window.setInterval.bind(window), clearIntervalOf = window.clearInterval.bind(window);
window.setInterval = (fn, ms, ...rest) => { const id = setIntervalOf(fn, ms, ...rest); clocks[id] = ms; return id; };
window.clearInterval = (id) => { delete clocks[id]; clearIntervalOf(id); };
const running = (ms) => Object.values(clocks).filter((m) => m === ms).length;
const apps = () => document.querySelector('section[aria-label="Authorized apps"]');
const appReads = () => calls('list_oauth_clients').length;
)JS" + orvane::testkit::page_step_driver(steps, "list() && list().textContent.includes('Nobody is connected')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// Off the screen the Activity list follows the program's events only: nothing is asked while
// nothing happens, and an event brings what changed. On the screen it is read at once, and
// then every few seconds, so that what changes with no event (a cloud conversation that
// begins) shows too.
TEST(SettingsPageAccess, ActivityIsReadOnEventsAndEveryFewSecondsOnlyWhileOnTheScreen) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => waited(3000),
    () => { note('below the fold', below()); since = reads(); },
    () => waited(20000),
    () => { note('idle reads', reads() - since); since = reads();
            state.activity.devices = [{ clientId: 'd1', kind: 'device', name: 'Phone' }];
            state.activity.allowed = { d1: [] };
            emit('devices:changed'); },
    () => () => list().textContent.includes('Phone'),
    () => { note('reads for the event', reads() - since); since = reads();
            list().scrollIntoView(); },
    () => () => reads() > since,
    () => { since = reads();
            state.activity.cloudConversations = [{ agentId: 'a1', conversation: 'k1',
              agentName: 'Cloud', startedAt: '2026-01-01T00:00:00Z' }]; },
    () => () => list().textContent.includes('Cloud'),
    () => { since = reads(); },
    () => waited(20000),
    () => note('reads on the screen', reads() - since),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_quiet_activity(steps), 90000, "1200,600");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  ASSERT_EQ(r.notes["below the fold"], true);
  EXPECT_EQ(r.notes["idle reads"], 0);
  EXPECT_EQ(r.notes["reads for the event"], 1);
  // Every 5 s for 20 s.
  EXPECT_GE(r.notes["reads on the screen"].get<int>(), 3);
}

// The Authorized apps list is read again once a minute only while it is on the screen (when
// each app was last used moves on without an event): scrolled away, or in a hidden Settings
// window, it runs no clock; back on the screen it is read at once.
TEST(SettingsPageAccess, AuthorizedAppsRunTheirMinuteClockOnlyWhileOnTheScreen) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => waited(1000),
    () => { note('apps below the fold', apps().getBoundingClientRect().top >= window.innerHeight);
            note('clocks off the screen', running(60000)); since = appReads();
            apps().scrollIntoView(); },
    () => () => appReads() > since && running(60000) === 1,
    () => { note('reads on coming into view', appReads() - since);
            note('clocks on the screen', running(60000)); window.scrollTo(0, 0); },
    () => () => running(60000) === 0,
    () => note('clocks scrolled away', running(60000)),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_quiet_activity(steps), 60000, "1200,600");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["apps below the fold"], true);
  EXPECT_EQ(r.notes["clocks off the screen"], 0);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["reads on coming into view"], 1);
  EXPECT_EQ(r.notes["clocks on the screen"], 1);
  EXPECT_EQ(r.notes["clocks scrolled away"], 0);
}

}  // namespace
