// What the page tests of the capture window share: the editor's opening of a display capture
// that their stand-in bridges answer, and the lines those bridges note in <pre id="probe">.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "orvane/json/value.hpp"

namespace orvane::page_probe {

// The opening of a display capture of 1920 x 1080 (1000 scene units span its width, 562.5
// its height) with the given pointer record and framing record (JSON texts).
inline std::string capture_opening(const std::string& cursor, const std::string& framing) {
  return R"({"sourcePath":"","sourceVersion":0,"width":1920,"height":1080,"scale":1,)"
         R"("pointsScale":1,"kind":"display","sourceId":"display:1","origin":null,"crop":null,)"
         R"("scene":null,"annotationsOff":false,"cursor":)" +
         cursor +
         R"(,"code":null,"ocr":null,"ax":null,"textOff":false,"uiOff":false,"guess":null,)"
         R"("describing":false,"mosaicsBurned":false,"originScene":null,"originShapes":0,)"
         R"("draft":false,"regions":[],"raster":null,"background":null,"framing":)" +
         framing + R"(,"unsaved":false})";
}

// The lines the bridge noted ("command {arguments}"), as (command, arguments); a line that
// does not read fails the test.
inline std::vector<std::pair<std::string, json::Value>> noted_calls(const std::string& dom) {
  std::vector<std::pair<std::string, json::Value>> calls;
  const auto open = dom.find("<pre id=\"probe\">");
  if (open == std::string::npos) return calls;
  const auto close = dom.find("</pre>", open);
  const std::string text = dom.substr(open + 16, close - open - 16);
  std::size_t at = 0;
  while (at < text.size()) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    const auto space = line.find(' ');
    auto args = json::parse(space == std::string::npos ? "" : line.substr(space + 1));
    if (!args.ok()) {
      ADD_FAILURE() << line;
      continue;
    }
    calls.emplace_back(line.substr(0, space), *args);
  }
  return calls;
}

}  // namespace orvane::page_probe
