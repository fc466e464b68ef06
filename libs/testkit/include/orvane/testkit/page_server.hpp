// A page of the built front end in headless chromium: the build output served on 127.0.0.1
// with one page's text given by the test (a stand-in bridge and a driver script put into it),
// and the document as chromium left it after running the page for a while.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "orvane/testkit/loopback_listener.hpp"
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
// `page`, and each path of `more` with its text. Paths that leave the folder, or name nothing
// in it, answer 404. Each connection is served on its own and answered only once its request
// has come, however long chromium takes to send it: on a loaded machine it opens a connection
// seconds before it asks on it, and an answer given before the request would be taken as the
// answer to it (a page whose script "was not found" never starts). `kPausePath` answers
// nothing a few milliseconds later: a page driver that looks for a change again after asking
// for it lets real time pass while headless chromium's virtual clock stands still (it waits
// for the page's requests), so that what the page learns only from a drawn frame (what is in
// view) comes in however busy the machine.
class PageServer {
 public:
  static constexpr const char* kPausePath = "/.pause";

  PageServer(std::filesystem::path dist, std::string page_path, std::string page,
             std::vector<std::pair<std::string, std::string>> more = {})
      : dist_(std::move(dist)), pages_(std::move(more)) {
    pages_.emplace(pages_.begin(), std::move(page_path), std::move(page));
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  // The address of the first page.
  std::string url() const { return listener_.url(pages_.front().first); }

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

  void serve(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      const int ready = ::poll(&q, 1, 100);
      if (listener_.stopping()) return;
      if (ready < 0) return;
      if (ready == 0) continue;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) return;  // the peer closed it without asking (a connection it did not need)
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (request.rfind("GET ", 0) == 0) {
      const auto end = request.find(' ', 4);
      path = request.substr(4, end == std::string::npos ? std::string::npos : end - 4);
      path = path.substr(0, path.find_first_of("?#"));
    }
    std::string body;
    std::string type;
    bool found = false;
    if (path == kPausePath) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      type = "text/plain";
      found = true;
    }
    for (const auto& [page_path, page] : pages_) {
      if (path != page_path) continue;
      body = page;
      type = content_type(page_path);
      found = true;
      break;
    }
    if (!found && path.size() > 1 && path.find("..") == std::string::npos) {
      const std::filesystem::path file = dist_ / path.substr(1);
      std::error_code ec;
      if (std::filesystem::is_regular_file(file, ec)) {
        body = read_whole_file(file);
        type = content_type(file);
        found = true;
      }
    }
    write_all(c, found ? "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body
                       : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"));
  }

  std::filesystem::path dist_;
  std::vector<std::pair<std::string, std::string>> pages_;
  // Last: its thread runs until the listener is destroyed, first of the members.
  LoopbackListener listener_{[this](int c) { serve(c); }, LoopbackListener::Turns::kSideBySide};
};

// The document of `url` after headless chromium ran it for `budget_ms` of virtual time in a
// window of `window_size` ("width,height"), with a profile in a temporary folder; empty when
// chromium gave nothing. `flags` are further switches of chromium's.
inline std::string dump_page_dom(const std::string& url, int budget_ms = 5000,
                                 const std::string& window_size = "1280,900",
                                 const std::string& flags = "") {
  // A chromium that ends without writing any document did not run the page (it failed to
  // start or crashed, as a loaded machine sometimes makes it): that is said, with the end of
  // what chromium wrote on its error output, and the page runs once more in a fresh profile.
  // A document, whatever it holds, is the page's result and is never run again.
  constexpr int kTries = 2;
  for (int attempt = 1;; ++attempt) {
    TempDir dir("orvane-page");
    const std::filesystem::path errors = dir.path() / "chromium-errors.txt";
    const std::string cmd = "timeout 120 chromium --headless=new --no-sandbox --disable-gpu " +
                            flags + " --no-first-run --window-size=" + window_size +
                            " --user-data-dir='" + (dir.path() / "profile").string() +
                            "' --virtual-time-budget=" + std::to_string(budget_ms) +
                            " --dump-dom '" + url + "' 2>'" + errors.string() + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::string dom;
    char buf[65536];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
    const int status = ::pclose(p);
    if (!dom.empty() || attempt == kTries) return dom;
    std::string said = read_whole_file(errors);
    if (said.size() > 2000) said = "..." + said.substr(said.size() - 2000);
    std::fprintf(stderr,
                 "chromium gave no document of %s (status %d); it said:\n%s\nrunning it again\n",
                 url.c_str(), status, said.c_str());
  }
}

}  // namespace orvane::testkit
