// The cloud stand-in of the tests (cloud_standin.py) run as a child process: real HTTPS and
// WSS on 127.0.0.1 with a test CA that this process trusts (SSL_CERT_FILE) while it runs.
#pragma once

#include <memory>
#include <string>

#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/temp_dir.hpp"

namespace orvane::cloud::testing {

class Standin {
 public:
  Standin();
  ~Standin();
  bool running() const { return port_ != 0; }
  // "https://127.0.0.1:<port>".
  const std::string& origin() const { return origin_; }
  const std::filesystem::path& ca_file() const { return ca_; }
  // A control call: GET without a body, else POST of the JSON body; the parsed answer.
  json::Value control(const std::string& path, const json::Value* body = nullptr);
  json::Value requests() { return control("/_control/requests"); }
  void configure(const json::Value& changes) { (void)control("/_control/config", &changes); }
  // The raw bytes stored for an upload.
  std::string stored(const std::string& file_id);

 private:
  testkit::TempDir dir_{"orvane-cloud"};
  testkit::EnvScope env_;
  std::unique_ptr<testkit::LineChild> child_;
  std::filesystem::path ca_;
  int port_ = 0;
  std::string origin_;
};

}  // namespace orvane::cloud::testing
