// The Settings page in headless chromium, served from the built front end on loopback with
// a stand-in for the program's bridge: what waits for the operator is shown, and names and
// details that clients chose appear as text, never as markup.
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

#include "orvane/base/fs.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path kDist = ORVANE_FRONTEND_DIST;
const std::string kHostile = "<img src=x onerror=alert(1)>";
const std::string kHostileText = "&lt;img src=x onerror=alert(1)&gt;";

std::string read_bytes(const fs::path& path) {
  auto r = orvane::base::read_file(path.string());
  return r.ok() ? *r : std::string();
}

std::string content_type(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".woff2") return "font/woff2";
  if (ext == ".png") return "image/png";
  return "application/octet-stream";
}

// Serves the front end's build output on 127.0.0.1, with the page given in place of
// index.html. Paths that leave the folder, or name nothing in it, answer 404.
class PageServer {
 public:
  explicit PageServer(std::string index) : index_(std::move(index)) {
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
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/index.html"; }

 private:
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
    if (path == "/" || path == "/index.html") {
      body = index_;
      type = content_type("index.html");
      found = true;
    } else if (!path.empty() && path.find("..") == std::string::npos) {
      const fs::path file = kDist / path.substr(1);
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) {
        body = read_bytes(file);
        type = content_type(file);
        found = true;
      }
    }
    const std::string head = found ? "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                                         "\r\nContent-Length: " + std::to_string(body.size()) +
                                         "\r\n\r\n"
                                   : std::string("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    std::string out = head + (found ? body : std::string());
    std::size_t sent = 0;
    while (sent < out.size()) {
      const ssize_t n = ::write(c, out.data() + sent, out.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }

  std::string index_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The built Settings page with a bridge that answers `list_command` with `record` (a JSON
// text) and every other list with nothing; any alert marks the document.
std::string page_with_bridge(const std::string& list_command, const std::string& record) {
  std::string index = read_bytes(kDist / "index.html");
  const std::string bridge =
      "<script>window.alert = () => document.documentElement.setAttribute('data-alerted', "
      "'yes');\n"
      "window.__ORVANE_BRIDGE__ = { label: 'main',\n"
      "  invoke(command) {\n"
      "    if (command === '" + list_command + "') return Promise.resolve([" + record + "]);\n"
      "    if (command.startsWith('list_')) return Promise.resolve([]);\n"
      "    return Promise.reject('not part of this page test');\n"
      "  },\n"
      "  listen() { return () => {}; } };</script>";
  const auto head = index.find("<head>");
  if (head == std::string::npos) return {};
  index.insert(head + 6, bridge);
  return index;
}

// The page's document after chromium ran it for a while (empty when chromium failed).
std::string dump_page(const std::string& index) {
  orvane::testkit::TempDir dir("orvane-settings-page");
  PageServer server(index);
  const std::string cmd = "timeout 120 chromium --headless=new --no-sandbox --disable-gpu "
                          "--no-first-run --user-data-dir='" +
                          (dir.path() / "profile").string() +
                          "' --virtual-time-budget=5000 --dump-dom '" + server.url() +
                          "' 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return {};
  std::string dom;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) dom.append(buf, n);
  ::pclose(p);
  return dom;
}

// The dialog the page shows: from its backdrop to the end of the document.
std::string dialog_of(const std::string& dom) {
  const auto at = dom.find("class=\"prompt-backdrop\"");
  return at == std::string::npos ? std::string() : dom.substr(at);
}

struct DialogCase {
  const char* name;
  std::string list_command;
  std::string record;
  std::string dialog_class;
  std::vector<std::string> shown;  // serialised fragments the dialog must hold
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class SettingsPageDialogs : public ::testing::TestWithParam<DialogCase> {};

TEST_P(SettingsPageDialogs, ShowClientChosenTextsAsTextAddingNoElement) {
  ASSERT_TRUE(fs::exists(kDist / "index.html")) << kDist;
  const DialogCase& c = GetParam();
  const std::string dom = dump_page(page_with_bridge(c.list_command, c.record));
  ASSERT_FALSE(dom.empty()) << "chromium gave no document";
  const std::string dialog = dialog_of(dom);
  ASSERT_FALSE(dialog.empty()) << dom.substr(0, 2000);
  EXPECT_NE(dialog.find("class=\"" + c.dialog_class + "\""), std::string::npos) << dialog;
  for (const auto& fragment : c.shown) EXPECT_NE(dialog.find(fragment), std::string::npos) << fragment << "\n" << dialog;
  // No element came from the texts: no image, no bold anywhere in the page's body (the
  // stand-in's own script in the head holds the texts as data), and nothing ran.
  const auto body = dom.find("<body");
  ASSERT_NE(body, std::string::npos);
  EXPECT_EQ(dom.find("<img", body), std::string::npos) << dialog;
  EXPECT_EQ(dom.find("<b>", body), std::string::npos) << dialog;
  EXPECT_EQ(dom.find("data-alerted=\"yes\""), std::string::npos);
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Operator, SettingsPageDialogs,
    ::testing::Values(
        DialogCase{"permission",
                   "list_pending_permissions",
                   "{\"requestId\":\"r1\",\"clientId\":\"c1\",\"resource\":\"input\","
                   "\"resourceLabel\":\"Remote input\",\"principalKind\":\"device\","
                   "\"principalName\":" + quoted(kHostile) + ",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                   "\"expiresAtMs\":0,\"timesAsked\":3,\"detail\":\"<b>detail</b>\"}",
                   "prompt permission",
                   {"<strong>" + kHostileText + "</strong>",
                    "<pre class=\"prompt-detail\">&lt;b&gt;detail&lt;/b&gt;</pre>", "Never allow"}},
        DialogCase{"approval",
                   "list_pending_approvals",
                   "{\"clientId\":\"c2\",\"name\":" + quoted(kHostile) +
                       ",\"requestedAt\":\"2026-01-01T00:00:00Z\",\"via\":\"code\",\"timesAsked\":1}",
                   "prompt approval",
                   {"<strong>" + kHostileText + "</strong>", "Allow a connection?", "Always allow"}},
        DialogCase{"agent_connection",
                   "list_pending_agent_connections",
                   "{\"requestId\":\"q1\",\"principalKind\":\"agent\",\"principalId\":\"o1\","
                   "\"agentName\":" + quoted(kHostile) + ",\"requestedAt\":\"2026-01-01T00:00:00Z\","
                   "\"expiresAtMs\":0,\"sourceId\":\"window:5\",\"sourceTitle\":\"<b>title</b>\","
                   "\"mode\":\"input\"}",
                   "prompt agent-connection",
                   {"<strong>" + kHostileText + "</strong>", "<dd>&lt;b&gt;title&lt;/b&gt;</dd>",
                    "<dd>Remote input</dd>", "Allow for this session"}}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

}  // namespace
