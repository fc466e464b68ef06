// The fonts a test runs with (tools/fonts; cmake/orvane.cmake sets them in its environment).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvane::testkit {

// The family fontconfig gives the system's sans-serif in this process's environment: "DejaVu
// Sans" with the tests' own fonts; "" when fc-match cannot be run.
inline std::string system_sans_family() {
  std::string out;
  if (FILE* f = ::popen("fc-match -f '%{family[0]}' sans-serif 2>/dev/null", "r")) {
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

// What is wrong with the fonts of a run about another desktop's fonts (one whose environment
// names their sans-serif family in ORVANE_TEST_SANS): "" when that family is the system's
// sans-serif, or when the run names none.
inline std::string other_fonts_missing() {
  const char* want = std::getenv("ORVANE_TEST_SANS");
  if (!want || !*want) return "";
  const std::string got = system_sans_family();
  if (got == want) return "";
  return "this run is about " + std::string(want) + " as the system's sans-serif, which is " +
         (got.empty() ? std::string("unknown") : got) +
         " here (scripts/setup installs fonts-noto-core and fonts-hack)";
}

}  // namespace orvane::testkit
