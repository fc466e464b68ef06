// The desktop program for tests: the script in the file named by ORVANE_TEST_PAGE_SCRIPT
// runs in the Settings page after the bridge, so a test can drive page calls.
#include <cstdlib>

#include "app/app.hpp"
#include "orvane/base/fs.hpp"

int main(int argc, char** argv) {
  orvane::app::RunOptions options;
  if (const char* path = std::getenv("ORVANE_TEST_PAGE_SCRIPT")) {
    auto script = orvane::base::read_file(path);
    if (script.ok()) options.settings_scripts.push_back(*script);
  }
  return orvane::app::app_run(argc, argv, std::move(options));
}
