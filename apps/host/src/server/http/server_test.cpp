// The session server driven by real clients on loopback: curl for HTTP, Python's websockets
// and raw sockets for the WebSocket and malformed input.
#include "server/http/session_server.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "access/devices.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/server_info.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "server/http/routes.hpp"
#include "server/http/test_clients.hpp"
#include "server/http/upgraded_socket.hpp"

namespace orvane::server {
namespace {

namespace fs = std::filesystem;
using testkit::TempDir;
using namespace server::test_clients;

struct Reply {
  int status = 0;                              // 0: no HTTP answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// One curl run; `args` are extra curl arguments, already quoted.
Reply curl(const TempDir& dir, const std::string& args) {
  const fs::path head = dir.path() / "head.txt";
  const fs::path body = dir.path() / "body.txt";
  fs::remove(head);
  fs::remove(body);
  const std::string code = testkit::shell_output(
      "curl -q -s --path-as-is --max-time 60 -D " + testkit::shell_quoted(head) + " -o " +
      testkit::shell_quoted(body) + " -w '%{http_code}' " + args);
  Reply r;
  r.status = std::atoi(code.c_str());
  std::ifstream h(head);
  std::string line;
  while (std::getline(h, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    r.headers[name] = value;
  }
  std::ifstream b(body, std::ios::binary);
  r.body.assign(std::istreambuf_iterator<char>(b), {});
  return r;
}

// Sends bytes on a fresh connection and reads until the server closes it; the reply's
// first line, or "" when there was none.
std::string raw_exchange(std::uint16_t port, const std::string& bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "connect failed";
  }
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply.substr(0, reply.find("\r\n"));
}

json::Value probe(const std::string& args) {
  const std::string out = testkit::shell_output(
      "/usr/bin/python3 " + testkit::shell_quoted(std::string(ORVANE_SERVER_PROBE)) + " " + args +
      " 2>&1");
  auto v = json::parse(out.substr(0, out.find('\n')));
  if (!v.ok()) return json::Value{{"probe_failed", out}};
  return *v;
}

// A stand-in for the cloud: answers GET /v1/hosts with a fixed status and body, counts the
// requests and keeps the last API key it was sent. Replies wait while it is held.
class MockCloud {
 public:
  MockCloud() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~MockCloud() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
      held_ = false;
    }
    cv_.notify_all();
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  void answer(std::string status_line, std::string body) {
    std::lock_guard lock(mu_);
    status_ = std::move(status_line);
    body_ = std::move(body);
  }
  void hold(bool on) {
    {
      std::lock_guard lock(mu_);
      held_ = on;
    }
    cv_.notify_all();
  }
  int requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  void wait_for_requests(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return requests_ >= n || stop_; });
  }
  std::string last_key() {
    std::lock_guard lock(mu_);
    return key_;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void serve() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::string head;
      char buf[2048];
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      std::string reply;
      {
        std::unique_lock lock(mu_);
        ++requests_;
        const auto k = head.find("x-api-key: ");
        if (k != std::string::npos) key_ = head.substr(k + 11, head.find("\r\n", k) - k - 11);
        cv_.notify_all();
        cv_.wait(lock, [&] { return !held_; });
        reply = "HTTP/1.1 " + status_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
      }
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool held_ = false;
  int requests_ = 0;
  std::string status_ = "200 OK";
  std::string body_ = R"({"hosts":[]})";
  std::string key_;
};

int listen_loopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(fd, 1024);
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// One server for the whole suite: a Hub on a temporary store, the web client in a temporary
// folder beside a secret file, the server on a free loopback port.
class SessionServer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { suite_ = new Suite(); }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }

  struct Suite {
    TempDir home{"orvane-server-home"};
    TempDir web{"orvane-server-web"};
    TempDir curl_dir{"orvane-server-curl"};
    testkit::EnvScope env;
    hub::testing::HubHarness harness;
    std::shared_ptr<hub::Hub> hub;
    std::uint16_t port = 0;

    Suite() {
      env.set("HOME", home.path().string());
      const fs::path client = web.path() / "client";
      fs::create_directories(client / "sub");
      write(client / "index.html", "<!doctype html><title>client</title>");
      write(client / "app.js", "console.log(1)");
      write(client / "sw.js", "self.addEventListener('fetch', () => {})");
      write(client / "sub" / "index.html", "sub page");
      write(web.path() / "secret.txt", "SECRET");
      fs::create_symlink(web.path() / "secret.txt", client / "link.txt");
      fs::create_directory_symlink(web.path(), client / "up");
      env.set("ORVANE_CLIENT_DIR", client.string());
      harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
      hub = harness.open();
      const int fd = listen_loopback();
      port = port_of(fd);
      auto started = start_session_server(hub, fd);
      if (!started.ok()) throw std::runtime_error(started.error_text());
    }
    static void write(const fs::path& p, const std::string& text) {
      std::ofstream(p, std::ios::binary) << text;
    }
  };

  static std::string url(const std::string& path) {
    return testkit::shell_quoted("http://127.0.0.1:" + std::to_string(suite_->port) + path);
  }
  static Reply get(const std::string& path, const std::string& extra = "") {
    return curl(suite_->curl_dir, extra + " " + url(path));
  }
  static Reply post_json(const std::string& path, const std::string& body,
                         const std::string& extra = "") {
    return curl(suite_->curl_dir, "-X POST -H 'Content-Type: application/json' --data-binary " +
                                      testkit::shell_quoted(body) + " " + extra + " " + url(path));
  }
  static hub::Hub& hub() { return *suite_->hub; }

  static Suite* suite_;
};

SessionServer::Suite* SessionServer::suite_ = nullptr;

TEST_F(SessionServer, RoutesAndFilesAnswerAsTheyShould) {
  struct Case {
    std::string args;  // curl arguments before the address
    std::string path;
    int status;
    std::string body;  // "" = not checked
    std::string cache_control;
  };
  const std::string index = "<!doctype html><title>client</title>";
  const Case cases[] = {
      {"", "/", 200, index, ""},
      {"", "/no/such/page", 404, index, ""},
      {"", "/sub/", 200, "sub page", ""},
      {"", "/sw.js?v=7", 200, "", "no-store"},
      {"", "/app.js", 200, "console.log(1)", ""},
      {"-X POST", "/api/health", 405, "", ""},
      {"", "/api/pair", 405, "", ""},
      {"-X DELETE", "/", 405, "", ""},
      {"", "/ws", 400, "", ""},
      // Nothing outside the directory: dot segments, encoded ones, encoded separators,
      // backslashes, NUL and links that lead out all answer as a missing file.
      {"", "/../secret.txt", 404, index, ""},
      {"", "/%2e%2e/secret.txt", 404, index, ""},
      {"", "/sub/%2E%2E/%2e%2e/secret.txt", 404, index, ""},
      {"", "/..%2fsecret.txt", 404, index, ""},
      {"", "/sub%2findex.html", 404, index, ""},
      {"", "/..%5csecret.txt", 404, index, ""},
      {"", "/sub\\..\\..\\secret.txt", 404, index, ""},
      {"", "/app.js%00.html", 404, index, ""},
      {"", "/link.txt", 404, index, ""},
      {"", "/up/secret.txt", 404, index, ""},
  };
  for (const auto& c : cases) {
    const Reply r = get(c.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.args << " " << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.path;
    }
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.path;
    auto cc = r.headers.find("cache-control");
    EXPECT_EQ(cc == r.headers.end() ? "" : cc->second, c.cache_control) << c.path;
  }
  EXPECT_EQ(get("/api/health", "-X POST").headers.at("allow"), "GET,HEAD");
  // HEAD: the same headers, no body (curl writes the headers where the body would go).
  const Reply head = get("/app.js", "-I");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.headers.at("content-length"), "14");
  EXPECT_EQ(head.body.find("console.log"), std::string::npos);
}

TEST_F(SessionServer, HealthNamesThisHost) {
  const Reply r = get("/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.at("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"status":"ok","hostId":")" + hub().host_id() +
                        R"(","hostName":"test's computer","protocolVersion":3})");
}

TEST_F(SessionServer, MalformedRequestsAreAnsweredAndClosed) {
  const std::string host = "Host: 127.0.0.1\r\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string first_line;  // "" = closed without an answer
  };
  const Case cases[] = {
      {"huge header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(9000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"endless headers",
       "GET / HTTP/1.1\r\n" + host +
           [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
             return s;
           }(),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"huge body",
       "POST /api/pair HTTP/1.1\r\n" + host +
           "Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n{",
       "HTTP/1.1 413 Payload Too Large"},
      {"bad request line", "GET\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad version", "GET / HTTP/9\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"binary junk", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 15),
       "HTTP/1.1 400 Bad Request"},
      {"bad chunk size",
       "POST /api/pair HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"huge chunked body",
       "POST /api/pair HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n200000\r\n" +
           std::string(0x200000, 'a') + "\r\n0\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"upgrade without key",
       "GET /ws HTTP/1.1\r\n" + host +
           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Version: 13\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"upgrade of version 8",
       "GET /ws HTTP/1.1\r\n" + host +
           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
           "Sec-WebSocket-Version: 8\r\n\r\n",
       "HTTP/1.1 426 Upgrade Required"},
      {"cut short", "GET / HTTP/1.1\r\n" + host, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(raw_exchange(suite_->port, c.bytes), c.first_line) << c.name;
  }
}

TEST_F(SessionServer, WebSocketGreetsAndHoldsItsLimits) {
  const std::string port = std::to_string(suite_->port);
  json::Value hello = probe("handshake " + port + " /ws");
  EXPECT_EQ(hello["status"], 101) << hello.dump();
  EXPECT_EQ(hello["first"]["type"], "welcome");
  EXPECT_EQ(hello["first"]["hostId"], hub().host_id());
  EXPECT_EQ(hello["first"]["protocolVersion"], 3);
  EXPECT_EQ(probe("handshake " + port + " '/ws?resume=gone&x=1'")["status"], 101);
  EXPECT_EQ(probe("handshake " + port + " '/ws?resume=a&resume=b'")["status"], 400);
  EXPECT_EQ(probe("handshake " + port + " /ws http://evil.example")["status"], 403);
  EXPECT_EQ(probe("handshake " + port + " /ws http://127.0.0.1:" + port)["status"], 101);

  EXPECT_EQ(probe("too-big " + port + " 1048576"), (json::Value{{"open", true}}));
  EXPECT_EQ(probe("oversize " + port + " 1048577"), (json::Value{{"open", false}, {"code", 1009}}));

  struct Junk {
    std::string kind;
    int code;
  };
  for (const Junk& j :
       {Junk{"reserved-bits", 1002}, Junk{"unmasked", 1002}, Junk{"bad-opcode", 1002},
        Junk{"bad-utf8", 1007}, Junk{"huge-control", 1002}}) {
    json::Value out = probe("junk " + port + " " + j.kind);
    EXPECT_EQ(out["closed"], true) << j.kind << " " << out.dump();
    EXPECT_EQ(out["code"], j.code) << j.kind << " " << out.dump();
  }
}

// A parked session that takes over whatever socket it is handed.
class TakesOver final : public ResumableSession {
 public:
  bool take_over(std::shared_ptr<UpgradedSocket>) override {
    ++taken;
    return true;
  }
  std::atomic<int> taken{0};
};

TEST_F(SessionServer, AResumeTokenHandsTheSocketOverOnce) {
  const std::string port = std::to_string(suite_->port);
  auto parked = std::make_shared<TakesOver>();
  access::remember_resume_token(hub(), "tok-1", parked);
  json::Value opened = probe("open " + port + " '/ws?resume=tok-1'");
  EXPECT_EQ(opened["status"], 101) << opened.dump();
  EXPECT_EQ(parked->taken, 1);
  // Used: the same token now opens a fresh session, greeted as one.
  json::Value again = probe("handshake " + port + " '/ws?resume=tok-1'");
  EXPECT_EQ(again["first"]["type"], "welcome");
  EXPECT_EQ(parked->taken, 1);
}

TEST_F(SessionServer, CrossSiteRequestsAreRefused) {
  const std::string port = std::to_string(suite_->port);
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"-H 'Origin: http://evil.example'", 403},
      {"-H 'Origin: http://127.0.0.1'", 403},
      {"-H 'Host: evil.example:" + port + "'", 403},
      {"-H 'Host: rebound.example' -H 'Origin: http://rebound.example'", 403},
      {"-H 'Origin: http://127.0.0.1:" + port + "'", 400},
      {"-H 'Host: localhost:" + port + "' -H 'Origin: http://localhost:" + port + "'", 400},
      // The page loaded by its multicast DNS or MagicDNS name pairs by that name.
      {"-H 'Host: desk.local:" + port + "' -H 'Origin: http://desk.local:" + port + "'", 400},
      {"-H 'Host: desk.tail1.ts.net:" + port + "' -H 'Origin: http://desk.tail1.ts.net:" + port +
           "'",
       400},
      {"", 400},
  };
  for (const auto& c : cases) {
    // A body that is not JSON: a request let through is refused by the body reader.
    EXPECT_EQ(post_json("/api/pair", "not json", c.headers).status, c.status) << c.headers;
    // The health answer names the host: it follows the same rule.
    const Reply health = get("/api/health", c.headers);
    EXPECT_EQ(health.status, c.status == 403 ? 403 : 200) << c.headers;
    if (c.status == 403) {
      EXPECT_EQ(health.body.find(hub().host_id()), std::string::npos);
    }
  }
}

TEST_F(SessionServer, PairingByCodeTable) {
  json::Value keys = probe("keys 0");
  ASSERT_TRUE(keys.contains("valid")) << keys.dump();
  const std::string valid_key = keys["valid"];
  const std::string not_a_point = keys["not_a_point"];
  auto code = [] { return hub::new_pairing_code(hub()).code; };
  auto lower_with_hyphen = [](std::string c) {
    for (char& ch : c) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return "  " + c.substr(0, 4) + "-" + c.substr(4) + " ";
  };
  const std::string invalid =
      R"({"error":"invalid-code","message":"That pairing code is not valid."})";

  // A browser: lower case, spaces and a hyphen; a token, which the store keeps only hashed.
  const std::string first = code();
  Reply r = post_json("/api/pair", json::write(json::Value{{"code", lower_with_hyphen(first)},
                                                           {"name", std::string(100, 'n')}}));
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = json::parse(r.body);
  ASSERT_TRUE(answer.ok());
  std::vector<std::string> keys_in_order;
  for (auto it = answer->begin(); it != answer->end(); ++it) keys_in_order.push_back(it.key());
  EXPECT_EQ(keys_in_order,
            (std::vector<std::string>{"clientId", "hostId", "hostName", "hostPublicKey", "token"}));
  const std::string token = (*answer)["token"];
  const std::string host_key = (*answer)["hostPublicKey"];
  EXPECT_EQ(host_key.size(), 44u);
  EXPECT_EQ(probe("load-key 0 " + testkit::shell_quoted(host_key))["loaded"], true);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite_->harness.store_file().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, cred_hash FROM devices WHERE client_id = ?", -1, &st,
                       nullptr);
    const std::string id = (*answer)["clientId"];
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), std::string(64, 'n'));
    EXPECT_EQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), base::sha256_hex(token));
    sqlite3_finalize(st);
    sqlite3_close(db);
    std::ifstream file(suite_->harness.store_file(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(bytes.find(token), std::string::npos) << "the token is never stored";
  }

  struct Case {
    std::string name;
    std::function<std::string()> body;  // built when the case runs
    int status;
    std::string answer;  // "" = only the status is checked
  };
  std::string second;
  const std::vector<Case> cases = {
      {"the same code again",
       [&] {
         return json::write(json::Value{{"code", first}});
       },
       400, R"({"error":"used-code","message":"That pairing code has already been used."})"},
      // Typed after the other side's card said "Expired": told so, in the words of this side.
      {"a code that lapsed",
       [&] {
         auto& book = hub::pairing_book(hub());
         std::lock_guard lock(book.mu);
         const auto lapsed =
             book.codes.issue(std::chrono::steady_clock::now() - std::chrono::seconds(200), 0);
         return json::write(json::Value{{"code", lapsed.code}});
       },
       400, R"({"error":"expired-code","message":"This code has expired; ask for a new one"})"},
      {"never issued", [] { return R"({"code":"ZZZZZZZZ"})"; }, 400, invalid},
      // Keys that are no Ed25519 key refuse a good code without using it up or counting.
      {"empty key",
       [&] {
         second = code();
         return json::write(json::Value{{"code", second}, {"publicKey", ""}});
       },
       400, invalid},
      {"31-byte key",
       [&] {
         return json::write(json::Value{{"code", second},
                                        {"publicKey", base::base64_encode(std::string(31, 'k'))}});
       },
       400, invalid},
      {"33-byte key",
       [&] {
         return json::write(json::Value{{"code", second},
                                        {"publicKey", base::base64_encode(std::string(33, 'k'))}});
       },
       400, invalid},
      {"not a point",
       [&] {
         return json::write(json::Value{{"code", second}, {"publicKey", not_a_point}});
       },
       400, invalid},
      {"a computer's key",
       [&] {
         return json::write(json::Value{{"code", second}, {"publicKey", valid_key}});
       },
       200, ""},
      {"null key is no key",
       [&] {
         second = code();
         return json::write(json::Value{{"code", second}, {"publicKey", nullptr}});
       },
       200, ""},
      {"not JSON", [] { return "{"; }, 400, ""},
      {"no code", [] { return R"({"name":"x"})"; }, 422, ""},
      {"code twice", [] { return R"({"code":"A","code":"B"})"; }, 422, ""},
  };
  for (const auto& c : cases) {
    Reply reply = post_json("/api/pair", c.body());
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(reply.body, c.answer) << c.name;
    }
    if (c.name == "a computer's key") {
      auto a = json::parse(reply.body);
      ASSERT_TRUE(a.ok());
      EXPECT_FALSE(a->contains("token"));
      EXPECT_TRUE(a->contains("hostPublicKey"));
    }
  }
  EXPECT_EQ(curl(suite_->curl_dir,
                 "-X POST -H 'Content-Type: text/plain' --data-binary '{}' " + url("/api/pair"))
                .status,
            415);

  // Dismissing: 204 whatever the code; a dismissed code is then used.
  const std::string third = code();
  EXPECT_EQ(post_json("/api/pair/dismiss", R"({"code":"NEVER000"})").status, 204);
  EXPECT_EQ(post_json("/api/pair/dismiss", json::write(json::Value{{"code", third}})).status, 204);
}

TEST_F(SessionServer, TheEleventhAttemptIsRateLimited) {
  // Runs on a Hub whose attempts may already count: fill the window with refusals first.
  const std::string keep = hub::new_pairing_code(hub()).code;
  int limited_at = 0;
  for (int i = 1; i <= 12 && limited_at == 0; ++i) {
    if (post_json("/api/pair", R"({"code":"ZZZZZZZZ"})").status == 429) limited_at = i;
  }
  ASSERT_GT(limited_at, 0);
  Reply r = post_json("/api/pair", json::write(json::Value{{"code", keep}}));
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(
      r.body,
      R"({"error":"rate-limited","message":"Too many attempts. Wait a moment and try again."})");
  EXPECT_TRUE(hub::pairing_code_live(hub(), keep));
}

TEST_F(SessionServer, DeskPairingAsksTheCloudOnceAMinute) {
  MockCloud cloud;
  json::Value keys = probe("keys 0");
  const std::string caller_key = keys["valid"];
  const std::string body =
      json::write(json::Value{{"hostId", "peer-1"}, {"publicKey", caller_key}});
  const std::string off = R"({"message":"Roam is switched off — turn it on in its own settings"})";
  cloud::clear_cloud_host_cache();

  ASSERT_TRUE(hub().settings().set_host_switch(hub::HostSwitch::roam, false).ok());
  EXPECT_EQ(post_json("/api/desk/pair", body).body, off);
  EXPECT_EQ(cloud.requests(), 0);

  ASSERT_TRUE(hub().settings().set_host_switch(hub::HostSwitch::roam, true).ok());
  ASSERT_TRUE(hub().cloud().set_cloud_credentials(std::nullopt).ok());
  Reply r = post_json("/api/desk/pair", body);
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(
      r.body,
      R"({"message":"can't check its Orvane Cloud account (this computer isn't signed in to Orvane Cloud) — use a pairing code"})");

  const std::string api_key = "sk-test-secret-1234";
  ASSERT_TRUE(hub()
                  .cloud()
                  .set_cloud_credentials(json::write(json::Value{{"origin", cloud.origin()},
                                                                 {"apiKeyId", "k1"},
                                                                 {"apiKey", api_key},
                                                                 {"email", "a@b.c"}}))
                  .ok());
  struct Case {
    std::string status;
    std::string cloud_body;
    std::string message;
  };
  const Case refusals[] = {
      {"401 Unauthorized", R"({"error":{"message":"bad key"}})",
       "can't check its Orvane Cloud account (Orvane Cloud wouldn't list your computers: bad key) "
       "— use a pairing code"},
      {"503 Service Unavailable", "down",
       "can't check its Orvane Cloud account (Orvane Cloud wouldn't list your computers: 503 "
       "Service Unavailable) — use a pairing code"},
      {"200 OK", "<html>",
       "can't check its Orvane Cloud account (" + cloud.origin() + " didn't answer with JSON ("},
  };
  int fetched = 0;
  for (const auto& c : refusals) {
    cloud.answer(c.status, c.cloud_body);
    Reply refused = post_json("/api/desk/pair", body);
    EXPECT_EQ(refused.status, 403);
    auto message = json::parse(refused.body);
    ASSERT_TRUE(message.ok()) << refused.body;
    EXPECT_EQ(std::string((*message)["message"]).substr(0, c.message.size()), c.message);
    EXPECT_EQ(cloud.requests(), ++fetched) << "failures are not kept";
  }
  EXPECT_EQ(cloud.last_key(), api_key);

  // An empty list is kept for a minute; three requests that miss at once share one fetch.
  cloud.answer("200 OK", R"({"hosts":[]})");
  cloud.hold(true);
  std::vector<std::future<Reply>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::async(std::launch::async, [&] {
      TempDir own;  // curl's files of its own
      return curl(own, "-X POST -H 'Content-Type: application/json' --data-binary " +
                           testkit::shell_quoted(body) + " " + url("/api/desk/pair"));
    }));
  }
  cloud.wait_for_requests(fetched + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the others join meanwhile
  cloud.hold(false);
  for (auto& w : waiting) {
    EXPECT_EQ(w.get().body, R"({"message":"this computer isn't on its Orvane Cloud account"})");
  }
  EXPECT_EQ(cloud.requests(), fetched + 1);
  EXPECT_EQ(post_json("/api/desk/pair", body).status, 403);
  EXPECT_EQ(cloud.requests(), fetched + 1) << "served from the cache";

  // Listed with this key: paired as a computer under the account's name for it.
  cloud::cache_cloud_hosts(
      {CloudHost{"peer-1", "Studio", std::nullopt, caller_key, {}, true, std::nullopt},
       CloudHost{"peer-2",
                 "Bad",
                 std::nullopt,
                 base::base64_encode(std::string(32, '\xff')),
                 {},
                 true,
                 std::nullopt}});
  r = post_json("/api/desk/pair", body);
  ASSERT_EQ(r.status, 200) << r.body;
  auto paired = json::parse(r.body);
  ASSERT_TRUE(paired.ok());
  EXPECT_FALSE(paired->contains("token"));
  EXPECT_EQ(access::device_name(hub(), std::string((*paired)["clientId"])), "Studio");
  EXPECT_EQ(post_json("/api/desk/pair", body).body, r.body) << "the same computer again";
  EXPECT_EQ(post_json("/api/desk/pair",
                      json::write(json::Value{{"hostId", "peer-1"}, {"publicKey", "other"}}))
                .body,
            R"({"message":"this computer isn't on its Orvane Cloud account"})");
  EXPECT_EQ(
      post_json("/api/desk/pair", json::write(json::Value{
                                      {"hostId", "peer-2"},
                                      {"publicKey", base::base64_encode(std::string(32, '\xff'))}}))
          .body,
      R"({"message":"can't use this computer's identity key"})");
  cloud::clear_cloud_host_cache();
}

TEST_F(SessionServer, TricklersDoNotStarveOthers) {
  json::Value out = probe("tricklers " + std::to_string(suite_->port) + " 300 127.0.0.3");
  EXPECT_EQ(out["health"], "HTTP/1.1 200 OK") << out.dump();
  EXPECT_EQ(out["closed"], 300) << out.dump();
}

// Last: switching the loopback interface off drops every new connection unanswered.
TEST_F(SessionServer, ZzDisabledInterfaceDropsConnections) {
  ASSERT_TRUE(hub().network().set_interface_enabled("lo", false).ok());
  EXPECT_EQ(get("/api/health").status, 0);
  ASSERT_TRUE(hub().network().set_interface_enabled("lo", true).ok());
  EXPECT_EQ(get("/api/health").status, 200);
}

// A table full of strangers, each in a network of its own and all of them sheltered: the
// health route is answered from the places kept for plain requests, and closed after its
// answer; a WebSocket asked for there is answered 503.
TEST(SessionServerLimits, AFullTableLeavesTheHealthRouteItsKeptPlaces) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  hub::testing::HubHarness harness;
  harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
  auto hub = harness.open();
  const int fd = listen_loopback();
  const std::uint16_t port = port_of(fd);
  ASSERT_TRUE(start_session_server(hub, fd).ok());
  std::vector<int> strangers;
  for (std::size_t i = 0; i < kConnectionLimit; ++i) {
    const std::string source =
        "127." + std::to_string(20 + i / 256) + "." + std::to_string(i % 256) + ".1";
    strangers.push_back(connect_from(source.c_str(), port));
    ASSERT_GE(strangers.back(), 0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  // Again and again from the same address: an answered request does not count against it.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(answered_within_a_second("127.30.0.1", port,
                                       "GET /api/health HTTP/1.1\r\n" + host + "\r\n"),
              "HTTP/1.1 200 OK");
  }
  EXPECT_EQ(answered_within_a_second(
                "127.30.0.2", port,
                "GET /ws HTTP/1.1\r\n" + host +
                    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
                    "13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"),
            "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(closed_by_peer(strangers, std::chrono::milliseconds(100)), 0);
  for (int s : strangers) ::close(s);
}

TEST(AgentListener, WritesItsAddressAndRefusesForeignHosts) {
  TempDir data;
  TempDir curl_dir;
  hub::testing::HubHarness harness;
  auto hub = harness.open(false);
  const int taken = listen_loopback();  // the wanted port is in use
  const std::uint16_t busy = port_of(taken);
  auto base = start_agent_server(hub, data.path() / "mcp" / "connection.json", busy);
  ::close(taken);
  ASSERT_TRUE(base.ok()) << base.error_text();
  EXPECT_NE(*base, "http://127.0.0.1:" + std::to_string(busy));
  std::ifstream file(data.path() / "mcp" / "connection.json");
  const std::string text((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(text, "{\n  \"url\": \"" + *base + "\"\n}");
  const std::string port = base->substr(base->rfind(':') + 1);
  struct Case {
    std::string headers;
    int status;
  };
  const Case cases[] = {
      {"", 404},
      {"-H 'Host: localhost:" + port + "'", 404},
      {"-H 'Host: evil.example:" + port + "'", 403},
      {"-H 'Host: 127.0.0.1'", 403},
      {"-H 'Origin: http://evil.example'", 403},
      {"-H 'Origin: http://127.0.0.1:" + port + "'", 404},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(curl(curl_dir, c.headers + " " + testkit::shell_quoted(*base + "/mcp")).status,
              c.status)
        << c.headers;
  }
}

// The agent listener on a Hub of its own, its files in a temporary folder.
struct AgentListenerUnderTest {
  TempDir data;
  hub::testing::HubHarness harness;
  std::shared_ptr<hub::Hub> hub = harness.open(false);
  Result<std::string> base = start_agent_server(hub, data.path() / "mcp" / "connection.json", 0);
  std::uint16_t port() const {
    return static_cast<std::uint16_t>(std::stoi(base->substr(base->rfind(':') + 1)));
  }
};

TEST(AgentListener, HoldsItsConnectionsPerPeerAndInAllAndClosesUnfinishedOnes) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  AgentListenerUnderTest listener;
  TempDir curl_dir;
  ASSERT_TRUE(listener.base.ok()) << listener.base.error_text();
  const auto& base = listener.base;
  const std::uint16_t port = listener.port();
  auto answered = [&] { return curl(curl_dir, testkit::shell_quoted(*base + "/mcp")).status; };
  const auto started = std::chrono::steady_clock::now();
  // One peer past its share, half of them with half a request head: its connections that
  // waited longest make room for its newer ones, at once.
  std::vector<int> first;
  for (std::size_t i = 0; i < kAgentPeerConnectionLimit + 20; ++i) {
    first.push_back(connect_from("127.0.0.5", port));
    ASSERT_GE(first.back(), 0);
    if (i % 2 == 1) (void)::send(first.back(), "GET /mcp HT", 11, MSG_NOSIGNAL);
  }
  const std::vector<int> oldest(first.begin(), first.begin() + 20);
  const std::vector<int> kept(first.begin() + 20, first.end());
  EXPECT_EQ(closed_by_peer(oldest, std::chrono::milliseconds(400)), 20);
  EXPECT_EQ(closed_by_peer(kept, std::chrono::milliseconds(100)), 0);
  // A second peer fills the listener; a request that completes is still answered, in the
  // place of the connection that waited longest.
  std::vector<int> second;
  for (std::size_t i = 0; i < kAgentConnectionLimit - kAgentPeerConnectionLimit; ++i) {
    second.push_back(connect_from("127.0.0.6", port));
    ASSERT_GE(second.back(), 0);
  }
  EXPECT_EQ(closed_by_peer(second, std::chrono::milliseconds(200)), 0);
  EXPECT_EQ(answered(), 404);
  EXPECT_EQ(closed_by_peer({kept.front()}, std::chrono::milliseconds(200)), 1);
  // Every connection still without a whole request head is closed at its deadline.
  std::vector<int> all(kept.begin() + 1, kept.end());
  all.insert(all.end(), second.begin(), second.end());
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, kAgentRequestHeadTime) << "the machine was too slow to see the limits";
  EXPECT_EQ(closed_by_peer(all, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    kAgentRequestHeadTime + std::chrono::seconds(2) - waited)),
            static_cast<int>(all.size()));
  for (int fd : first) ::close(fd);
  for (int fd : second) ::close(fd);
  EXPECT_EQ(answered(), 404);
}

// Reads one answer with a Content-Length body from `fd` within `until`: its status line, or
// nothing when it did not come whole.
std::optional<std::string> whole_answer(int fd, std::string& buffer,
                                        std::chrono::steady_clock::time_point until) {
  for (;;) {
    const auto head_end = buffer.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      std::size_t length = 0;
      const auto at = buffer.find("Content-Length: ");
      if (at != std::string::npos && at < head_end) length = std::stoul(buffer.substr(at + 16));
      if (buffer.size() >= head_end + 4 + length) {
        std::string status = buffer.substr(0, buffer.find("\r\n"));
        buffer.erase(0, head_end + 4 + length);
        if (status.rfind("HTTP/1.1 ", 0) != 0) return std::nullopt;
        return status;
      }
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return std::nullopt;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
}

// Local users that hold the agent listener full of half-open requests (`GET /mcp HT`),
// reopening each one the listener closes, from three loopback addresses or from a thousand
// with one connection each, leave room for an agent: its requests are answered within a
// second every time, whether it opens a connection for each or asks on four kept-alive ones
// in turn.
TEST(AgentListener, HalfOpenRequestsReopenedLeaveRoomForAnAgentsRequests) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  struct Case {
    const char* what;
    std::size_t addresses, connections;  // the holders'
    int kept_alive;                      // the agent's connections; 0: one for each request
    int requests;
  };
  const Case cases[] = {
      {"three addresses, a connection each time", 3, kAgentConnectionLimit, 0, 30},
      {"a thousand addresses, a connection each time", 1000, 1000, 0, 30},
      {"a thousand addresses, four kept-alive connections", 1000, 1000, 4, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AgentListenerUnderTest listener;
    ASSERT_TRUE(listener.base.ok()) << listener.base.error_text();
    const std::uint16_t port = listener.port();
    std::vector<std::string> sources;
    for (std::size_t i = 0; i < c.addresses; ++i) {
      sources.push_back("127.40." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    }
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0}, reopened{0};
    std::thread holders([&] {
      std::vector<pollfd> fds;
      auto open_one = [&](std::size_t i) {
        const int fd = connect_from(sources[i % sources.size()].c_str(), port);
        if (fd >= 0) (void)::send(fd, "GET /mcp HT", 11, MSG_NOSIGNAL);
        return fd;
      };
      for (std::size_t i = 0; i < c.connections; ++i) {
        fds.push_back({open_one(i), POLLIN, 0});
        ++opened;
      }
      while (!stop) {
        if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
        for (std::size_t i = 0; i < fds.size(); ++i) {
          if (fds[i].fd >= 0 && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
          char ch;
          if (fds[i].fd >= 0 && ::recv(fds[i].fd, &ch, 1, MSG_DONTWAIT) > 0) continue;
          if (fds[i].fd >= 0) ::close(fds[i].fd);
          fds[i].fd = open_one(i);
          ++reopened;
        }
      }
      for (auto& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
      }
    });
    while (opened < static_cast<int>(c.connections)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::string request = initialize_request(port);
    int answered = 0;
    long slowest_ms = 0;
    std::string missed;
    // The kept-alive connections are opened as they are first needed, and asked at once.
    std::vector<int> agent(static_cast<std::size_t>(c.kept_alive), -1);
    std::vector<std::string> buffers(agent.size());
    for (int attempt = 0; attempt < c.requests; ++attempt) {
      const auto start = std::chrono::steady_clock::now();
      bool ok = false;
      if (c.kept_alive == 0) {
        ok = answered_within_a_second("127.0.0.1", port, request).has_value();
      } else {
        const auto k = static_cast<std::size_t>(attempt % c.kept_alive);
        if (attempt < c.kept_alive) agent[k] = connect_from("127.0.0.1", port);
        ok = agent[k] >= 0 &&
             ::send(agent[k], request.data(), request.size(), MSG_NOSIGNAL) ==
                 static_cast<ssize_t>(request.size()) &&
             whole_answer(agent[k], buffers[k], start + std::chrono::seconds(1)).has_value();
      }
      if (ok) ++answered;
      if (!ok) missed += " " + std::to_string(attempt);
      slowest_ms = std::max<long>(slowest_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
      std::this_thread::sleep_for(std::chrono::milliseconds(c.kept_alive ? 20 : 100));
    }
    for (int fd : agent) {
      if (fd >= 0) ::close(fd);
    }
    stop = true;
    holders.join();
    std::cerr << c.what << ": answered " << answered << " of " << c.requests << " (slowest "
              << slowest_ms << " ms; missed:" << missed << "); the holders reopened " << reopened
              << " connections\n";
    EXPECT_EQ(answered, c.requests);
    EXPECT_GT(reopened, 0);
  }
}

// 512 connections from two addresses send pipelined requests and never read the answers:
// a third address's GET and initialize are answered within a second, every time, the
// memory held stays bounded, and the stalled connections are closed at the write deadline.
TEST(AgentListener, ConnectionsThatNeverReadTheirAnswersLeaveRoomAndAreClosed) {
  if (!descriptors_for_both_ends()) GTEST_SKIP() << "the descriptor limit is below 4096";
  AgentListenerUnderTest listener;
  ASSERT_TRUE(listener.base.ok()) << listener.base.error_text();
  const std::uint16_t port = listener.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string get =
      "GET /.well-known/oauth-authorization-server HTTP/1.1\r\n" + host + "\r\n";
  std::string pipelined;
  while (pipelined.size() < (1u << 20)) pipelined += get;
  const long memory_before = resident_kib();
  std::vector<int> flood;
  std::size_t sent = 0;
  for (std::size_t i = 0; i < kAgentConnectionLimit; ++i) {
    const int fd = connect_from(i % 2 ? "127.0.0.7" : "127.0.0.8", port);
    ASSERT_GE(fd, 0);
    // As much as the socket takes at once: a megabyte of requests, mostly left in buffers.
    const auto n = ::send(fd, pipelined.data(), pipelined.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) sent += static_cast<std::size_t>(n);
    flood.push_back(fd);
  }
  const auto flooded = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::string initialize = initialize_request(port);
  int gets = 0, initializes = 0;
  long most = resident_kib();
  for (int attempt = 0; attempt < 10; ++attempt) {
    if (answered_within_a_second("127.0.0.9", port, get)) ++gets;
    if (answered_within_a_second("127.0.0.9", port, initialize)) ++initializes;
    most = std::max(most, resident_kib());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::cerr << "sent " << (sent >> 20) << " MiB of pipelined requests; answered " << gets
            << " GETs and " << initializes << " initialize calls of 10; memory "
            << memory_before / 1024 << " -> " << most / 1024 << " MiB\n";
  EXPECT_EQ(gets, 10);
  EXPECT_EQ(initializes, 10);
  EXPECT_LT(most - memory_before, 64 * 1024) << "the listener held what was never read";
  // Every one of them stalls and is closed. Each must first be answered until its peer's
  // buffers are full, which on two busy cores takes the listener well past its write deadline
  // for 512 of them: the margin is wide, and the wait ends once all are closed.
  const auto until = flooded + kAgentWriteStall + std::chrono::seconds(60);
  int ended = 0;
  while (std::chrono::steady_clock::now() < until && ended < static_cast<int>(flood.size())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ended = static_cast<int>(std::count_if(flood.begin(), flood.end(), ended_by_listener));
  }
  std::cerr << ended << " closed "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - flooded)
                   .count()
            << " ms after the flood began\n";
  for (int fd : flood) ::close(fd);
  EXPECT_EQ(ended, static_cast<int>(flood.size()));
}

// ---- parts that need no network ----

// Answers made ahead are the bytes the serializer writes for them.
TEST(SessionServerParts, AnswersMadeAheadAreWrittenAsTheSerializerWritesThem) {
  namespace http = boost::beast::http;
  struct Case {
    const char* what;
    unsigned version, status;
    const char* reason;
    bool keep_alive, chunked;
    std::string body;
  };
  const Case cases[] = {
      {"a JSON answer", 11, 200, "", true, false, R"({"issuer":"http://127.0.0.1:1"})"},
      {"an HTTP/1.0 answer kept alive", 10, 404, "", true, false, "Not Found"},
      {"a closing answer", 11, 403, "", false, false, "Forbidden"},
      {"no content", 11, 204, "", true, false, ""},
      {"a reason of its own", 11, 299, "Quite Fine", true, false, "x"},
      {"a chunked answer", 11, 200, "", true, true, std::string(300, 'a')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpResponse res{static_cast<http::status>(c.status), c.version};
    if (*c.reason) res.reason(c.reason);
    res.set(http::field::server, "orvane");
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.keep_alive(c.keep_alive);
    res.body() = c.body;
    res.chunked(c.chunked);
    if (!c.chunked) res.prepare_payload();
    std::ostringstream serialized;
    serialized << res;
    std::string ahead = "earlier answers\r\n";
    socket_io::append(res, ahead);
    EXPECT_EQ(ahead, "earlier answers\r\n" + serialized.str());
  }
}

TEST(SessionServerParts, AgeTexts) {
  const std::pair<long long, std::string> cases[] = {
      {-5, "just now"},      {90, "just now"},    {91, "1m ago"},
      {3599, "59m ago"},     {3600, "1h00m ago"}, {11220, "3h07m ago"},
      {86399, "23h59m ago"}, {86400, "1d ago"},   {172800, "2d ago"}};
  for (const auto& [s, text] : cases) EXPECT_EQ(age_text(std::chrono::seconds(s)), text) << s;
}

TEST(SessionServerParts, SameSiteRule) {
  struct Case {
    std::string host;
    std::optional<std::string> origin;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1:36400", std::nullopt, true},
      {"192.168.1.20:36400", "http://192.168.1.20:36400", true},
      {"localhost:36400", "http://localhost:36400", true},
      {"Desk:36400", "http://desk:36400", true},
      {"[::1]:36400", std::nullopt, true},
      {"evil.example:36400", std::nullopt, false},
      // Names that only the local network or the tailnet resolve.
      {"studio:36400", "http://studio:36400", true},
      {"desk-2.local:36400", "http://desk-2.local:36400", true},
      {"Desk.Local.:36400", std::nullopt, true},
      {"desk.tail1234.ts.net:36400", "http://desk.tail1234.ts.net:36400", true},
      {"desk.local.evil.example:36400", std::nullopt, false},
      {"ts.net.evil.example", std::nullopt, false},
      {".local", std::nullopt, false},
      {"2130706433:36400", std::nullopt, false},
      {"desk.local:36400", "http://evil.example", false},
      {"127.0.0.1:36400", "http://evil.example", false},
      {"127.0.0.1:36400", "https://127.0.0.1:36400", false},
      {"127.0.0.1:36400", "null", false},
      {"127.0.0.1:x", std::nullopt, false},
      {"256.0.0.1", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> origin;
    if (c.origin) origin = *c.origin;
    EXPECT_EQ(same_site_request(c.host, origin, "desk"), c.allowed) << c.host;
  }
  EXPECT_TRUE(agent_request_allowed("127.0.0.1:36401", std::nullopt, 36401));
  EXPECT_FALSE(agent_request_allowed("127.0.0.1:36400", std::nullopt, 36401));
  EXPECT_EQ(agent_port_for(36400), 36401);
  EXPECT_EQ(agent_port_for(65535), 0);
  EXPECT_EQ(agent_port_for(std::nullopt), 36401);
}

TEST(SessionServerParts, PublicKeyTexts) {
  // RFC 8032's first test key, then texts that are not usable keys.
  const base::Bytes rfc_bytes =
      *base::hex_decode("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string rfc(base::as_chars(rfc_bytes));
  const std::string rfc_text = base::base64_encode(rfc);
  EXPECT_TRUE(decode_public_key(rfc_text));
  std::string high_y(32, '\xff');
  high_y[31] = '\x7f';  // y = 2^255 - 1, above the field prime
  std::string negative_zero(32, '\0');
  negative_zero[0] = 1;
  negative_zero[31] = static_cast<char>(0x80);  // y = 1 gives x = 0; its sign bit set
  std::string not_canonical = rfc_text;
  not_canonical[42] = static_cast<char>(not_canonical[42] + 1);  // trailing bits set
  for (const std::string& text : {std::string(), base::base64_encode(std::string(31, 'a')),
                                  base::base64_encode(std::string(33, 'a')),
                                  base::base64_encode(high_y), base::base64_encode(negative_zero),
                                  not_canonical, rfc_text.substr(0, 43), " " + rfc_text}) {
    EXPECT_FALSE(decode_public_key(text)) << text;
  }
  std::string one(32, '\0');
  one[0] = 1;  // y = 1, x = 0: the neutral point, a point all the same
  EXPECT_TRUE(decode_public_key(base::base64_encode(one)));
}

TEST(SessionServerParts, ClientDirectoryChoice) {
  testkit::EnvScope env;
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> expected;  // none: the build tree's client
  };
  const Case cases[] = {{"/no/such/client", "/no/such/client"},
                        {"", ""},
                        {"relative/dir", "relative/dir"},
                        {std::string("/bad/\xff\xfe"), std::nullopt},
                        {std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    env.set("ORVANE_CLIENT_DIR", c.value);
    const std::string dir = client_dir().string();
    if (c.expected) {
      EXPECT_EQ(dir, *c.expected);
    } else {
      EXPECT_NE(dir.find("client/dist"), std::string::npos) << dir;
    }
  }
  // The program's resource folder comes after the variable and before the build tree, and
  // only when it holds the client.
  testkit::TempDir with{"orvane-resources-with"}, without{"orvane-resources-without"};
  std::filesystem::create_directories(with.path() / "client-dist");
  env.set("ORVANE_CLIENT_DIR", std::nullopt);
  EXPECT_EQ(client_dir(with.path()), with.path() / "client-dist");
  const std::string fallback = client_dir(without.path()).string();
  EXPECT_NE(fallback.find("client/dist"), std::string::npos) << fallback;
  env.set("ORVANE_CLIENT_DIR", std::string("/chosen/client"));
  EXPECT_EQ(client_dir(with.path()).string(), "/chosen/client");
}

std::mutex client_dist_log_mu;
std::vector<std::string> client_dist_log;  // "LEVEL message" of the client folder's lines

void keep_client_dist_lines(const log::Record& r) {
  if (r.target != "orvane::server::client_dist") return;
  std::lock_guard lock(client_dist_log_mu);
  client_dist_log.push_back(std::string(log::level_name(r.level)) + " " + std::string(r.message));
}

TEST(SessionServerParts, ClientDirectoryCheckSaysWhatIsServed) {
  if (!log::install_sink(&keep_client_dist_lines)) GTEST_SKIP() << "another log sink is in place";
  TempDir served;
  check_client_dir(served.path() / "missing");
  std::ofstream(served.path() / "index.html") << "page";
  check_client_dir(served.path());
  std::lock_guard lock(client_dist_log_mu);
  EXPECT_EQ(
      client_dist_log,
      (std::vector<std::string>{
          "warn serving web client from " + (served.path() / "missing").string() +
              " \xE2\x80\x94 no index.html there, so every page will 404; build and stage the "
              "client (`ORVANE_CLIENT_DIR=<built client> orvane`)",
          "info serving web client from " + fs::canonical(served.path()).string() +
              " (built just now)"}));
}

}  // namespace
}  // namespace orvane::server
