// The crop page in headless chromium, served from the built front end on loopback with a
// stand-in for the program's bridge that records the page's calls: a drag commits the
// dragged rectangle as fractions of the window, Escape cancels.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "orvane/base/fs.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kCropDist = ORVANE_FRONTEND_DIST;

// Serves the built front end on 127.0.0.1, with "/crop.html" replaced by `page`.
class CropPageServer {
 public:
  explicit CropPageServer(std::string page) : page_(std::move(page)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(fd_, 16);
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) answer(c);
      }
    });
  }
  ~CropPageServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/crop.html"; }

 private:
  void answer(int c) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) break;
      const ssize_t n = ::read(c, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (request.rfind("GET ", 0) == 0) path = request.substr(4, request.find(' ', 4) - 4);
    path = path.substr(0, path.find_first_of("?#"));
    std::string body, type = "application/octet-stream";
    bool found = false;
    if (path == "/crop.html") {
      body = page_;
      type = "text/html";
      found = true;
    } else if (path.size() > 1 && path.find("..") == std::string::npos &&
               fs::is_regular_file(kCropDist / path.substr(1))) {
      auto file = orvane::base::read_file((kCropDist / path.substr(1)).string());
      body = file.ok() ? *file : std::string();
      const auto ext = fs::path(path).extension();
      type = ext == ".js" ? "text/javascript" : ext == ".css" ? "text/css" : type;
      found = true;
    }
    std::string out = found ? "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                                  std::to_string(body.size()) + "\r\n\r\n" + body
                            : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    for (std::size_t sent = 0; sent < out.size();) {
      const ssize_t n = ::write(c, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::close(c);
  }

  std::string page_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The built page with a bridge that records every call in the root's "data-calls" and a
// script that opens an episode and then runs `act`.
std::string crop_page_with(const std::string& act) {
  auto file = orvane::base::read_file((kCropDist / "crop.html").string());
  std::string page = file.ok() ? *file : std::string();
  const std::string bridge = R"(<script>
window.__calls = []; window.__on = {};
window.__ORVANE_BRIDGE__ = { label: 'crop:display:1',
  invoke(command, args) {
    __calls.push([command, args]);
    document.documentElement.setAttribute('data-calls', JSON.stringify(__calls));
    return Promise.resolve(command === 'get_framing' ? '' : null);
  },
  listen(event, cb) { (__on[event] = __on[event] || []).push(cb); return () => {}; } };
addEventListener('load', () => setTimeout(() => {
  (__on['crop:open'] || []).forEach((cb) => cb({mode: 'screenshot', regions: [], recording: false}));
  setTimeout(() => { const crop = document.querySelector('.crop'); )" +
                             act + R"( }, 300);
}, 300));
</script>)";
  const auto head = page.find("<head>");
  if (head == std::string::npos) return {};
  page.insert(head + 6, bridge);
  return page;
}

// The calls the page made, as JSON text (empty when chromium failed).
std::string calls_of(const std::string& page) {
  orvane::testkit::TempDir dir("orvane-crop-page");
  CropPageServer server(page);
  const std::string cmd = "timeout 120 chromium --headless=new --no-sandbox --disable-gpu "
                          "--no-first-run --window-size=1600,1000 --user-data-dir='" +
                          (dir.path() / "profile").string() +
                          "' --virtual-time-budget=5000 --dump-dom '" + server.url() +
                          "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string dom;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
  ::pclose(p);
  const auto at = dom.find("data-calls=\"");
  if (at == std::string::npos) return {};
  std::string calls = dom.substr(at + 12, dom.find('"', at + 12) - at - 12);
  for (std::size_t q; (q = calls.find("&quot;")) != std::string::npos;) calls.replace(q, 6, "\"");
  return calls;
}

TEST(CropPage, ADragSelectsTheSourceAndCommitsTheRectangleAsFractions) {
  ASSERT_TRUE(fs::exists(kCropDist / "crop.html")) << kCropDist;
  const std::string text = calls_of(crop_page_with(R"(
    __ORVANE_BRIDGE__.invoke('size', {w: innerWidth, h: innerHeight});
    const at = (type, x, y) => crop.dispatchEvent(new PointerEvent(type,
        {clientX: x, clientY: y, button: 0, pointerId: 1, bubbles: true}));
    at('pointerdown', 600, 300); at('pointermove', 800, 400); at('pointermove', 1000, 500);
    at('pointerup', 1000, 500);)"));
  ASSERT_FALSE(text.empty()) << "chromium gave no document";
  const auto calls = orvane::json::Value::parse(text);
  orvane::json::Value size, select, finish;
  for (const auto& c : calls) {
    if (c[0] == "size") size = c[1];
    if (c[0] == "captures_crop_select") select = c[1];
    if (c[0] == "captures_finish_capture") finish = c[1];
    EXPECT_NE(c[0], "captures_cancel_capture");
  }
  EXPECT_EQ(orvane::json::write(select), R"({"source":"display:1"})") << text;
  ASSERT_TRUE(finish.is_object()) << text;
  const double w = size["w"].get<double>(), h = size["h"].get<double>();
  const auto& r = finish["region"];
  EXPECT_DOUBLE_EQ(r["x"].get<double>(), 600 / w);
  EXPECT_DOUBLE_EQ(r["y"].get<double>(), 300 / h);
  EXPECT_NEAR(r["width"].get<double>(), 400 / w, 1e-12);
  EXPECT_NEAR(r["height"].get<double>(), 200 / h, 1e-12);
  EXPECT_EQ(finish["source"], "display:1");
  EXPECT_EQ(finish["copy"], false);  // a screenshot, not a quick capture
  EXPECT_TRUE(finish["framing"].is_null());
  EXPECT_FALSE(finish.contains("then"));
}

TEST(CropPage, EscapeCancelsWithoutACapture) {
  const std::string calls = calls_of(crop_page_with(
      R"(dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));)"));
  ASSERT_FALSE(calls.empty()) << "chromium gave no document";
  EXPECT_NE(calls.find(R"(["captures_cancel_capture",{}])"), std::string::npos) << calls;
  EXPECT_EQ(calls.find("captures_finish_capture"), std::string::npos) << calls;
}

}  // namespace
