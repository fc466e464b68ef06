// The Settings page in headless chromium, served from the built front end on loopback with
// a stand-in for the program's bridge: what waits for the operator is shown, and names and
// details that clients chose appear as text, never as markup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANE_FRONTEND_DIST;
const std::string kHostile = "<img src=x onerror=alert(1)>";
const std::string kHostileText = "&lt;img src=x onerror=alert(1)&gt;";

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// The built Settings page with a bridge that answers `list_command` with `record` (a JSON
// text) and every other list with nothing; any alert marks the document.
std::string page_with_bridge(const std::string& list_command, const std::string& record) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      "<script>window.alert = () => document.documentElement.setAttribute('data-alerted', "
      "'yes');\n"
      "window.__ORVANE_BRIDGE__ = { label: 'main',\n"
      "  invoke(command) {\n"
      "    if (command === '" + list_command + "') return Promise.resolve([" + record + "]);\n"
      "    if (command.startsWith('list_')) return Promise.resolve([]);\n"
      "    return Promise.reject('not part of this page test');\n"
      "  },\n"
      "  listen() { return () => {}; } };</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// The page's document after chromium ran it for a while (empty when chromium failed).
std::string dump_page(const std::string& index) {
  orvane::testkit::PageServer server(kDist, "/index.html", index);
  return orvane::testkit::dump_page_dom(server.url());
}

// The dialog the page shows: from its backdrop to the end of the document.
std::string dialog_of(const std::string& dom) {
  const auto at = dom.find("class=\"prompt-backdrop\"");
  return at == std::string::npos ? std::string() : dom.substr(at);
}

struct DialogCase {
  const char* name;
  std::string list_command;
  std::string record;
  std::string dialog_class;
  std::vector<std::string> shown;  // serialised fragments the dialog must hold
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class SettingsPageDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(SettingsPageDialogs, ShowClientChosenTextsAsTextAddingNoElement) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const DialogCase& c = GetParam();
  const std::string dom = dump_page(page_with_bridge(c.list_command, c.record));
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const std::string dialog = dialog_of(dom);
  ASSERT_FALSE(dialog.empty()) << dom.substr(0, 2000);
  EXPECT_NE(dialog.find("class=\"" + c.dialog_class + "\""), std::string::npos) << dialog;
  for (const auto& fragment : c.shown) EXPECT_NE(dialog.find(fragment), std::string::npos) << fragment << "\n" << dialog;
  // No element came from the texts: no image, no bold anywhere in the page's body (the
  // stand-in's own script in the head holds the texts as data), and nothing ran.
  const auto body = dom.find("<body");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(dom.find("<img", body), std::string::npos) << dialog;
  EXPECT_EQ(dom.find("<b>", body), std::string::npos) << dialog;
  EXPECT_EQ(dom.find("data-alerted=\"yes\""), std::string::npos);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Operator, SettingsPageDialogs,
    ::testing::Values(
        DialogCase{
            "permission",
            "list_pending_permissions",
            "{\"requestId\":\"r1\",\"clientId\":\"c1\",\"resource\":\"input\","
            "\"resourceLabel\":\"Remote input\",\"principalKind\":\"device\","
            "\"principalName\":" +
                quoted(kHostile) +
                ",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                "\"expiresAtMs\":4102444800000,\"timesAsked\":3,\"detail\":\"<b>detail</b>\"}",
            "prompt permission",
            {"<strong>" + kHostileText + "</strong>",
             "<pre class=\"prompt-detail\">&lt;b&gt;detail&lt;/b&gt;</pre>", "Never allow"}},
        DialogCase{
            "approval",
            "list_pending_approvals",
            "{\"clientId\":\"c2\",\"name\":" + quoted(kHostile) +
                ",\"requestedAt\":\"2026-01-01T00:00:00Z\",\"via\":\"code\",\"timesAsked\":1}",
            "prompt approval",
            {"<strong>" + kHostileText + "</strong>", "Allow a connection?", "Always allow"}},
        DialogCase{"agent_connection",
                   "list_pending_agent_connections",
                   "{\"requestId\":\"q1\",\"principalKind\":\"agent\",\"principalId\":\"o1\","
                   "\"agentName\":" +
                       quoted(kHostile) +
                       ",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                       "\"expiresAtMs\":4102444800000,\"sourceId\":\"window:5\",\"sourceTitle\":\"<"
                       "b>title</b>\","
                       "\"mode\":\"input\"}",
                   "prompt agent-connection",
                   {"<strong>" + kHostileText + "</strong>", "<dd>&lt;b&gt;title&lt;/b&gt;</dd>",
                    "<dd>Remote input</dd>", "Allow for this session"}},
        // A name another device bears is shown as the lists show it, with the short id.
        DialogCase{"approval_of_a_shared_name",
                   "list_pending_approvals",
                   "{\"clientId\":\"a1b2c3d4\",\"name\":\"Tablet\",\"shownName\":"
                   "\"Tablet (a1b2c3)\",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                   "\"via\":\"code\",\"timesAsked\":1}",
                   "prompt approval",
                   {"<strong>Tablet (a1b2c3)</strong> wants to connect"}},
        // A paired computer is let in as a computer.
        DialogCase{"approval_of_a_computer",
                   "list_pending_approvals",
                   "{\"clientId\":\"c5\",\"name\":\"vm\",\"shownName\":\"vm (3f2e1d)\","
                   "\"kind\":\"computer\",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                   "\"via\":\"code\",\"timesAsked\":3}",
                   "prompt approval",
                   {"<strong>vm (3f2e1d)</strong> wants to connect", "Always for this computer",
                    "This computer has asked 3 times"}},
        // An agent asking to connect is asked about as a connection, with what it asks for.
        DialogCase{"permission_to_connect",
                   "list_pending_permissions",
                   "{\"requestId\":\"r3\",\"clientId\":\"o1\",\"resource\":\"connect\","
                   "\"resourceLabel\":\"Connect\",\"principalKind\":\"agent\","
                   "\"principalName\":\"Journey Agent\",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                   "\"expiresAtMs\":4102444800000,\"timesAsked\":1,\"detail\":\"sign in as an "
                   "agent app\"}",
                   "prompt permission",
                   {"<h2>Allow a connection?</h2>",
                    "<strong>Journey Agent</strong> asks to connect to this computer.",
                    "sign in as an agent app", "Always for this app"}},
        // Two agent apps of one name read apart by their short ids.
        DialogCase{"agent_of_a_shared_name",
                   "list_pending_permissions",
                   "{\"requestId\":\"r4\",\"clientId\":\"9f8e7d6c\",\"resource\":\"connect\","
                   "\"resourceLabel\":\"Connect\",\"principalKind\":\"agent\","
                   "\"principalName\":\"agentD\",\"shownName\":\"agentD (9f8e7d)\","
                   "\"requestedAt\":\"2026-01-01T00:00:00Z\",\"expiresAtMs\":4102444800000,"
                   "\"timesAsked\":1,\"detail\":\"sign in as an agent app\"}",
                   "prompt permission",
                   {"<strong>agentD (9f8e7d)</strong> asks to connect to this computer."}},
        DialogCase{"permission_of_a_shared_name",
                   "list_pending_permissions",
                   "{\"requestId\":\"r2\",\"clientId\":\"a1b2c3d4\",\"resource\":\"input\","
                   "\"resourceLabel\":\"Remote input\",\"principalKind\":\"device\","
                   "\"principalName\":\"Tablet\",\"shownName\":\"Tablet (a1b2c3)\","
                   "\"requestedAt\":\"2026-01-01T00:00:00Z\",\"expiresAtMs\":4102444800000,"
                   "\"timesAsked\":1,\"detail\":null}",
                   "prompt permission",
                   {"<strong>Tablet (a1b2c3)</strong> is asking to use"}}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// ---- the "Command-line tool" group ----

std::string command_install(bool available, bool installed, bool stale, bool on_path,
                            bool new_shell) {
  auto b = [](bool v) { return v ? "true" : "false"; };
  return std::string("{\"supported\":true,\"available\":") + b(available) +
         ",\"installed\":" + b(installed) + ",\"stale\":" + b(stale) + ",\"path\":\"" +
         (installed ? "/home/u/.local/bin/orvane" : "") + "\",\"onPath\":" + b(on_path) +
         ",\"needsNewShell\":" + b(new_shell) +
         ",\"inApplications\":true,\"sidecar\":\"/opt/orvane/orvane-cli\"}";
}

// The built page with a bridge that answers get_command_install with `status`,
// install_command with `installed` (a JSON text, or a rejection when it starts with "!"),
// and, once the page is up, presses the group's button named `press` when there is one.
std::string page_with_command_tool(const std::string& status, const std::string& installed,
                                   const std::string& press) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string answer =
      !installed.empty() && installed[0] == '!'
          ? "Promise.reject(" + quoted(installed.substr(1)) + ")"
          : "Promise.resolve(" + (installed.empty() ? "null" : installed) + ")";
  const std::string bridge =
      "<script>window.__ORVANE_BRIDGE__ = { label: 'main',\n"
      "  invoke(command) {\n"
      "    if (command === 'get_command_install') return Promise.resolve(" +
      status +
      ");\n"
      "    if (command === 'install_command') return " +
      answer +
      ";\n"
      "    if (command.startsWith('list_')) return Promise.resolve([]);\n"
      "    return Promise.reject('not part of this page test');\n"
      "  },\n"
      "  listen() { return () => {}; } };\n"
      "window.addEventListener('load', () => setTimeout(() => {\n"
      "  const b = document.querySelector('[aria-label=\"" +
      press +
      "\"]');\n"
      "  if (b) b.click();\n"
      "}, 300));</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// The group's part of the document; empty when the page has none.
std::string command_group_of(const std::string& dom) {
  const auto at = dom.find("data-group=\"command-line-tool\"");
  if (at == std::string::npos) return {};
  return dom.substr(at, dom.find("</section>", at) - at);
}

struct CommandToolCase {
  const char* name;
  std::string status;
  std::string installed;  // install_command's answer
  std::string press;      // the accessible name of the button pressed
  std::vector<std::string> shown;
  std::vector<std::string> absent;
};

void PrintTo(const CommandToolCase& c, std::ostream* os) {
  *os << c.name;
}

class SettingsPageCommandTool : public ::testing::TestWithParam<CommandToolCase> {};

TEST_P(SettingsPageCommandTool, ShowsTheRowItsActionsAndHints) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const CommandToolCase& c = GetParam();
  const std::string dom = dump_page(page_with_command_tool(c.status, c.installed, c.press));
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  ASSERT_NE(dom.find("Agent skill"), std::string::npos) << dom.substr(0, 2000);
  const std::string group = command_group_of(dom);
  if (c.shown.empty()) {
    EXPECT_TRUE(group.empty()) << group;
    return;
  }
  for (const auto& f : c.shown) EXPECT_NE(group.find(f), std::string::npos) << f << "\n" << group;
  for (const auto& f : c.absent) EXPECT_EQ(group.find(f), std::string::npos) << f << "\n" << group;
}

const std::string kReasons = "Coding agents run <code class=\"mono\">orvane watch</code>";

INSTANTIATE_TEST_SUITE_P(
    CommandLineTool, SettingsPageCommandTool,
    ::testing::Values(
        CommandToolCase{
            "not_installed",
            command_install(true, false, false, false, false),
            "",
            "",
            {"Command-line tool", "<span class=\"badge\">Not installed</span>",
             "Adds an orvane command to your shell.", "aria-label=\"Install the orvane command\"",
             kReasons, "Drives Orvane from any terminal."},
            {"aria-label=\"Remove the orvane command\"", "Reinstall"}},
        CommandToolCase{
            "installed_needs_a_new_terminal",
            command_install(true, true, false, true, true),
            "",
            "",
            {"<span class=\"badge\">Installed</span>", "Installed at /home/u/.local/bin/orvane.",
             "aria-label=\"Remove the orvane command\"",
             "Open a new terminal to use <code class=\"mono\">orvane</code>."},
            {"Install the orvane command", kReasons, "Add that folder"}},
        CommandToolCase{"installed_off_path",
                        command_install(true, true, false, false, false),
                        "",
                        "",
                        {"Installed at /home/u/.local/bin/orvane. Add that folder to your PATH."},
                        {"Open a new terminal"}},
        CommandToolCase{
            "stale",
            command_install(true, true, true, true, false),
            "",
            "",
            {"<span class=\"badge\">Needs a reinstall</span>", "Broken. Needs a reinstall.",
             "aria-label=\"Reinstall the orvane command\"",
             "aria-label=\"Remove the orvane command\"",
             "has moved or been replaced. Reinstall to restore it."},
            {"Install the orvane command"}},
        CommandToolCase{
            "install_pressed",
            command_install(true, false, false, false, false),
            command_install(true, true, false, true, false),
            "Install the orvane command",
            {"Installed at /home/u/.local/bin/orvane.", "aria-label=\"Remove the orvane command\""},
            {kReasons, "role=\"alert\""}},
        CommandToolCase{"install_refused",
                        command_install(true, false, false, false, false),
                        "!Couldn't install the orvane command: <b>no</b>.",
                        "Install the orvane command",
                        {"<p class=\"failure\" role=\"alert\">Couldn't install the orvane command: "
                         "&lt;b&gt;no&lt;/b&gt;.</p>",
                         "Not installed"},
                        {"<b>"}},
        CommandToolCase{"companion_not_bundled",
                        command_install(false, false, false, false, false),
                        "",
                        "",
                        {},
                        {}}),
    [](const ::testing::TestParamInfo<CommandToolCase>& info) {
      return std::string(info.param.name);
    });

// ---- the "Remote access" switches ----

// The built page with a bridge whose switches start as the readers of this computer answer
// them (bare booleans and records with "enabled"): input and terminals on, the rest off.
// Writing drawing succeeds, writing roam is refused; once every switch has its state the
// test presses the Drawing and Roam boxes and, once both answered, marks the document with
// each box's name and state and with the writes the page made.
std::string page_with_switches() {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
const on = { input: true, terminal: true, drawing: false, roam: false };
const writes = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    if (command === 'get_input_enabled') return Promise.resolve(on.input);
    if (command === 'get_terminal_state') return Promise.resolve({ supported: true, enabled: on.terminal, active: [] });
    if (command === 'get_drawing_state') return Promise.resolve({ enabled: on.drawing });
    if (command === 'get_roam_state') return Promise.resolve({ enabled: on.roam });
    if (command === 'is_transfer_enabled') return Promise.resolve(false);
    if (command === 'get_quality_state') return Promise.resolve({ preset: 'adaptive' });
    if (['get_camera_state', 'get_mic_state', 'get_audio_state', 'get_virtual_monitor_state'].includes(command)) return Promise.resolve({ enabled: false });
    if (command === 'set_drawing_enabled') { writes.push('drawing=' + args.enabled); on.drawing = args.enabled; return Promise.resolve(null); }
    if (command === 'set_roam_enabled') { writes.push('roam=' + args.enabled); return Promise.reject('the store is locked'); }
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
window.addEventListener('error', (e) => document.documentElement.setAttribute('data-error', e.message));
const group = 'section[aria-label="Remote access"] ';
const box = (name) => document.querySelector(group + 'input[aria-label="' + name + '"]');
const boxes = () => [...document.querySelectorAll(group + 'input[type="checkbox"]')];
const when = (ready, then) => ready() ? then() : setTimeout(() => when(ready, then), 20);
addEventListener('load', () => when(() => boxes().length > 0 && boxes().every((b) => !b.disabled), () => {
  box('Drawing').click();
  box('Roam').click();
  when(() => box('Drawing').checked && !box('Roam').disabled && document.querySelector(group + '.failure'), () => {
    document.documentElement.setAttribute('data-switches', boxes().map((b) => b.getAttribute('aria-label') + '=' + (b.checked ? 'on' : 'off')).join(','));
    document.documentElement.setAttribute('data-writes', writes.join(','));
  });
}));
</script>)";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

TEST(SettingsPageSwitches, ShowEachSwitchWriteAChangeAndShowARefusal) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string dom = dump_page(page_with_switches());
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto at = dom.find("aria-label=\"Remote access\"", dom.find("<body"));
  ASSERT_NE(at, std::string::npos) << dom.substr(0, 2000);
  const std::string group = dom.substr(at, dom.find("</section>", at) - at);
  EXPECT_NE(dom.find("data-switches=\"Remote input=on,Terminals=on,Drawing=on,Roam=off,"
                     "Virtual camera=off,Virtual microphone=off,System audio=off,"
                     "Virtual monitors=off,File transfers=off\""),
            std::string::npos)
      << dom.substr(0, 400) << "\n"
      << group;
  EXPECT_NE(dom.find("data-writes=\"drawing=true,roam=true\""), std::string::npos)
      << dom.substr(0, 400);
  EXPECT_NE(group.find("<p class=\"failure\">the store is locked</p>"), std::string::npos) << group;
}

// ---- updates: the quiet check when the page opens, the banner and the card ----

const std::string kUnreachable = "Could not fetch a valid release JSON from the remote";

// The built page with a bridge that answers the checks for updates with `checks` in turn (a
// JSON list of {ok, value}) and refuses the install; it counts the answers it gave. Once the
// quiet check is answered, the test notes what the banner, the card and the page show, presses
// the button named `press`, and notes again once that is answered.
std::string page_with_updates(const std::string& checks, const std::string& press) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string script = R"JS(<script>
window.__calls = []; let answered = 0;
const CHECKS = )JS" + checks + R"JS(;
const settle = (p) => p.finally(() => { answered += 1; });
document.documentElement.dataset.orvaneSurfaceReady = '1';
const errors = [];
addEventListener('error', (e) => errors.push(String(e.message)));
addEventListener('unhandledrejection', (e) => errors.push(String(e.reason && e.reason.stack || e.reason)));
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]); record();
    if (command === 'check_for_update') {
      const a = CHECKS.shift() || { ok: false, value: 'asked more often than the test expects' };
      return settle(a.ok ? Promise.resolve(a.value) : Promise.reject(a.value));
    }
    if (command === 'install_update') return settle(Promise.reject('installing updates is not available on this system'));
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const text = (selector) => { const e = document.querySelector(selector); return e ? e.textContent : null; };
const shown = () => ({ banner: text('section[aria-label="Update available"]'),
  updates: text('[role="group"][aria-label="Updates"]'),
  unreachable: document.body.textContent.includes(')JS" + kUnreachable + R"JS(') });
)JS" + orvane::testkit::page_step_driver(R"JS(
    () => () => answered >= 1,
    () => { note('quiet', shown()); document.querySelector('[aria-label=")JS" + press + R"JS("]').click();
            return () => answered >= 2; },
    () => { note('pressed', shown()); note('checks', calls('check_for_update').length);
            note('installs', calls('install_update').length); note('errors', errors); })JS",
                                                   "document.querySelector('[aria-label=\"Updates\"]')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), script);
}

struct UpdatesCase {
  const char* name;
  std::string checks;
  std::string press;
  orvane::json::Value quiet;    // what shows after the check on opening
  orvane::json::Value pressed;  // and after the press
  int checks_made;
  int installs;
};

void PrintTo(const UpdatesCase& c, std::ostream* os) { *os << c.name; }

class SettingsPageUpdates : public ::testing::TestWithParam<UpdatesCase> {};

TEST_P(SettingsPageUpdates, CheckQuietlyOnOpeningAndShowAnOffer) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const UpdatesCase& c = GetParam();
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_updates(c.checks, c.press));
  const std::string dom = orvane::testkit::dump_page_dom(server.url(), 8000, "1280,900", "",
                                                             orvane::testkit::kStepsFinished);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto notes = orvane::testkit::page_attribute(dom, "data-notes");
  ASSERT_EQ(notes["done"], true) << notes.dump() << dom.substr(0, 3000);
  EXPECT_EQ(notes["quiet"], c.quiet) << notes["quiet"].dump();
  EXPECT_EQ(notes["pressed"], c.pressed) << notes["pressed"].dump();
  EXPECT_EQ(notes["checks"], c.checks_made);
  EXPECT_EQ(notes["installs"], c.installs);
  EXPECT_EQ(notes["errors"], orvane::json::Value::array()) << notes["errors"].dump();
}

orvane::json::Value shown(const orvane::json::Value& banner, const std::string& updates,
                          bool unreachable) {
  orvane::json::Value v = orvane::json::Value::object();
  v["banner"] = banner;
  v["updates"] = updates;
  v["unreachable"] = unreachable;
  return v;
}

const std::string kOffer =
    R"({"ok":true,"value":{"version":"1.1.0","currentVersion":"1.0.0","notes":"Faster.",)"
    R"("date":"2025-03-07 9:05:00.12 +02:00:00"}})";
const std::string kOffered =
    "UpdatesVersion 1.1.0 is available (this is 1.0.0), published 2025-03-07 9:05:00.12 "
    "+02:00:00.Faster.Check for updatesRestart and update";
const std::string kNotInstalled = "installing updates is not available on this system";

INSTANTIATE_TEST_SUITE_P(
    Upkeep, SettingsPageUpdates,
    ::testing::Values(
        UpdatesCase{"offer_shown_in_the_banner_and_the_card",
                    "[" + kOffer + "]",
                    "Restart and update to 1.1.0",
                    shown("Orvane 1.1.0 is available.Restart and update", kOffered, false),
                    shown("Orvane 1.1.0 is available.Restart and update" + kNotInstalled,
                          kOffered + kNotInstalled, false),
                    1,
                    1},
        UpdatesCase{"quiet_failure_shows_nothing_until_the_user_checks",
                    R"([{"ok":false,"value":")" + kUnreachable + R"("},{"ok":false,"value":")" +
                        kUnreachable + R"("}])",
                    "Check for updates",
                    shown(nullptr, "UpdatesCheck for updates", false),
                    shown(nullptr, "UpdatesCheck for updates" + kUnreachable, true),
                    2,
                    0},
        UpdatesCase{"no_offer_says_up_to_date_only_when_asked",
                    R"([{"ok":true,"value":null},{"ok":true,"value":null}])",
                    "Check for updates",
                    shown(nullptr, "UpdatesCheck for updates", false),
                    shown(nullptr, "UpdatesCheck for updatesOrvane is up to date.", false),
                    2,
                    0},
        UpdatesCase{"an_offer_found_on_request_shows_the_banner",
                    R"([{"ok":true,"value":null},)" + kOffer + "]",
                    "Check for updates",
                    shown(nullptr, "UpdatesCheck for updates", false),
                    shown("Orvane 1.1.0 is available.Restart and update", kOffered, false),
                    2,
                    0}),
    [](const ::testing::TestParamInfo<UpdatesCase>& info) { return std::string(info.param.name); });

// ---- the live surfaces of the camera and of the webcam overlay ----

// The end of a bridge whose `invoke` answers every list with nothing and the rest with a
// refusal; with `send(event, payload)`, which delivers an event to the page's listeners, and
// `byLabel(label)`.
const std::string kBridgeEnd = R"(    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
window.__on = {};
const send = (event, payload) => (__on[event] || []).forEach((cb) => cb(payload, event));
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
)";

// The built page with a bridge that lists a plugins folder (a plugin with two surfaces and a
// cursor, one whose manifest does not read), keeps the camera surface's text as the program
// does (stored unchanged, answered as stored; at first a surface whose plugin is gone) and
// the webcam overlay's record, and notes every call; the steps run once the camera's choice
// is there.
std::string page_with_plugins(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"(<script>
window.__calls = [];
const state = { surface: '{"id":"gone/glow","values":{}}', stamp: 's1',
  webcam: { enabled: false, deviceId: null, corner: 'top-left', size: 0.3, shape: 'rounded', opacity: 1 },
  audio: { microphone: false, micDeviceId: null, systemAudio: false },
  audioDelays: [], audioRefusal: null, audioAnswered: 0,
  plugins: [
  { id: 'shades', error: null, manifest: JSON.stringify({ id: 'shades-plugin', name: 'Shades',
    provides: { surfaces: [{ id: 'warm', label: 'Warm' }, { id: 'cold' }], cursors: [{ id: 'ring' }] } }) },
  { id: 'broken', error: 'expected value at line 1 column 1', manifest: null }] };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args]);
    record();
    if (command === 'get_camera_surface') return Promise.resolve(state.surface);
    if (command === 'set_camera_surface') { state.surface = args.spec; return Promise.resolve(null); }
    if (command === 'plugins_list') return Promise.resolve(state.plugins);
    if (command === 'plugins_stamp') return Promise.resolve(state.stamp);
    if (command === 'get_webcam_overlay') return Promise.resolve(state.webcam);
    if (command === 'set_webcam_overlay') { state.webcam = args.config; return Promise.resolve(null); }
    if (command === 'get_recording_audio') return Promise.resolve(state.audio);
    // Kept when its turn comes, after the delay set for it: the program runs two calls in
    // flight in either order.
    if (command === 'set_recording_audio') return new Promise((resolve, reject) =>
      setTimeout(() => {
        state.audioAnswered += 1;
        if (state.audioRefusal) return reject(state.audioRefusal);
        state.audio = args.config;
        resolve(null);
      }, state.audioDelays.shift() || 0));
)" + kBridgeEnd + R"(const pick = (label, value) => { const s = byLabel(label); s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true })); };
const choice = () => byLabel('Live surface');
const offered = () => [...choice().options].map((o) => [o.value, o.text]);
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(steps, "byLabel('Live surface')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

TEST(SettingsPageLiveSurfaces, OfferTheInstalledSurfacesAndStoreTheChoices) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => choice().querySelector('option[value="shades/warm"]') && choice().value === 'gone/glow',
    () => { note('first', offered()); note('shown', choice().value); __calls = [];
            pick('Live surface', 'shades/warm'); },
    () => () => calls('set_camera_surface').length === 1 && choice().value === 'shades/warm',
    () => { note('chosen', calls('set_camera_surface')[0]); note('then', offered());
            // A plugin put into the folder is listed once the program tells the folder
            // changed and its stamp moved.
            state.plugins = [...state.plugins, { id: 'haze-folder', error: null,
              manifest: JSON.stringify({ id: 'haze', provides: { surfaces: [{ id: 'mist', label: 'Mist' }] } }) }];
            state.stamp = 's2'; send('plugins:changed', null); },
    () => () => choice().querySelector('option[value="haze-folder/mist"]'),
    () => { __calls = []; pick('Live surface', ''); },
    () => () => calls('set_camera_surface').length === 1 && choice().value === '',
    () => note('none', calls('set_camera_surface')[0]),
    // The webcam overlay's own surface goes into the overlay's record, the rest kept.
    () => { __calls = []; pick('Webcam live surface', 'shades/cold'); },
    () => () => calls('set_webcam_overlay').length === 1 && byLabel('Webcam live surface').value === 'shades/cold',
    () => { note('overlay', calls('set_webcam_overlay')[0]); __calls = [];
            pick('Webcam live surface', ''); },
    () => () => calls('set_webcam_overlay').length === 1 && byLabel('Webcam live surface').value === '',
    () => note('overlay none', calls('set_webcam_overlay')[0]),)";
  const orvane::testkit::PageRun r =
      orvane::testkit::run_driven_page(kDist, "/index.html", page_with_plugins(steps), 8000,
                                       "1200,800");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  // None, each surface by its label and its plugin's name, and the stored one that is gone.
  EXPECT_EQ(r.notes["first"], orvane::json::Value::parse(R"j([["","None"],
      ["shades/warm","Warm (Shades)"],["shades/cold","cold (Shades)"],
      ["gone/glow","gone/glow (not installed)"]])j"));
  EXPECT_EQ(r.notes["shown"], "gone/glow");
  EXPECT_EQ(r.notes["chosen"],
            orvane::json::Value::parse(R"({"spec":"{\"id\":\"shades/warm\",\"values\":{}}"})"));
  EXPECT_EQ(r.notes["then"], orvane::json::Value::parse(R"j([["","None"],
      ["shades/warm","Warm (Shades)"],["shades/cold","cold (Shades)"]])j"));
  EXPECT_EQ(r.notes["none"], orvane::json::Value::parse(R"({"spec":""})"));
  EXPECT_EQ(r.notes["overlay"], orvane::json::Value::parse(R"({"config":{"enabled":false,
      "deviceId":null,"corner":"top-left","size":0.3,"shape":"rounded","opacity":1,
      "surface":{"id":"shades/cold","values":{}}}})"));
  EXPECT_EQ(r.notes["overlay none"], orvane::json::Value::parse(R"({"config":{"enabled":false,
      "deviceId":null,"corner":"top-left","size":0.3,"shape":"rounded","opacity":1}})"));
}

// Two switches of the recording's sound flipped one after the other, before the first is
// answered, both stay on; a refused change is shown and is not sent again with the next one.
TEST(SettingsPageRecordingSound, KeepsEverySwitchFlippedInARowAndDropsARefusedOne) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => () => byLabel('Record the microphone') && byLabel('Record system audio'),
    () => { __calls = []; state.audioDelays = [400, 0];
            byLabel('Record the microphone').click(); byLabel('Record system audio').click(); },
    () => () => state.audioAnswered === 2 && calls('get_recording_audio').length > 0,
    () => { const t = Date.now(); return () => Date.now() - t > 300; },
    () => { note('kept', state.audio); note('sent', calls('set_recording_audio'));
            note('shown', [byLabel('Record the microphone').checked, byLabel('Record system audio').checked]);
            __calls = []; state.audioRefusal = 'the microphone is busy';
            byLabel('Record the microphone').click(); },
    () => () => document.body.textContent.includes('the microphone is busy') &&
                byLabel('Record the microphone').checked,
    () => { state.audioRefusal = null; __calls = []; byLabel('Record system audio').click(); },
    () => () => state.audioAnswered === 4 && !byLabel('Record system audio').checked,
    () => note('after refusal', calls('set_recording_audio')),)";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_plugins(steps), 8000, "1200,800");
  ASSERT_FALSE(r.dom.empty()) << "chromium gave no document";
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  const auto both =
      orvane::json::Value::parse(R"({"microphone":true,"micDeviceId":null,"systemAudio":true})");
  EXPECT_EQ(r.notes["kept"], both);
  EXPECT_EQ(r.notes["shown"], orvane::json::Value::parse("[true,true]"));
  // The second change is sent once the first is answered, with the first in it.
  EXPECT_EQ(r.notes["sent"], orvane::json::Value::parse(R"([
      {"config":{"microphone":true,"micDeviceId":null,"systemAudio":false}},
      {"config":{"microphone":true,"micDeviceId":null,"systemAudio":true}}])"));
  EXPECT_EQ(r.notes["after refusal"], orvane::json::Value::parse(R"([
      {"config":{"microphone":true,"micDeviceId":null,"systemAudio":false}}])"));
}

// A take stopped anywhere but on the page (the recording HUD's Stop, an agent, its source
// gone) is told of as one stopped on the page: "Saving the recording…" while its file is
// written, then "Saved <title>" of that take, and no line once the next take starts.
TEST(SettingsPageRecordingStop, ATakeStoppedElsewhereIsSavingThenSavedUnderItsTitle) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      R"JS(<script>
window.__calls = [];
const state = { stop: null, capture: null };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args]);
    if (command === 'get_experiments') return Promise.resolve(['screen-recording']);
    if (command === 'get_recording_status') return Promise.resolve(null);
    if (command === 'get_recording_stop') return Promise.resolve(state.stop);
    if (command === 'captures_get') return state.capture && args.captureId === state.capture.id
      ? Promise.resolve(state.capture) : Promise.reject('no such capture');
)JS" + kBridgeEnd +
      R"JS(const last = () => byLabel('Last recording') ? byLabel('Last recording').textContent : null;
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)JS" +
      orvane::testkit::page_step_driver(R"JS(
    () => { note('before', [byLabel('Recording status').textContent, last()]);
            state.stop = { message: null, saving: true, captureId: null };
            send('recording:changed', { recording: false }); },
    () => () => last() !== null,
    () => { note('stopping', [byLabel('Recording status').textContent, last()]);
            state.capture = { id: 'rec-9', title: 'xterm - Typist', status: 'processing' };
            state.stop = { message: null, saving: false, captureId: 'rec-9' };
            send('recording:changed', { recording: false }); },
    () => () => calls('captures_get').length > 0,
    () => { note('exporting', last()); state.capture = { ...state.capture, status: 'ready' }; },
    () => () => last() !== 'Saving the recording…',
    () => { note('saved', last()); state.stop = null; send('recording:changed', { recording: true }); },
    () => () => last() === null,)JS",
                                        "byLabel('Recording status')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "1200,800");
  ASSERT_TRUE(r.finished()) << r.what_happened();
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["before"], orvane::json::Value::parse(R"(["Not recording",null])"));
  EXPECT_EQ(r.notes["stopping"],
            orvane::json::Value::parse(R"(["Not recording","Saving the recording…"])"));
  EXPECT_EQ(r.notes["exporting"], "Saving the recording…");
  EXPECT_EQ(r.notes["saved"], "Saved xterm - Typist");
}

// ---- the sections and their index ----

// The built page with a bridge that answers every list with nothing and the rest with a
// refusal, and `steps` run once the page is up.
std::string page_with_sections(const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = R"JS(<script>
window.__calls = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command) {
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
const IDS = ['computer', 'capture', 'recording', 'drawing', 'devices', 'plugins', 'storage',
  'developer'];
const topOf = (id) => document.querySelector('[data-section="' + id + '"]').getBoundingClientRect().top;
const current = () => document.querySelector('.section-index a[aria-current]')?.getAttribute('href');
const link = (id) => document.querySelector('.section-index a[href="#/' + id + '"]');
// A place is settled once it stays the same over five polls and a frame was drawn since it
// was first read there: the page puts a section or group it holds back in view when the
// groups above it have grown, from a ResizeObserver, which is told only as a frame is drawn,
// while on a loaded machine the page's timers run many polls between two frames. `top` reads
// the place; settled(id) is that of a section.
const settledAt = (top) => { let last, same = 0, seen = 0, drawn = false; return () => {
  const t = Math.round(top());
  if (t === last) same += 1;
  else {
    last = t; same = 0; drawn = false;
    const mine = ++seen;
    requestAnimationFrame(() => { if (seen === mine) drawn = true; });
  }
  return same >= 5 && drawn; }; };
const settled = (id) => settledAt(() => topOf(id));
)JS" + orvane::testkit::page_step_driver(steps, "document.querySelector('.section-index')") +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

// The page opens on the section its address names, and each entry of the index brings its
// section to the top of the window, the last one included, marking it as the current one;
// in a window of the least size the Settings window has, nothing is wider than the window.
TEST(SettingsPageSections, TheAddressAndTheIndexBringEachSectionToTheTop) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string steps = R"(
    () => settled('devices'),
    () => { note('opened', [Math.round(topOf('devices')), current(), scrollY > 0]);
            const page = document.scrollingElement;
            note('wider than the window', page.scrollWidth - page.clientWidth); },)";
  // From the last entry to the first, so that each one moves the page.
  for (const char* id : {"developer", "storage", "plugins", "devices", "drawing", "recording",
                         "capture", "computer"}) {
    const std::string q = std::string("'") + id + "'";
    steps += "\n    () => link(" + q + ").click(),\n    () => settled(" + q +
             "),\n    () => note(" + q + ", [Math.round(topOf(" + q + ")), current()]),";
  }
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_sections(steps));
  const std::string dom = orvane::testkit::dump_page_dom(
      server.url() + "#/devices", 8000, "760,560", "", orvane::testkit::kStepsFinished);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto notes = orvane::testkit::page_attribute(dom, "data-notes");
  ASSERT_TRUE(notes.is_object()) << dom.substr(0, 4000);
  ASSERT_EQ(notes["done"], true) << notes.dump();
  // The section's top sits at its scroll margin (8 px) below the window's top.
  EXPECT_EQ(notes["opened"], orvane::json::Value::parse(R"([8,"#/devices",true])")) << notes.dump();
  // At the window's least width nothing reaches past its right edge.
  EXPECT_EQ(notes["wider than the window"], 0) << notes.dump();
  for (const char* id : {"developer", "storage", "plugins", "devices", "drawing", "recording",
                         "capture", "computer"}) {
    const std::string expected = std::string("[8,\"#/") + id + "\"]";
    EXPECT_EQ(notes[id], orvane::json::Value::parse(expected)) << id << " " << notes.dump();
  }
}

// Once the user moves the page, the index marks the section in view: the one that crosses
// the line a third of the way down the window, even while the end of the one above it still
// shows at the top. Each position is waited for by the index's own note of the position it
// last read, so no reading of an earlier position is taken for it.
TEST(SettingsPageSections, TheIndexFollowsTheSectionInViewAsTheUserScrolls) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  struct Place {
    const char* section;
    double at;  // where its top is brought, as a share of the window's height
    const char* marked;
  };
  const std::vector<Place> places = {
      {"plugins", 0.2, "plugins"}, {"plugins", 0.5, "devices"},    {"capture", 0.25, "capture"},
      {"capture", 0.45, "computer"}, {"recording", 0.25, "recording"}, {"drawing", 0.45, "recording"},
      {"devices", 0.25, "devices"}, {"storage", 0.45, "plugins"},   {"storage", 0.25, "storage"},
      {"developer", 0.25, "developer"}, {"developer", 0.45, "storage"}, {"computer", 0.0, "computer"},
  };
  std::string steps = R"(
    () => settled('plugins'),
    () => note('opened', current()),)";
  for (std::size_t i = 0; i < places.size(); ++i) {
    const Place& p = places[i];
    const std::string key = "'" + std::to_string(i) + "'";
    // A wheel turn is the user's move; the page is then scrolled to the place.
    steps += "\n    () => { window.dispatchEvent(new WheelEvent('wheel', { deltaY: 1 }));\n"
             "      scrollTo(0, scrollY + topOf('" + std::string(p.section) +
             "') - innerHeight * " + std::to_string(p.at) + ");\n"
             "      const y = String(Math.round(scrollY));\n"
             "      return () => document.querySelector('.section-index').dataset.readAt === y; },\n"
             "    () => note(" + key + ", [current(), "
             "document.querySelector('.section-index').dataset.current]),";
  }
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_sections(steps));
  const std::string dom = orvane::testkit::dump_page_dom(
      server.url() + "#/plugins", 8000, "760,560", "", orvane::testkit::kStepsFinished);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto notes = orvane::testkit::page_attribute(dom, "data-notes");
  ASSERT_TRUE(notes.is_object()) << dom.substr(0, 4000);
  ASSERT_EQ(notes["done"], true) << notes.dump();
  EXPECT_EQ(notes["opened"], "#/plugins") << notes.dump();
  for (std::size_t i = 0; i < places.size(); ++i) {
    const std::string marked = places[i].marked;
    EXPECT_EQ(notes[std::to_string(i)],
              orvane::json::Value::parse("[\"#/" + marked + "\",\"" + marked + "\"]"))
        << places[i].section << " at " << places[i].at << " " << notes.dump();
  }
}

// Once the user has pressed on the page, a group above the one in view that grows (a capture
// listed in the library above the recording controls) does not move what is in view: a
// pointer resting on a button still rests on it. A scroll made just before (the engine
// bringing a focused control into view) stays. The engine's own scroll anchoring is off, as
// the program's web view has none.
TEST(SettingsPageSections, WhatIsInViewStaysPutWhenAGroupAboveItGrows) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => { document.documentElement.style.overflowAnchor = 'none';
            document.body.style.overflowAnchor = 'none'; return settled('recording'); },
    () => { note('before', Math.round(topOf('recording')));
            window.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
            window.scrollBy(0, 100);
            const row = document.createElement('div'); row.style.height = '36px';
            document.querySelector('[data-section="capture"] > *').appendChild(row); },
    () => settled('recording'),
    () => note('after', Math.round(topOf('recording'))),)";
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_sections(steps));
  const std::string dom = orvane::testkit::dump_page_dom(
      server.url() + "#/recording", 8000, "760,560", "", orvane::testkit::kStepsFinished);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto notes = orvane::testkit::page_attribute(dom, "data-notes");
  ASSERT_TRUE(notes.is_object()) << dom.substr(0, 4000);
  ASSERT_EQ(notes["done"], true) << notes.dump();
  EXPECT_EQ(notes["before"], 8) << notes.dump();
  EXPECT_EQ(notes["after"], -92) << notes.dump();
}

// The tray's address of the Activity group opens the page on that group, in the Devices and
// agents section, which the index marks as the current one. The page holds the group as it
// holds a section, so its place is read once settled the same way.
TEST(SettingsPageSections, TheActivityAddressOpensTheDevicesSectionOnItsGroup) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const std::string steps = R"(
    () => settledAt(() => document.getElementById('activity').getBoundingClientRect().top),
    () => note('opened', [Math.round(document.getElementById('activity').getBoundingClientRect().top) <= 8,
                          current(), scrollY > 0]),)";
  orvane::testkit::PageServer server(kDist, "/index.html", page_with_sections(steps));
  const std::string dom = orvane::testkit::dump_page_dom(
      server.url() + "#/activity", 8000, "760,560", "", orvane::testkit::kStepsFinished);
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const auto notes = orvane::testkit::page_attribute(dom, "data-notes");
  ASSERT_TRUE(notes.is_object()) << dom.substr(0, 4000);
  ASSERT_EQ(notes["done"], true) << notes.dump();
  EXPECT_EQ(notes["opened"], orvane::json::Value::parse(R"([true,"#/devices",true])")) << notes.dump();
}

// The page's texts wrap between words only, at each width the user gives the window: every
// word of letters that the page shows lies on one line. A word whose letters sit on two lines
// is noted with the text it stands in and the width.
TEST(SettingsPageTexts, WrapBetweenWordsOnlyAtEveryWindowWidth) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      R"JS(<script>
window.__calls = [];
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command) {
    if (command === 'get_server_info') return Promise.resolve({ port: 36400,
      hostId: '5c0f3e9a1b7d24680e2f4a6c8b1d3e5f7a9c0b2d4e6f8a1c3e5d7b9f0a2c4e6d',
      hostName: 'vm', hostPublicKey: 'k', shortId: 'b081ef', urls: ['http://192.168.122.17:36400'],
      version: '0.15.0', portStatus: { status: 'ok' }, os: 'linux', webClient: false });
    if (command.startsWith('list_')) return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
// Every word of two letters or more, standing alone between spaces (punctuation aside), whose
// letters the page lays out on more than one line.
const brokenWords = () => {
  const out = [];
  const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walk.nextNode(); node; node = walk.nextNode()) {
    if (node.parentElement.closest('script, style')) continue;
    const text = node.textContent;
    for (const m of text.matchAll(/\S+/g)) {
      const word = m[0].replace(/^[(\[“"'‘]+|[)\]”"'’.,:;!?…]+$/g, '');
      if (!/^[A-Za-z]{2,}$/.test(word)) continue;
      const range = document.createRange();
      const from = m.index + m[0].indexOf(word);
      range.setStart(node, from);
      range.setEnd(node, from + word.length);
      const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0)
                              .map((r) => Math.round(r.top)));
      if (lines.size > 1) out.push(word + ' in "' + text.trim().slice(0, 80) + '"');
    }
  }
  return out;
};
const WIDTHS = [760, 1000, 1400];
const settledFrames = (n) => { let left = n; const tick = () => { if (--left > 0) requestAnimationFrame(tick); };
  requestAnimationFrame(tick); return () => left <= 0; };
)JS" +
      orvane::testkit::page_step_driver(
          R"(
    () => { frameElement.style.width = WIDTHS[0] + 'px'; return settledFrames(4); },
    () => { note('760', [innerWidth, brokenWords()]); frameElement.style.width = WIDTHS[1] + 'px';
            return settledFrames(4); },
    () => { note('1000', [innerWidth, brokenWords()]); frameElement.style.width = WIDTHS[2] + 'px';
            return settledFrames(4); },
    () => note('1400', [innerWidth, brokenWords()]),)",
          "[...document.querySelectorAll('.facts dt')].some((e) => e.textContent === 'Short id')") +
      "</script>";
  const orvane::testkit::PageRun r = orvane::testkit::run_driven_page_in_frame(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), bridge), 8000,
      "760,900", "1420,920");
  ASSERT_TRUE(r.finished()) << r.what_happened();
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  for (const char* width : {"760", "1000", "1400"}) {
    ASSERT_TRUE(r.notes[width].is_array()) << width << " " << r.notes.dump();
    EXPECT_EQ(r.notes[width][0], std::atoi(width)) << "the window was not that wide";
    EXPECT_EQ(r.notes[width][1], orvane::json::Value::array())
        << "words broken at " << width << " px: " << r.notes[width][1].dump();
  }
}

}  // namespace
