// A page of the built front end driven in headless chromium by a list of steps, its notes and
// bridge calls read back from the document's root afterwards.
//
// The script a test puts into the page's head defines `window.__calls` (the bridge calls as
// [command, args] pairs) and then takes `page_step_driver`'s text, which adds:
//   note(key, value)   kept in the root's "data-notes"
//   calls(command)     the arguments of every call of `command`
//   record()           writes `__calls` to the root's "data-calls"
// and runs the steps, JavaScript functions called one after the other once the page is up:
// a step may answer a function that must turn true before the next one runs. When every step
// ran, note("done", true); a step that throws notes "failed". Where the driver stands (waiting
// for the page, at a step, done, failed) is kept in the root's "data-driver".
//
// Chromium runs such a page until its driver has finished (however long a loaded machine
// makes the page take to get ready), for at least the virtual time the test gives it and at
// most kPagePatience of real time.
#pragma once

#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"

namespace orvane::testkit {

// The driver's text. `steps`: the functions, comma separated. `ready`: a JavaScript
// condition on which the steps start.
inline std::string page_step_driver(const std::string& steps, const std::string& ready) {
  return R"JS(
window.__notes = {};
const stage = (s) => document.documentElement.setAttribute('data-driver', s);
stage('waiting for the page');
const record = () => document.documentElement.setAttribute('data-calls', JSON.stringify(__calls));
const note = (key, value) => { __notes[key] = value;
  document.documentElement.setAttribute('data-notes', JSON.stringify(__notes)); };
const calls = (command) => __calls.filter((c) => c[0] === command).map((c) => c[1]);
const STEPS = [)JS" +
         steps + R"JS(];
const run = (i) => {
  if (i >= STEPS.length) { stage('done'); note('done', true); return; }
  stage('at step ' + i + ' of ' + STEPS.length);
  let wait;
  try { wait = STEPS[i](); } catch (e) { stage('failed'); note('failed', 'step ' + i + ': ' + e); return; }
  const next = () => (typeof wait !== 'function' || wait()) ? run(i + 1) : setTimeout(next, 20);
  setTimeout(next, 0);
};
const start = () => (document.documentElement.dataset.orvaneSurfaceReady && ()JS" +
         ready +
         R"JS()) ? run(0) : setTimeout(start, 20);
addEventListener('load', () => setTimeout(start, 0));
)JS";
}

// The condition, in the page, that its driver has finished: its notes (on the root, where a
// framed page's are copied too) say "done" or "failed".
inline const std::string kStepsFinished =
    "((n) => n !== null && typeof n === 'object' && ('done' in n || 'failed' in n))"
    "(JSON.parse(document.documentElement.getAttribute('data-notes') || 'null'))";

// The text of the attribute `name` of the dumped document's root `dom`, unescaped; empty when
// there is none.
inline std::string page_attribute_text(const std::string& dom, const std::string& name) {
  const auto at = dom.find(" " + name + "=\"");
  if (at == std::string::npos) return {};
  const auto from = at + name.size() + 3;
  std::string text = dom.substr(from, dom.find('"', from) - from);
  for (std::size_t q; (q = text.find("&quot;")) != std::string::npos;) text.replace(q, 6, "\"");
  for (std::size_t q; (q = text.find("&amp;")) != std::string::npos;) text.replace(q, 5, "&");
  return text;
}

// The JSON held in the attribute `name` of the dumped document `dom`; null when there is none.
inline json::Value page_attribute(const std::string& dom, const std::string& name) {
  auto v = json::parse(page_attribute_text(dom, name));
  return v.ok() ? *v : json::Value();
}

// What a driven page left: its notes, its bridge calls and the document.
struct PageRun {
  json::Value notes;
  json::Value calls;
  std::string dom;
  // The driver finished: it noted "done" or "failed".
  bool finished() const {
    return notes.is_object() && (notes.contains("done") || notes.contains("failed"));
  }
  // For a failure's message: where the driver stood, its notes and the start of the page's
  // body (the head holds the test's scripts).
  std::string what_happened() const {
    if (dom.empty()) return "chromium gave no document";
    const std::string stage = page_attribute_text(dom, "data-driver");
    auto body = dom.find("<body");
    if (body == std::string::npos) body = 0;
    return "the driver: " + (stage.empty() ? std::string("never started") : stage) +
           "\nits notes: " + notes.dump().substr(0, 2000) + "\nthe page: " + dom.substr(body, 2000);
  }
  // The arguments of every call of `command`, in order.
  std::vector<json::Value> of(const std::string& command) const {
    std::vector<json::Value> out;
    if (calls.is_array())
      for (const auto& c : calls)
        if (c[0] == command) out.push_back(c[1]);
    return out;
  }
};

// Serves `page` (the HTML with its driver) at `path` beside the files of `dist` and lets
// headless chromium run it for `budget_ms` of virtual time, and on until its driver finished
// (`until` holds; a run whose steps are not meant to end within the budget gives ""), in a
// window of `size` ("width,height"), with chromium's further switches `flags`.
inline PageRun run_driven_page(const std::filesystem::path& dist, const std::string& path,
                               const std::string& page, int budget_ms, const std::string& size,
                               const std::string& flags = "",
                               const std::string& until = kStepsFinished) {
  PageServer server(dist, path, page);
  PageRun r;
  r.dom = dump_page_dom(server.url(), budget_ms, size, flags, until);
  r.notes = page_attribute(r.dom, "data-notes");
  r.calls = page_attribute(r.dom, "data-calls");
  return r;
}

// As run_driven_page, with the page inside a frame of `frame_size` ("width,height") on a page
// of its own, so that the page's viewport is the frame and a step can resize it:
// `frameElement.style.width = '600px'` gives the page a viewport 600 pixels wide, with its
// resize events. The outer page copies the frame's notes and calls onto its own root; the
// document read back is the outer one, with the frame's document as text in a <pre>.
inline PageRun run_driven_page_in_frame(const std::filesystem::path& dist, const std::string& path,
                                        const std::string& page, int budget_ms,
                                        const std::string& frame_size,
                                        const std::string& window_size) {
  const auto comma = frame_size.find(',');
  const std::string outer = R"(<!doctype html><html><head><style>
html, body { margin: 0; } iframe { border: 0; display: block; }
</style></head><body><iframe id="page" src=")" +
                            path + R"(" style="width: )" + frame_size.substr(0, comma) +
                            "px; height: " + frame_size.substr(comma + 1) +
                            R"(px"></iframe><pre id="inner"></pre><script>
const copy = () => {
  const doc = document.getElementById('page').contentDocument;
  if (doc && doc.documentElement) {
    for (const name of ['data-notes', 'data-calls', 'data-driver']) {
      const v = doc.documentElement.getAttribute(name);
      if (v !== null) document.documentElement.setAttribute(name, v);
    }
    document.getElementById('inner').textContent = doc.documentElement.outerHTML;
  }
  setTimeout(copy, 20);
};
copy();
</script></body></html>)";
  PageServer server(dist, "/framed.html", outer, {{path, page}});
  PageRun r;
  r.dom = dump_page_dom(server.url(), budget_ms, window_size, "", kStepsFinished);
  r.notes = page_attribute(r.dom, "data-notes");
  r.calls = page_attribute(r.dom, "data-calls");
  return r;
}

}  // namespace orvane::testkit
