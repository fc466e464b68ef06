// The Settings page's capture sections in headless chromium, the program stood in for at the
// bridge by a small library that keeps its captures as the program does: the names and
// times shown, a rename, archive and restore, a refusal shown, a download's path, the
// confirmations before anything is deleted for good, the search, and a new listing when the
// window gains focus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/page_steps.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace capture_library_page {
namespace {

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

// Names (own title trimmed, else the template's name, else the file's), times, and each
// action on a live capture with what it answered.
TEST(SettingsPageCaptureLibrary, NamesRenamesArchivesAndRestores) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const orvane::testkit::PageRun r = run(R"(
    () => { note('live', items('Captures')); note('archived', items('Archived captures'));
            byLabel('Rename Firefox - Docs').click(); },
    () => () => byLabel('New name for Firefox - Docs'),
    () => { note('placeholder', byLabel('New name for Firefox - Docs').placeholder);
            type('New name for Firefox - Docs', ' Release notes '); },
    () => byLabel('Save the name of Firefox - Docs').click(),
    () => () => byLabel('Archive Release notes'),
    () => { note('renamed', calls('captures_set_title')); byLabel('Archive Release notes').click(); },
    () => () => !byLabel('Archive Release notes') && byLabel('Restore Release notes'),
    () => { note('after archive', [items('Captures').length, items('Archived captures')[0]]);
            byLabel('Restore Release notes').click(); },
    () => () => byLabel('Archive Release notes'),
    () => { note('restored', items('Captures').map((i) => i.split(' | ')[0]));
            byLabel('Copy 2026-08-01-a.mp4').click(); },
    () => () => failure() !== null,
    () => { note('refused', failure()); byLabel('Download Login glitch').click(); },
    () => () => status() !== null,
    () => { note('downloaded', [status(), failure()]); byLabel('Show Login glitch in folder').click(); },
    () => () => calls('captures_reveal_capture').length === 1,
    () => { note('revealed', calls('captures_reveal_capture'));
            note('archive sent', calls('captures_archive')); note('restore sent', calls('captures_unarchive_capture')); },)");
  ASSERT_TRUE(r.notes.is_object()) << r.dom.substr(0, 4000);
  ASSERT_EQ(r.notes["done"], true) << r.notes.dump();
  EXPECT_EQ(r.notes["live"], Value::parse(R"([
      "Login glitch | 2026-08-02 14:31",
      "Firefox - Docs | 2026-08-02 09:05",
      "2026-08-01-a.mp4 | , still being written"])"));
  EXPECT_EQ(r.notes["archived"],
            Value::parse(R"(["Old sketch | 2026-08-02 14:31, archived 2026-07-20 10:00"])"));
  EXPECT_EQ(r.notes["placeholder"], "Firefox - Docs");
  EXPECT_EQ(r.notes["renamed"],
            Value::parse(R"([{"captureId":"2026-08-02-b","title":" Release notes "}])"));
  EXPECT_EQ(r.notes["after archive"],
            Value::parse(R"([2,"Release notes | 2026-08-02 09:05, archived 2026-08-04 08:00"])"));
  EXPECT_EQ(r.notes["restored"],
            Value::parse(R"(["Login glitch","Release notes","2026-08-01-a.mp4"])"));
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
    () => () => byLabel('Delete Firefox - Docs for good'),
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
  EXPECT_EQ(r.notes["listed after focus"].get<int>(), r.notes["listed before focus"].get<int>() + 1);
}

}  // namespace
}  // namespace capture_library_page
