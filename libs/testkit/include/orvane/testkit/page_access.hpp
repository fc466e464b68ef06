// The accessibility check of a page in headless chromium: axe-core put into the page beside
// its stand-in bridge, run by a step of the page's driver (page_steps.hpp) on the document as
// it is then (a dialog the steps opened included), its violations of the WCAG 2.1 A and AA
// rules (contrast, names, roles) kept in the page's notes as "axe <label>".
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "orvane/json/value.hpp"
#include "orvane/testkit/page_server.hpp"

namespace orvane::testkit {

// axe-core's script and the page's `axeCheck(label)`, as a <script> for the page's head;
// empty when the script is not at `axe_js`.
inline std::string axe_head_script(const std::filesystem::path& axe_js) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(axe_js, ec)) return {};
  return "<script>" + read_whole_file(axe_js) + R"JS(</script><script>
window.axeCheck = (label) => {
  const key = 'axe ' + label;
  axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
                      resultTypes: ['violations'] }).then(
    (r) => {
      window.__notes[key] = r.violations.map((v) => ({ rule: v.id, help: v.help,
        nodes: v.nodes.map((n) => n.target.join(' ') + ': ' +
          [...n.any, ...n.all, ...n.none].map((c) => c.message).join('; ')) }));
      document.documentElement.setAttribute('data-notes', JSON.stringify(window.__notes));
    },
    (e) => { window.__notes[key] = [{ rule: 'axe failed', help: String(e), nodes: [] }];
             document.documentElement.setAttribute('data-notes', JSON.stringify(window.__notes)); });
};
</script>)JS";
}

// A step of the driver that checks the document as it is and waits for the check's result.
inline std::string axe_step(const std::string& label) {
  return "() => { axeCheck('" + label + "'); return () => __notes['axe " + label +
         "'] !== undefined; },";
}

// One rule broken, with the elements that break it.
struct AxeViolation {
  std::string check;  // the label of the step that found it
  std::string rule;
  std::string help;
  std::vector<std::string> nodes;
};

// Every violation the page's notes hold, and the labels of the checks that ran.
inline std::vector<AxeViolation> axe_violations(const json::Value& notes,
                                                std::vector<std::string>* checks = nullptr) {
  std::vector<AxeViolation> out;
  if (!notes.is_object()) return out;
  for (const auto& [key, value] : notes.items()) {
    if (key.rfind("axe ", 0) != 0 || !value.is_array()) continue;
    if (checks != nullptr) checks->push_back(key.substr(4));
    for (const auto& v : value) {
      if (!v.is_object()) continue;
      AxeViolation a{key.substr(4), v.value("rule", std::string()), v.value("help", std::string()),
                     {}};
      if (v.contains("nodes") && v.at("nodes").is_array())
        for (const auto& n : v.at("nodes"))
          if (n.is_string()) a.nodes.push_back(n.get<std::string>());
      out.push_back(std::move(a));
    }
  }
  return out;
}

}  // namespace orvane::testkit
