// The Settings page's "Agents" and "Agent tools" groups in headless chromium, the program
// stood in for at the bridge: the rows, their actions and what a refusal shows, the manual
// set-up dialog and its copy, the tool switches and their reading again after the
// experiments changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace agents_page {
namespace {

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kDist = ORVANE_FRONTEND_DIST;

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// The built page with `bridge` (JavaScript answering `answer(command, args)`) and the steps.
orvane::testkit::PageRun run_settings(const std::string& bridge, const std::string& steps,
                                      const std::string& ready,
                                      const std::string& size = "1200,4000") {
  const std::string script = R"JS(<script>
window.__calls = [];
document.documentElement.dataset.orvaneSurfaceReady = '1';
const listeners = {};
const later = (ms, f) => new Promise((ok, no) => setTimeout(() => { try { ok(f()); } catch (e) { no(e); } }, ms));
)JS" + bridge + R"JS(
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]); record();
    const a = answer(command, args);
    if (a !== undefined) return a;
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(event, callback) { (listeners[event] = listeners[event] || []).push(callback); return () => {}; } };
const q = (s) => document.querySelector(s);
const text = (s) => { const e = q(s); return e ? e.textContent : null; };
)JS" + orvane::testkit::page_step_driver(steps, ready) +
                             "</script>";
  std::string index = orvane::testkit::with_head_script(read_bytes(kDist / "index.html"), script);
  return orvane::testkit::run_driven_page(kDist, "/index.html", index, 12000, size);
}

// The manual setup of an agent with a long configuration, in a window of 760 x 560: the
// dialog lies inside the window and scrolls inside itself with its Close in view, and
// Escape closes it.
TEST(SettingsPageAgents, TheManualSetupFitsASmallWindowAndClosesOnEscape) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string bridge = R"JS(
const answer = (command) => {
  if (command === 'get_mcp_targets') return Promise.resolve([{ id: 'zed', label: 'Zed',
    installed: false, installable: true, detected: false, url: 'http://127.0.0.1:36401/mcp',
    configPath: '/home/u/.config/zed/settings.json',
    manualConfig: '{\n' + '  "line": "of the configuration",\n'.repeat(60) + '}' }]);
  return undefined;
};
)JS";
  const std::string steps = R"JS(
() => { q('[aria-label="Manual setup for Zed"]').click();
        return () => q('[role="dialog"]') !== null; },
() => { const d = q('[role="dialog"]');
        const b = d.getBoundingClientRect();
        const close = d.querySelector('button[aria-label="Close"]');
        const c = close.getBoundingClientRect();
        const hit = document.elementFromPoint(c.left + c.width / 2, c.top + c.height / 2);
        note('dialog', { inside: b.top >= 0 && b.bottom <= innerHeight && b.left >= 0 &&
                                 b.right <= innerWidth,
                         closeShown: !!hit && close.contains(hit),
                         tall: d.scrollHeight > d.clientHeight });
        document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        return () => q('[role="dialog"]') === null; },
)JS";
  const auto r = run_settings(bridge, steps, "document.querySelector('[data-mcp-target]')",
                              "760,560");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["dialog"], Value::parse(R"({"inside":true,"closeShown":true,"tall":true})"));
}

TEST(SettingsPageAgents, RowsActionsRefusalsAndTheManualSetup) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string bridge = R"JS(
const target = (id, label, installed, installable, detected, manual) => ({ id, label, installed,
  installable, detected, url: 'http://127.0.0.1:36401/mcp', configPath: manual ? '/home/u/.config/' + id + '.json' : '',
  manualConfig: manual ? '{"mcpServers": {"orvane": {}}}' : '' });
const before = [target('claude-desktop', 'Claude Desktop', true, true, true, true),
                target('cursor', 'Cursor', false, true, true, false),
                target('zed', 'Zed', false, true, false, true)];
const after = [before[0], target('cursor', 'Cursor', true, true, true, false), before[2]];
const answer = (command, args) => {
  if (command === 'get_mcp_targets') return Promise.resolve(before);
  if (command === 'install_mcp') return later(300, () => after);
  if (command === 'uninstall_mcp') return later(300, () => { throw 'writing /home/u/.config/claude-desktop.json: permission denied'; });
  if (command === 'write_clipboard') return Promise.resolve(null);
  return undefined;
};
const row = (id) => q('[data-mcp-target="' + id + '"]');
const rows = () => [...document.querySelectorAll('[data-group="agents"] [data-mcp-target]')].map((r) => ({
  id: r.dataset.mcpTarget, badge: r.querySelector('.badge').textContent,
  about: r.querySelector('.skill-about > div:nth-child(2)').textContent,
  manual: r.querySelector('a') ? r.querySelector('a').getAttribute('aria-label') : null,
  actions: [...r.querySelectorAll('button')].map((b) => b.getAttribute('aria-label') + '|' + b.textContent) }));
const button = (name) => q('[data-group="agents"] button[aria-label="' + name + '"]');
)JS";
  const std::string steps = R"JS(
() => { note('rows', rows()); note('endpoint', text('[aria-label="MCP endpoint"]'));
        button('Add Cursor').click(); return () => button('Add Cursor').textContent === 'Adding…'; },
() => { note('adding', button('Add Cursor').textContent);
        return () => row('cursor').querySelector('.badge').textContent === 'Added'; },
() => { note('added', rows()[1]); button('Remove Claude Desktop').click();
        return () => button('Remove Claude Desktop').textContent === 'Removing…'; },
() => () => q('[data-group="agents"] .failure') !== null && !button('Remove Claude Desktop').disabled,
() => { note('failure', text('[data-group="agents"] .failure')); note('kept', rows()[0].badge);
        q('[aria-label="Manual setup for Claude Desktop"]').click();
        return () => q('[role="dialog"][aria-label="Set up Claude Desktop manually"]') !== null; },
() => { const d = q('[role="dialog"][aria-label="Set up Claude Desktop manually"]');
        note('dialog', { title: d.querySelector('h3').textContent, text: d.querySelector('p').textContent,
                         config: d.querySelector('pre').textContent });
        d.querySelector('button[aria-label="Copy config"]').click();
        return () => d.querySelector('button[aria-label="Copy config"]').textContent === 'Copied'; },
() => { window.__copiedAt = Date.now(); note('copied', calls('write_clipboard'));
        return () => q('button[aria-label="Copy config"]').textContent === 'Copy config'; },
() => { note('copiedFor', Date.now() - window.__copiedAt);
        q('button[aria-label="Factory reset"]').click();
        return () => q('ul[aria-label="Left after a reset"]') !== null; },
() => { note('leftovers', [...document.querySelectorAll('ul[aria-label="Left after a reset"] li')]
          .map((li) => li.textContent)); }
)JS";
  const auto r = run_settings(bridge, steps, "document.querySelector('[data-mcp-target]')");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  const Value rows = r.notes["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["badge"], "Added");
  EXPECT_EQ(rows[0]["about"], "Added. Restart the agent to pick up the tools.");
  EXPECT_EQ(rows[0]["manual"], "Manual setup for Claude Desktop");
  EXPECT_EQ(rows[0]["actions"], Value::array({"Remove Claude Desktop|Remove"}));
  EXPECT_EQ(rows[1]["badge"], "Not added");
  EXPECT_EQ(rows[1]["about"], "Detected on this computer.");
  EXPECT_TRUE(rows[1]["manual"].is_null());
  EXPECT_EQ(rows[1]["actions"], Value::array({"Add Cursor|Add"}));
  EXPECT_EQ(rows[2]["about"], "Not detected on this computer.");
  EXPECT_EQ(rows[2]["actions"], Value::array());
  EXPECT_EQ(r.notes["endpoint"], "http://127.0.0.1:36401/mcp");
  EXPECT_EQ(r.notes["adding"], "Adding…");
  EXPECT_EQ(r.notes["added"]["actions"], Value::array({"Remove Cursor|Remove"}));
  EXPECT_EQ(r.notes["failure"], "writing /home/u/.config/claude-desktop.json: permission denied");
  EXPECT_EQ(r.notes["kept"], "Added");
  EXPECT_EQ(r.notes["dialog"]["title"], "Set up Claude Desktop manually");
  EXPECT_EQ(r.notes["dialog"]["text"],
            "Add this to /home/u/.config/claude-desktop.json, then restart the agent.");
  EXPECT_EQ(r.notes["dialog"]["config"], R"({"mcpServers": {"orvane": {}}})");
  EXPECT_EQ(r.notes["copied"],
            Value::array({Value{{"text", R"({"mcpServers": {"orvane": {}}})"}}}));
  EXPECT_GE(r.notes["copiedFor"].get<double>(), 1300.0);
  EXPECT_LE(r.notes["copiedFor"].get<double>(), 2500.0);
  // The factory reset names what it leaves in the agent applications' own files.
  EXPECT_EQ(r.notes["leftovers"],
            Value::array({"Claude Desktop MCP server /home/u/.config/claude-desktop.json"}));
}

TEST(SettingsPageAgentTools, SwitchesWriteTheirChangeShowARefusalAndFollowTheExperiments) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string bridge = R"JS(
const tool = (name, title, enabled) => ({ name, title, summary: title + ' for agents.', enabled });
const group = (key, label, tools) => ({ key, label, description: label + ' group.',
  enabled: tools.some((t) => t.enabled), tools });
let recording = false;
let listOn = true;
const view = () => ({ groups: [
  group('screens', 'Screens', [tool('list_sources', 'List sources', listOn), tool('capture_screenshot', 'Take a screenshot', true)]),
  group('terminal', 'Terminal', [tool('run_command', 'Run command', false)]),
  ...(recording ? [group('recording', 'Recording', [tool('start_recording', 'Start recording', true)])] : []) ] });
const answer = (command, args) => {
  if (command === 'get_mcp_tools') return Promise.resolve(view());
  if (command === 'set_mcp_tool_enabled') { if (args.name === 'list_sources') listOn = args.enabled; return Promise.resolve(view()); }
  if (command === 'set_mcp_group_enabled') return Promise.reject('the store is locked');
  return undefined;
};
const section = '[data-group="agent-tools"] ';
const boxes = () => [...document.querySelectorAll(section + 'input[type="checkbox"]')].map((b) =>
  b.getAttribute('aria-label') + '=' + (b.checked ? 'on' : 'off'));
const box = (name) => q(section + 'input[aria-label="' + name + '"]');
)JS";
  const std::string steps = R"JS(
() => { note('first', boxes()); note('summary', text(section + '[data-tool="list_sources"] .dim'));
        box('List sources').click(); return () => !box('List sources').checked && !box('List sources').disabled; },
() => { note('switched', boxes()); box('Terminal tools').click();
        return () => q(section + '.failure') !== null && !box('Terminal tools').disabled; },
() => { note('failure', text(section + '.failure')); note('kept', boxes());
        recording = true; (listeners['experiments:changed'] || []).forEach((f) => f(null));
        return () => box('Recording tools') !== null; },
() => { note('groups', [...document.querySelectorAll(section + 'fieldset')].map((f) => f.dataset.toolGroup));
        note('writes', { tool: calls('set_mcp_tool_enabled'), group: calls('set_mcp_group_enabled') }); }
)JS";
  const auto r = run_settings(bridge, steps,
                              "document.querySelector('[data-group=\"agent-tools\"] fieldset')");
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump() << r.dom.substr(0, 3000);
  EXPECT_EQ(r.notes["first"],
            Value::array({"Screens tools=on", "List sources=on", "Take a screenshot=on",
                          "Terminal tools=off", "Run command=off"}));
  EXPECT_EQ(r.notes["summary"], "List sources for agents.");
  EXPECT_EQ(r.notes["switched"],
            Value::array({"Screens tools=on", "List sources=off", "Take a screenshot=on",
                          "Terminal tools=off", "Run command=off"}));
  EXPECT_EQ(r.notes["failure"], "the store is locked");
  EXPECT_EQ(r.notes["kept"], r.notes["switched"]);
  EXPECT_EQ(r.notes["groups"], Value::array({"screens", "terminal", "recording"}));
  EXPECT_EQ(r.notes["writes"]["tool"],
            Value::array({Value{{"name", "list_sources"}, {"enabled", false}}}));
  EXPECT_EQ(r.notes["writes"]["group"],
            Value::array({Value{{"group", "terminal"}, {"enabled", true}}}));
}

}  // namespace
}  // namespace agents_page
