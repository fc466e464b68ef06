#include "cloud/standin.hpp"

#include "cloud/http.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace orvane::cloud::testing {

Standin::Standin() {
  child_ = std::make_unique<testkit::LineChild>(
      std::vector<std::string>{"/usr/bin/python3", ORVANE_CLOUD_STANDIN, dir_.path().string()});
  const std::string line = child_->read_line(std::chrono::seconds(30));
  auto v = json::parse(line);
  if (!v.ok() || !v->is_object() || !v->contains("port")) return;
  port_ = (*v)["port"].get<int>();
  origin_ = "https://127.0.0.1:" + std::to_string(port_);
  ca_ = dir_.path() / "ca.pem";
  env_.set("SSL_CERT_FILE", ca_.string());
}

Standin::~Standin() {
  child_.reset();
}

json::Value Standin::control(const std::string& path, const json::Value* body) {
  HttpRequest r;
  r.url = origin_ + path;
  r.timeout_ms = 30000;
  if (body != nullptr) {
    r.method = "POST";
    r.body = json::write(*body);
  }
  auto reply = cloud_http(r);
  if (!reply.ok()) return json::Value();
  auto v = json::parse(reply->body);
  return v.ok() ? *v : json::Value();
}

std::string Standin::stored(const std::string& file_id) {
  HttpRequest r;
  r.url = origin_ + "/_control/stored/" + file_id;
  auto reply = cloud_http(r);
  return reply.ok() && reply->status == 200 ? reply->body : std::string();
}

}  // namespace orvane::cloud::testing
