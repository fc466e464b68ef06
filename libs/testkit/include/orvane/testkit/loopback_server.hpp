// A loopback HTTP server of a test: it answers every request with one fixed reply and
// counts the requests, so that a test can tell whether anything reached it.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "orvane/testkit/loopback_listener.hpp"

namespace orvane::testkit {

class LoopbackServer {
 public:
  // Answers with `content` of type `content_type` on a free port of 127.0.0.1.
  LoopbackServer(std::string content_type, std::string content)
      : reply_("HTTP/1.0 200 OK\r\nContent-Type: " + content_type +
               "\r\nContent-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content) {}
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return listener_.port(); }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "") const { return listener_.url(path); }
  int requests() const { return requests_; }

 private:
  std::string reply_;
  std::atomic<int> requests_{0};
  // Last: its thread runs until the listener is destroyed, first of the members.
  LoopbackListener listener_{[this](int c) {
    ++requests_;
    write_all(c, reply_);
  }};
};

}  // namespace orvane::testkit
