// The Settings page's capture sections in headless chromium, the program stood in for at the
// bridge by a small library that keeps its captures as the program does: the names and
// times shown, a rename, archive and restore, a refusal shown, a download's path, an upload's
// link or refusal, the confirmations before anything is deleted for good, the search, and a
// new listing when the window gains focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace capture_library_page {
namespace {

// The pattern of a date and time as the page writes them in any locale: "2 Aug 2026 14:31"
// or "Aug 2, 2026 14:31".
std::string library_date(const std::string& day, const std::string& month,
                         const std::string& year, const std::string& time) {
  return "(" + day + " " + month + " " + year + "|" + month + " " + day + ", " + year + "),? " +
         time;
}

namespace fs = std::filesystem;
using orvane::json::Value;

const fs::path kDist = ORVANE_FRONTEND_DIST;

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

// The capture library's side of the bridge: live and archived captures, answered and
// changed as the program's commands do.
const char* kLibraryBridge = R"(
const entry = (id, fields) => Object.assign({ id, fileName: id + '.png', path: '/c/' + id + '/' + id + '.png',
  title: '', createdAt: '2026-08-02T14:31:08Z', status: 'ready' }, fields);
const lib = {
  live: [
    entry('2026-08-03-c', { title: '  Login glitch ', suggestedTitle: 'Firefox - Docs' }),
    entry('2026-08-02-b', { suggestedTitle: 'Firefox - Docs', createdAt: '2026-08-02T09:05:00Z' }),
    entry('2026-08-01-a', { createdAt: 'not a time', status: 'processing', fileName: '2026-08-01-a.mp4' }),
  ],
  archived: [entry('2026-07-01-z', { title: 'Old sketch', archivedAt: '2026-07-20T10:00:00Z' })],
};
const byId = (list, id) => list.find((c) => c.id === id);
// As over the real bridge, every answer is a new value.
const answer = (v) => Promise.resolve(JSON.parse(JSON.stringify(v)));
const library = (command, args) => {
  if (command === 'captures_list') return answer(lib.live);
  if (command === 'captures_list_archived') return answer(lib.archived);
  if (command === 'captures_set_title') { byId(lib.live, args.captureId).title = args.title.trim();
    return Promise.resolve(null); }
  if (command === 'captures_archive') {
    for (const id of args.captureIds) { const c = byId(lib.live, id);
      lib.live = lib.live.filter((x) => x !== c); lib.archived = [Object.assign(c, { archivedAt: '2026-08-04T08:00:00Z' }), ...lib.archived]; }
    return answer(lib.live); }
  if (command === 'captures_unarchive_capture') { const c = byId(lib.archived, args.captureId);
    lib.archived = lib.archived.filter((x) => x !== c); delete c.archivedAt;
    lib.live = [...lib.live, c].sort((a, b) => (a.id < b.id ? 1 : -1)); return answer(lib.live); }
  if (command === 'captures_trash_capture') { lib.archived = lib.archived.filter((x) => x.id !== args.captureId);
    return answer(lib.archived); }
  if (command === 'captures_delete_all_archived') { lib.archived = []; return Promise.resolve([]); }
  if (command === 'captures_reveal_capture') return Promise.resolve(null);
  if (command === 'captures_download_capture') return Promise.resolve('/home/u/Downloads/Login-glitch.png');
  if (command === 'captures_copy_capture') return byId(lib.live, args.captureId).status === 'ready'
    ? Promise.resolve(null) : Promise.reject('this capture is not ready yet');
  if (command === 'captures_upload_capture') return lib.signedIn
    ? Promise.resolve('https://cloud.example/f/' + args.captureId) : Promise.reject('not signed in to Orvane Cloud');
  if (command === 'captures_delete') {
    const missing = args.captureIds.find((id) => !byId(lib.live, id) && !byId(lib.archived, id));
    lib.live = lib.live.filter((c) => !args.captureIds.includes(c.id));
    return missing ? Promise.reject('no such capture: ' + missing) : answer(lib.live); }
  return undefined;
};
)";

std::string page_with_library(const std::string& steps, const std::string& ready) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge = std::string("<script>\nwindow.__calls = [];\n") + kLibraryBridge + R"(
const listeners = {};
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    const answered = library(command, args);
    if (answered) return answered;
    if (command.startsWith('list_') && command !== 'list_capture_sources') return Promise.resolve([]);
    return Promise.reject('not part of this page test');
  },
  listen(name, f) { (listeners[name] = listeners[name] || []).push(f); return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const card = () => byLabel('Capture library');
const items = (list) => [...byLabel(list).children].map((li) => li.getAttribute('aria-label') + ' | ' +
  li.querySelector('.dim').textContent);
const type = (label, value) => { const i = byLabel(label); i.value = value;
  i.dispatchEvent(new Event('input', { bubbles: true })); };
const failure = () => { const f = card().querySelector('.failure'); return f ? f.textContent : null; };
const status = () => { const s = card().querySelector('[role="status"]'); return s ? s.textContent : null; };
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)" + orvane::testkit::page_step_driver(steps, ready) +
                             "</script>";
  return orvane::testkit::with_head_script(std::move(index), bridge);
}

orvane::testkit::PageRun run(const std::string& steps) {
  // The times on the page are local: the browser is put in UTC so that they read as stored.
  ::setenv("TZ", "UTC", 1);
  return orvane::testkit::run_driven_page(
      kDist, "/index.html", page_with_library(steps, "byLabel('Rename Login glitch')"), 10000,
      "1200,800");
}

// Names (own title trimmed, else the template's name, else the short id), times, Rename's
// field taking the keys, and each action on a live capture with what it answered.
TEST(SettingsPageCaptureLibrary, NamesRenamesArchivesAndRestores) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const orvane::testkit::PageRun r = run(R"(
    () => { note('live', items('Captures')); note('archived', items('Archived captures'));
            byLabel('Rename Firefox - Docs').click(); },
    () => () => byLabel('New name for Firefox - Docs'),
    () => { note('placeholder', byLabel('New name for Firefox - Docs').placeholder);
            note('rename focused', document.activeElement === byLabel('New name for Firefox - Docs'));
            type('New name for Firefox - Docs', ' Release notes '); },
    () => byLabel('Save the name of Firefox - Docs').click(),
    () => () => byLabel('Archive Release notes'),
    () => { note('renamed', calls('captures_set_title')); byLabel('Archive Release notes').click(); },
    () => () => !byLabel('Archive Release notes') && byLabel('Restore Release notes'),
    () => { note('after archive', [items('Captures').length, items('Archived captures')[0]]);
            byLabel('Restore Release notes').click(); },
    () => () => byLabel('Archive Release notes'),
    () => { note('restored', items('Captures').map((i) => i.split(' | ')[0]));
            byLabel('Copy a').click(); },
    () => () => failure() !== null,
    () => { note('refused', failure()); byLabel('Download Login glitch').click(); },
    () => () => status() !== null,
    () => { note('downloaded', [status(), failure()]); byLabel('Show Login glitch in folder').click(); },
    () => () => calls('captures_reveal_capture').length === 1,
    () => { note('revealed', calls('captures_reveal_capture'));
            note('archive sent', calls('captures_archive')); note('restore sent', calls('captures_unarchive_capture')); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["rename focused"], true);
  // Dates in the page's locale (day first or month first), times to the minute.
  auto reads = [](const Value& note, const std::string& pattern) {
    return note.is_string() && std::regex_match(note.get<std::string>(), std::regex(pattern));
  };
  ASSERT_EQ(r.notes["live"].size(), 3u) << r.notes["live"].dump();
  EXPECT_TRUE(reads(r.notes["live"][0], "Login glitch \\| " + library_date("2", "Aug", "2026", "14:31")))
      << r.notes["live"].dump();
  EXPECT_TRUE(reads(r.notes["live"][1], "Firefox - Docs \\| " + library_date("2", "Aug", "2026", "09:05")))
      << r.notes["live"].dump();
  // Without a title of any kind a capture goes by its short id, as on the captures HUD.
  EXPECT_EQ(r.notes["live"][2], "a | , still being written");
  ASSERT_EQ(r.notes["archived"].size(), 1u) << r.notes["archived"].dump();
  EXPECT_TRUE(reads(r.notes["archived"][0], "Old sketch \\| " + library_date("2", "Aug", "2026", "14:31") +
                                                ", archived " + library_date("20", "Jul", "2026", "10:00")))
      << r.notes["archived"].dump();
  EXPECT_EQ(r.notes["placeholder"], "Firefox - Docs");
  EXPECT_EQ(r.notes["renamed"],
            Value::parse(R"([{"captureId":"2026-08-02-b","title":" Release notes "}])"));
  ASSERT_EQ(r.notes["after archive"].size(), 2u) << r.notes["after archive"].dump();
  EXPECT_EQ(r.notes["after archive"][0], 2);
  EXPECT_TRUE(reads(r.notes["after archive"][1], "Release notes \\| " +
                                                     library_date("2", "Aug", "2026", "09:05") +
                                                     ", archived " + library_date("4", "Aug", "2026", "08:00")))
      << r.notes["after archive"].dump();
  EXPECT_EQ(r.notes["restored"],
            Value::parse(R"(["Login glitch","Release notes","a"])"));
  EXPECT_EQ(r.notes["refused"], "this capture is not ready yet");
  EXPECT_EQ(r.notes["downloaded"],
            Value::parse(R"(["Saved Login glitch to /home/u/Downloads/Login-glitch.png.",null])"));
  EXPECT_EQ(r.notes["revealed"], Value::parse(R"([{"captureId":"2026-08-03-c"}])"));
  EXPECT_EQ(r.notes["archive sent"], Value::parse(R"([{"captureIds":["2026-08-02-b"]}])"));
  EXPECT_EQ(r.notes["restore sent"], Value::parse(R"([{"captureId":"2026-08-02-b"}])"));
}

// Nothing is deleted for good before it is confirmed; a cancel sends nothing. The search
// narrows both lists; focus lists again.
TEST(SettingsPageCaptureLibrary, ConfirmsBeforeDeletingAndSearchesAndFollowsFocus) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const orvane::testkit::PageRun r = run(R"(
    () => byLabel('Archive Firefox - Docs').click(),
    () => () => byLabel('Restore Firefox - Docs') && byLabel('Delete Firefox - Docs for good'),
    () => byLabel('Delete Old sketch for good').click(),
    () => () => byLabel('Delete Old sketch for good?'),
    () => byLabel('Keep Old sketch').click(),
    () => () => byLabel('Restore Old sketch'),
    () => { note('kept', calls('captures_trash_capture').length); byLabel('Delete Old sketch for good').click(); },
    () => () => byLabel('Yes, delete Old sketch for good'),
    () => byLabel('Yes, delete Old sketch for good').click(),
    () => () => !byLabel('Restore Old sketch'),
    () => { note('trashed', [calls('captures_trash_capture'), items('Archived captures').map((i) => i.split(' | ')[0])]);
            type('Search captures', 'GLITCH'); },
    () => () => items('Captures').length === 1,
    () => { note('search', [items('Captures').map((i) => i.split(' | ')[0]), items('Archived captures').length,
                            card().textContent.includes('No archived capture has that name.')]);
            type('Search captures', ''); },
    () => () => items('Archived captures').length === 1,
    () => byLabel('Empty archive').click(),
    () => () => byLabel('Yes, empty the archive'),
    () => { note('not yet', calls('captures_delete_all_archived').length); byLabel('Yes, empty the archive').click(); },
    () => () => items('Archived captures').length === 0 && !byLabel('Empty archive'),
    () => { note('emptied', calls('captures_delete_all_archived').length);
            lib.live = [entry('2026-08-05-d', { title: 'Fresh' }), ...lib.live];
            note('listed before focus', calls('captures_list').length);
            window.dispatchEvent(new Event('focus')); },
    () => () => byLabel('Rename Fresh'),
    () => note('listed after focus', calls('captures_list').length),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["kept"], 0);
  EXPECT_EQ(r.notes["trashed"],
            Value::parse(R"([[{"captureId":"2026-07-01-z"}],["Firefox - Docs"]])"));
  EXPECT_EQ(r.notes["search"], Value::parse(R"([["Login glitch"],0,true])"));
  EXPECT_EQ(r.notes["not yet"], 0);
  EXPECT_EQ(r.notes["emptied"], 1);
  EXPECT_EQ(r.notes["listed after focus"].get<int>(),
            r.notes["listed before focus"].get<int>() + 1);
}

// A live capture's upload shows its link or the program's refusal; its deletion for good
// waits for a confirmation, and a failed one shows its text and lists again.
TEST(SettingsPageCaptureLibrary, UploadsAndDeletesALiveCaptureForGood) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  struct Case {
    const char* what;
    std::string steps;
    // The notes "shown" ([status, failure, live names]) and "sent" (the calls made).
    const char* shown;
    const char* sent;
  };
  const std::string upload = R"(
    () => byLabel('Upload Login glitch').click(),
    () => () => failure() !== null || (status() || '').startsWith('Uploaded'),
    () => { note('shown', [status(), failure(), live()]); note('sent', calls('captures_upload_capture')); },)";
  const std::string ask = R"(
    () => byLabel('Delete Firefox - Docs for good').click(),
    () => () => byLabel('Delete Firefox - Docs for good?'),
    () => note('asked', calls('captures_delete').length),)";
  const std::string settle = R"(
    () => () => byLabel('Delete Firefox - Docs for good') || !byLabel('Delete Firefox - Docs for good?'),
    () => { note('shown', [status(), failure(), live()]); note('sent', calls('captures_delete')); },)";
  for (const Case& c : {
           Case{"signed out", upload,
                R"([null,"not signed in to Orvane Cloud",["Login glitch","Firefox - Docs","a"]])",
                R"([{"captureId":"2026-08-03-c"}])"},
           Case{"signed in", "() => { lib.signedIn = true; }," + upload,
                R"(["Uploaded Login glitch, link copied: https://cloud.example/f/2026-08-03-c",null,
                    ["Login glitch","Firefox - Docs","a"]])",
                R"([{"captureId":"2026-08-03-c"}])"},
           Case{"confirmed", ask + "() => byLabel('Yes, delete Firefox - Docs for good').click()," + settle,
                R"([null,null,["Login glitch","a"]])",
                R"([{"captureIds":["2026-08-02-b"]}])"},
           Case{"kept", ask + "() => byLabel('Keep Firefox - Docs').click()," + settle,
                R"([null,null,["Login glitch","Firefox - Docs","a"]])", "[]"},
           // Gone meanwhile: the program's text is shown and the list read again.
           Case{"gone meanwhile",
                ask + "() => { lib.live = lib.live.filter((x) => x.id !== '2026-08-02-b'); "
                      "byLabel('Yes, delete Firefox - Docs for good').click(); }," +
                    "() => () => failure() !== null && live().length === 2," + settle,
                R"([null,"no such capture: 2026-08-02-b",["Login glitch","a"]])",
                R"([{"captureIds":["2026-08-02-b"]}])"},
       }) {
    const orvane::testkit::PageRun r =
        run("() => { window.live = () => items('Captures').map((i) => i.split(' | ')[0]); }," +
            c.steps);
    ASSERT_TRUE(r.notes.is_object()) << c.what << r.dom.substr(0, 4000);
    ASSERT_EQ(r.notes["done"], true) << c.what << r.notes.dump();
    EXPECT_EQ(r.notes["shown"], Value::parse(c.shown)) << c.what;
    EXPECT_EQ(r.notes["sent"], Value::parse(c.sent)) << c.what;
    if (r.notes.contains("asked")) {
      EXPECT_EQ(r.notes["asked"], 0) << c.what;
    }
  }
}

// The capture settings' side of the bridge: the stored settings, a preview that shows what
// it was asked, and one installed plugin with a cursor and a code theme.
std::string settings_bridge(const std::string& availability) {
  return R"(<script>
window.__calls = [];
const stored = { template: '{app} - {window}', retention: { archivedDays: 14, backupDays: 30 },
  cursor: { off: false, texture: 'captured', size: 1.0, opacity: 1.0 }, capturable: false, theme: '',
  reading: false };
window.__ORVANE_BRIDGE__ = { label: 'main',
  invoke(command, args) {
    __calls.push([command, args ?? null]);
    record();
    const ok = (v) => Promise.resolve(JSON.parse(JSON.stringify(v)));
    if (command === 'get_capture_naming') return ok({ template: stored.template,
      presets: { appAndWindow: '{app} - {window}', dateAndTime: '{kind} {date} at {time}', whatItsAbout: '{headline}' },
      describes: false, variables: [{ name: 'app', about: 'The app.' }, { name: 'shortid', about: 'The id.' }] });
    if (command === 'preview_capture_naming') return ok(args.template.includes('{headline}') ? null
      : args.template + ' / ' + args.windowTitle);
    if (command === 'set_capture_naming') { stored.template = args.template; return ok(null); }
    if (command === 'get_insight_state') return ok({ offered: false, reading: stored.reading,
      enabled: stored.reading, availability: ')" +
         availability + R"(', acceptsImages: false, engine: 'x' });
    if (command === 'set_capture_reading') { stored.reading = args.enabled; return ok(null); }
    if (command === 'get_capture_retention') return ok(stored.retention);
    if (command === 'set_capture_retention') { stored.retention = args.retention; return ok(null); }
    if (command === 'get_cursor_capture') return ok(stored.cursor);
    if (command === 'set_cursor_capture') { stored.cursor = args.cursor; return ok(null); }
    if (command === 'cursor_icons') return ok(Object.fromEntries(args.kinds.map((k) =>
      [k, { icon: { png: 'data:image/png;base64,AA==#' + k, box: [1, 1], hotspot: [0, 0], captured: false }, sprite: null }])));
    if (command === 'get_capturable_windows') return ok(stored.capturable);
    if (command === 'set_capturable_windows') { stored.capturable = args.on; return ok(null); }
    if (command === 'get_code_theme') return ok(stored.theme);
    if (command === 'set_code_theme') return args.theme === 'light' ? Promise.reject('database is locked')
      : (stored.theme = args.theme, ok(null));
    if (command === 'plugins_stamp') return ok('stamp-1');
    if (command === 'plugins_disabled') return ok('');
    if (command === 'plugins_list') return ok([{ id: 'kit-folder', error: null, manifest: JSON.stringify({
      id: 'kit', name: 'Kit', provides: { cursors: [{ id: 'hand', label: 'Hand' }],
                                          codeThemes: [{ id: 'night', label: 'Night' }] } }) }]);
    if (command.startsWith('list_') && command !== 'list_capture_sources') return ok([]);
    return Promise.reject('not part of this page test');
  },
  listen() { return () => {}; } };
const byLabel = (label) => document.querySelector('[aria-label="' + label + '"]');
const card = () => byLabel('Capture settings');
const type = (label, value) => { const i = byLabel(label); i.value = value;
  i.dispatchEvent(new Event('input', { bubbles: true })); };
const choose = (label, value) => { const i = byLabel(label); i.value = value;
  i.dispatchEvent(new Event('change', { bubbles: true })); };
const failure = (group) => { const f = byLabel(group).querySelector('.failure'); return f ? f.textContent : null; };
const options = (label) => [...byLabel(label).options].map((o) => o.value + '=' + o.textContent);
addEventListener('load', () => { document.documentElement.dataset.orvaneSurfaceReady = 'main'; });
)";
}

orvane::testkit::PageRun run_settings(const std::string& availability, const std::string& steps) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string script =
      settings_bridge(availability) +
      orvane::testkit::page_step_driver(steps, "byLabel('Naming template') && byLabel('Preview')") +
      "</script>";
  return orvane::testkit::run_driven_page(
      kDist, "/index.html", orvane::testkit::with_head_script(std::move(index), script), 10000,
      "1200,800");
}

// The template with its live preview, presets and variables, saved as typed; the day counts
// checked on the page before they are sent; the pointer, own windows and code theme sent as
// chosen, with the plugin's cursor and code theme offered and a refusal shown.
TEST(SettingsPageCaptureSettings, NamingKeepingPointerWindowsAndCodeTheme) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const orvane::testkit::PageRun r = run_settings("noFramework", R"(
    () => () => byLabel('Preview').textContent === '{app} - {window} / Captures',
    () => { note('presets', [...byLabel('Presets').children].map((b) => b.getAttribute('aria-label')));
            type('Naming template', 'Shot of {headline}'); },
    () => () => byLabel('Preview').textContent === 'no name',
    () => byLabel('Preset Kind, date and time').click(),
    () => () => byLabel('Preview').textContent === '{kind} {date} at {time} / Captures',
    () => byLabel('Insert {shortid}').click(),
    () => () => byLabel('Naming template').value === '{kind} {date} at {time}{shortid}',
    () => byLabel('Save the naming template').click(),
    () => () => calls('set_capture_naming').length === 1,
    () => { note('naming', calls('set_capture_naming')[0]);
            note('kept', [byLabel('Keep archived captures (days)').value, byLabel('Keep backups (days)').value]);
            type('Keep archived captures (days)', '4000'); },
    () => byLabel('Save how long captures are kept').click(),
    () => () => failure('Keeping captures') !== null,
    () => { note('too long', [failure('Keeping captures'), calls('set_capture_retention').length]);
            type('Keep archived captures (days)', '7'); type('Keep backups (days)', '0'); },
    () => byLabel('Save how long captures are kept').click(),
    () => () => calls('set_capture_retention').length === 1,
    () => () => options('Pointer style in captures').length === 3 && options('Code theme').length === 4,
    () => { note('retention', calls('set_capture_retention')[0]);
            note('styles', options('Pointer style in captures')); note('themes', options('Code theme'));
            note('icons', calls('cursor_icons').pop());
            choose('Pointer style in captures', 'kit/hand'); },
    () => () => calls('set_cursor_capture').length === 1 && byLabel('Pointer style in captures').value === 'kit/hand',
    () => choose('Pointer size in captures', '2.5'),
    () => () => calls('set_cursor_capture').length === 2 && byLabel('Pointer size in captures').value === '2.5',
    () => choose('Pointer opacity in captures', '40'),
    () => () => calls('set_cursor_capture').length === 3,
    () => byLabel('Leave the pointer out').click(),
    () => () => calls('set_cursor_capture').length === 4 && byLabel('Pointer style in captures').disabled,
    () => { note('pointer', calls('set_cursor_capture'));
            byLabel("Let captures show Orvane's windows").click(); },
    () => () => calls('set_capturable_windows').length === 1,
    () => { note('windows', calls('set_capturable_windows')); choose('Code theme', 'kit/night'); },
    () => () => calls('set_code_theme').length === 1 && byLabel('Code theme').value === 'kit/night',
    () => choose('Code theme', 'light'),
    () => () => failure('Capture settings') === 'database is locked' && byLabel('Code theme').value === 'kit/night',
    () => note('themes sent', calls('set_code_theme')),)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  // Nothing describes captures here, so "What it's about" is not offered.
  EXPECT_EQ(r.notes["presets"],
            Value::parse(R"(["Preset App and window","Preset Kind, date and time"])"));
  EXPECT_EQ(r.notes["naming"], Value::parse(R"({"template":"{kind} {date} at {time}{shortid}"})"));
  EXPECT_EQ(r.notes["kept"], Value::parse(R"(["14","30"])"));
  EXPECT_EQ(r.notes["too long"],
            Value::parse(R"(["Keep archived captures (days): a whole number from 0 to 3650",0])"));
  EXPECT_EQ(r.notes["retention"],
            Value::parse(R"({"retention":{"archivedDays":7,"backupDays":0}})"));
  EXPECT_EQ(
      r.notes["styles"],
      Value::parse(R"j(["captured=As captured","arrowhead=Arrowhead","kit/hand=Hand (Kit)"])j"));
  EXPECT_EQ(r.notes["themes"],
            Value::parse(R"j(["=Default","dark=Dark","light=Light","kit/night=Night (Kit)"])j"));
  EXPECT_EQ(r.notes["icons"], Value::parse(R"({"kinds":["arrowhead","kit/hand"]})"));
  EXPECT_EQ(r.notes["pointer"], Value::parse(R"([
      {"cursor":{"off":false,"texture":"kit/hand","size":1.0,"opacity":1.0}},
      {"cursor":{"off":false,"texture":"kit/hand","size":2.5,"opacity":1.0}},
      {"cursor":{"off":false,"texture":"kit/hand","size":2.5,"opacity":0.4}},
      {"cursor":{"off":true,"texture":"kit/hand","size":2.5,"opacity":0.4}}])"));
  EXPECT_EQ(r.notes["windows"], Value::parse(R"([{"on":true}])"));
  EXPECT_EQ(r.notes["themes sent"], Value::parse(R"([{"theme":"kit/night"},{"theme":"light"}])"));
}

// "Read captures" can be switched only where an engine is ready; elsewhere it is off and
// says why.
TEST(SettingsPageCaptureSettings, ReadCapturesOnlyWhereAnEngineIsReady) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  struct Case {
    std::string availability;
    bool disabled;
    std::string why;
  };
  for (const Case& c :
       {Case{"noFramework", true, "No engine that reads captures is available on this system."},
        Case{"modelNotReady", true, "The engine that reads captures is not ready yet."},
        Case{"ready", false, ""}}) {
    const orvane::testkit::PageRun r =
        run_settings(c.availability, R"(
      () => () => calls('get_insight_state').length > 0 && !byLabel('Read captures').disabled === )" +
                                         std::string(c.disabled ? "false" : "true") + R"(,
      () => { const why = document.getElementById('read-captures-why');
              note('shown', [byLabel('Read captures').disabled, why ? why.textContent : '']);
              if (!byLabel('Read captures').disabled) byLabel('Read captures').click(); },
      () => { let polls = 0; return () => ++polls > 5; },
      () => note('sent', calls('set_capture_reading')),)");
    ASSERT_TRUE(r.notes.is_object()) << c.availability << r.dom.substr(0, 2000);
    ASSERT_EQ(r.notes["done"], true) << c.availability << r.notes.dump();
    EXPECT_EQ(r.notes["shown"][0], c.disabled) << c.availability;
    EXPECT_EQ(r.notes["shown"][1], c.why) << c.availability;
    EXPECT_EQ(r.notes["sent"], c.disabled ? Value::array() : Value::parse(R"([{"enabled":true}])"))
        << c.availability;
  }
}

}  // namespace
}  // namespace capture_library_page
