// A script a program test hands to the program's pages (a file in the temporary folder,
// removed when the test is done with it).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "orvane/base/encoding.hpp"
#include "orvane/base/fs.hpp"

namespace orvane::testkit {

struct PageScript {
  // `what` names the file: "orvane-<what>-<uuid>.js".
  PageScript(const std::string& what, const std::string& text)
      : path(std::filesystem::temp_directory_path() /
             ("orvane-" + what + "-" + base::uuid_v4() + ".js")) {
    EXPECT_TRUE(base::write_file_atomic(path, text).ok());
  }
  ~PageScript() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
  PageScript(const PageScript&) = delete;
  PageScript& operator=(const PageScript&) = delete;
  std::filesystem::path path;
};

}  // namespace orvane::testkit
