// A page of the built front end in headless chromium: the build output served on 127.0.0.1
// with one page's text given by the test (a stand-in bridge and a driver script put into it),
// and the document as chromium left it after running the page for a while.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "orvane/testkit/temp_dir.hpp"

namespace orvane::testkit {

inline std::string read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// `page` with `inserted` placed right after its "<head>" (empty when the page has none).
inline std::string with_head_script(std::string page, const std::string& inserted) {
  const auto head = page.find("<head>");
  if (head == std::string::npos) return {};
  page.insert(head + 6, inserted);
  return page;
}

// Serves `dist` on a free port of 127.0.0.1, answering `page_path` ("/capture.html") with
// `page`. Paths that leave the folder, or name nothing in it, answer 404.
class PageServer {
 public:
  PageServer(std::filesystem::path dist, std::string page_path, std::string page)
      : dist_(std::move(dist)), page_path_(std::move(page_path)), page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + page_path_; }

 private:
  static std::string content_type(const std::filesystem::path& path) {
    const std::string ext = path.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".woff2") return "font/woff2";
    if (ext == ".png") return "image/png";
    return "application/octet-stream";
  }

  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
      }
      respond(c, request);
      ::close(c);
    }
  }

  void respond(int c, const std::string& request) {
    std::string path;
    if (request.rfind("GET ", 0) == 0) {
      const auto end = request.find(' ', 4);
      path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
      path = path.substr(0, path.find_first_of("?#"));
    }
    std::string body;
    std::string type;
    bool found = false;
    if (path == page_path_) {
      body = page_;
      type = content_type(page_path_);
      found = true;
    } else if (path.size() > 1 && path.find("..") == std::string::npos) {
      const std::filesystem::path file = dist_ / path.substr(1);
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) {
        body = read_whole_file(file);
        type = content_type(file);
        found = true;
      }
    }
    const std::string out =
        found ? "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body
              : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::write(c, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::filesystem::path dist_;
  std::string page_path_;
  std::string page_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The document of `url` after headless chromium ran it for `budget_ms` of virtual time, with
// a profile in a temporary folder; empty when chromium gave nothing.
inline std::string dump_page_dom(const std::string& url, int budget_ms = 5000) {
  TempDir dir("orvane-page");
  const std::string cmd =
      "timeout 120 chromium --headless=new --no-sandbox --disable-gpu "
      "--no-first-run --window-size=1280,900 --user-data-dir='" +
      (dir.path() / "profile").string() + "' --virtual-time-budget=" + std::to_string(budget_ms) +
      " --dump-dom '" + url + "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string dom;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
  ::pclose(p);
  return dom;
}

}  // namespace orvane::testkit
