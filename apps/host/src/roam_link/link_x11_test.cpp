// The roam link against the live program as its peer: paired over /api/pair in a private
// home, the link is admitted and seals its lane; pointer, keys and clipboard text reach the
// peer's desktop, and the peer's own mouse, not the injected input, ends the crossing. The same
// peer restarted with its host id but a new identity key cannot prove itself: the run ends refused.
// A relay between the two sees only the handshake in clear, and nothing leave the link after its
// desk-seal when the peer's answer fails.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "desk_seal/desk_seal.hpp"
#include "identity/identity.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "roam_link/link.hpp"
#include "runtime/runtime.hpp"

namespace orvane::roam_link {
namespace {

using nlohmann::json;

// A TCP relay on 127.0.0.1 that forwards every connection to `target` and keeps what
// passed each way.
class Relay {
 public:
  struct Passage {
    std::string up, down;  // link to peer, peer to link
  };

  explicit Relay(std::uint16_t target) : target_(target) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    (void)::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    (void)::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~Relay() {
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mu_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : pumps_) t.join();
    for (int fd : open_) ::close(fd);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::vector<Passage> passages() {
    std::lock_guard lock(mu_);
    return passages_;
  }

 private:
  static sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
  }
  void accept_loop() {
    for (;;) {
      const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (in < 0) return;
      const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a = loopback(target_);
      if (::connect(out, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(in);
        ::close(out);
        continue;
      }
      std::lock_guard lock(mu_);
      open_.push_back(in);
      open_.push_back(out);
      const std::size_t index = passages_.size();
      passages_.emplace_back();
      pumps_.emplace_back([this, in, out, index] { pump(in, out, index, true); });
      pumps_.emplace_back([this, in, out, index] { pump(out, in, index, false); });
    }
  }
  void pump(int from, int to, std::size_t index, bool up) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::read(from, buf, sizeof buf);
      if (n <= 0) break;
      {
        std::lock_guard lock(mu_);
        (up ? passages_[index].up : passages_[index].down).append(buf, static_cast<size_t>(n));
      }
      if (::send(to, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::shutdown(to, SHUT_WR);
  }

  std::uint16_t target_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mu_;
  std::vector<int> open_;
  std::vector<std::thread> pumps_;
  std::vector<Passage> passages_;
};

struct WsFrame {
  int opcode = 0;
  std::string payload;
};

// The WebSocket frames of one direction of a connection, after its HTTP upgrade.
std::vector<WsFrame> frames_of(const std::string& bytes) {
  std::vector<WsFrame> out;
  std::size_t at = bytes.find("\r\n\r\n");
  if (at == std::string::npos) return out;
  at += 4;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  while (at + 2 <= bytes.size()) {
    const int opcode = byte(at) & 0x0F;
    const bool masked = (byte(at + 1) & 0x80) != 0;
    std::uint64_t length = byte(at + 1) & 0x7F;
    std::size_t head = 2;
    if (length == 126) {
      if (at + 4 > bytes.size()) break;
      length = (std::uint64_t{byte(at + 2)} << 8) | byte(at + 3);
      head = 4;
    } else if (length == 127) {
      if (at + 10 > bytes.size()) break;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | byte(at + 2 + i);
      head = 10;
    }
    const std::size_t key_at = at + head;
    if (masked) head += 4;
    if (at + head + length > bytes.size()) break;
    WsFrame f{opcode, bytes.substr(at + head, length)};
    if (masked) {
      for (std::size_t i = 0; i < f.payload.size(); ++i) f.payload[i] ^= bytes[key_at + i % 4];
    }
    out.push_back(std::move(f));
    at += head + length;
  }
  return out;
}

std::string type_of(const WsFrame& f) {
  if (f.opcode != 1) return "";
  const auto v = json::parse(f.payload, nullptr, false);
  return v.is_object() && v.contains("type") && v["type"].is_string() ? v["type"].get<std::string>()
                                                                      : "?";
}

class PeerProgram {
 public:
  std::uint16_t start() {
    std::filesystem::remove(app_.log_file());
    app_.start(ORVANE_TEST_HOST, {"--autostart"}, env_);
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    if (!testkit::wait_for([&] { return app_.log().find(marker) != std::string::npos; })) return 0;
    const std::string log = app_.log();
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
  }
  testkit::ProgramInstance& app() { return app_; }
  void page_script(const std::string& text) {
    const auto path = app_.home() / "page.js";
    std::ofstream(path) << text;
    env_ = {{"ORVANE_PORT", "0"}, {"ORVANE_TEST_PAGE_SCRIPT", path.string()}};
  }
  int sql(const std::string& statement) {
    const std::string store = (app_.data() / "store.sqlite").string();
    return std::system(("sqlite3 " + store + " " + testkit::shell_quoted(statement)).c_str());
  }

 private:
  testkit::ProgramInstance app_;
  testkit::ProgramInstance::Env env_;
};

TEST(RoamLinkProgram, APairedPeerTakesTheDeskAndANewKeyIsRefused) {
  testkit::LineChild window{{ORVANE_INPUT_TEST_WINDOW}};
  std::istringstream ready(window.read_line());
  std::string word;
  int wx = 0, wy = 0, ww = 0, wh = 0;
  ready >> word >> wx >> wy >> ww >> wh;
  ASSERT_EQ(word, "ready");

  // The peer's operator makes a pairing code on its page; the code is read from its log.
  PeerProgram peer;
  peer.page_script(R"JS((async () => {
    const b = window.__ORVANE_BRIDGE__;
    const offer = await b.invoke("create_pairing_code", { interfaceId: null });
    b.invoke("plugin:log|log", { level: 3, message: "test-result code " + offer.code + " end" });
  })();)JS");
  std::uint16_t port = peer.start();
  ASSERT_NE(port, 0) << peer.app().log();
  const std::string marker = "test-result code ";
  ASSERT_TRUE(testkit::wait_for([&] { return peer.app().log().find(marker) != std::string::npos; }))
      << peer.app().log();
  std::string log = peer.app().log();
  const std::size_t code_at = log.find(marker) + marker.size();
  const std::string code = log.substr(code_at, log.find(" end", code_at) - code_at);

  // This machine pairs as a computer: with its identity key.
  const auto self = identity::generate_identity();
  const std::string body =
      json{{"code", code}, {"name", "Desk"}, {"publicKey", self.public_key_base64()}}.dump();
  const std::string answer = testkit::shell_output(
      "curl -s -X POST -H 'Content-Type: application/json' --data-binary " +
      testkit::shell_quoted(body) + " http://127.0.0.1:" + std::to_string(port) + "/api/pair");
  const auto paired = json::parse(answer, nullptr, false);
  ASSERT_TRUE(paired.is_object() && paired.contains("clientId")) << answer;
  const std::string client_id = paired["clientId"];
  const std::string host_id = paired["hostId"];
  const std::string host_key = paired["hostPublicKey"];

  // The operator lets the computer connect and roam.
  peer.app().stop();
  ASSERT_EQ(
      peer.sql("INSERT OR REPLACE INTO principal_permissions VALUES "
               "('computer', '" +
               client_id + "', 'connect', 'allow'), ('computer', '" + client_id +
               "', 'roam', 'allow');"
               "INSERT OR REPLACE INTO settings (key, value) VALUES ('roam_enabled', 'true')"),
      0);
  port = peer.start();
  ASSERT_NE(port, 0) << peer.app().log();

  auto rt = runtime::Runtime::start(2, "roam-link-program-test");
  auto events = std::make_shared<base::Queue<DeskEvent>>();
  auto dial = [&](std::uint16_t to) {
    LinkStart s;
    s.peer = Peer{host_id, "Peer", "127.0.0.1:" + std::to_string(to), client_id, host_key, 0};
    s.sign = [&self](std::string_view bytes) { return desk_seal::sign_base64(self.key, bytes); };
    s.events = events;
    return dial_roam_peer(*rt, std::move(s));
  };
  auto next = [&]<class T>(T*) -> std::optional<T> {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
      auto e = events->pop_for(std::chrono::milliseconds(100));
      if (!e) continue;
      if (auto* t = std::get_if<T>(&*e)) return *t;
    }
    return std::nullopt;
  };
  using State = event::PeerLinkState;

  {
    Relay watch(port);
    auto link = dial(watch.port());
    auto state = next(static_cast<State*>(nullptr));
    ASSERT_TRUE(state);
    ASSERT_TRUE(state->connected) << state->detail.value_or("") << peer.app().log();
    std::optional<event::PeerGeometry> geometry;
    while ((geometry = next(static_cast<event::PeerGeometry*>(nullptr))) &&
           geometry->displays.empty()) {
    }
    ASSERT_TRUE(geometry) << peer.app().log();
    const DeskDisplay display = geometry->displays[0];
    ASSERT_GT(display.width, 0);
    link->send(command::Enter{display.id});
    auto crossing = next(static_cast<event::PeerCrossing*>(nullptr));
    ASSERT_TRUE(crossing) << peer.app().log();
    EXPECT_EQ(crossing->source_id, display.id) << crossing->reason.value_or("");

    // The pointer lands on the middle of the test window.
    const double px = wx + ww / 2.0, py = wy + wh / 2.0;
    link->send(command::Pointer{1, 0, px / display.width, py / display.height, 0, 0, display.id});
    const std::string at =
        "x:" + std::to_string(static_cast<int>(px)) + " y:" + std::to_string(static_cast<int>(py));
    EXPECT_TRUE(testkit::wait_for([&] {
      return testkit::shell_output("xdotool getmouselocation").rfind(at, 0) == 0;
    })) << testkit::shell_output("xdotool getmouselocation")
        << " wanted " << at;
    // A click gives the window the keyboard; a key then reaches it.
    link->send(command::Pointer{0, 1, px / display.width, py / display.height, 0, 0, display.id});
    link->send(command::Pointer{2, 0, px / display.width, py / display.height, 0, 0, display.id});
    link->send(command::Key{"a", true});
    link->send(command::Key{"a", false});
    bool key_seen = false;
    for (int i = 0; i < 200 && !key_seen; ++i) {
      const std::string line = window.read_line();
      if (line.empty()) break;
      key_seen = line.rfind("key down a", 0) == 0;
    }
    EXPECT_TRUE(key_seen) << peer.app().log();
    link->send(
        command::Send{net::ClientMessage{net::ClientMessage::RoamClipboard{"over the lane"}}});
    EXPECT_TRUE(testkit::wait_for([&] {
      return testkit::shell_output("timeout 5 xclip -o -selection clipboard 2>/dev/null") ==
             "over the lane";
    }));
    // The injector's own motion and clicks above did not end the crossing; 12 pixels of the
    // peer's own mouse do, and the link hears why.
    const std::string own_hand = "someone is using that machine";
    while (auto e = events->try_pop()) {
      if (auto* c = std::get_if<event::PeerCrossing>(&*e)) {
        EXPECT_NE(c->reason, own_hand) << peer.app().log();
      }
    }
    // A move the injector made within the last second without travelling may still stand
    // on the ledger of injected input and take the first push for its own: push again
    // until one counts.
    crossing.reset();
    for (int push = 0; push < 4 && !crossing; ++push) {
      ASSERT_EQ(std::system("xdotool mousemove_relative -- 12 0"), 0);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(push < 3 ? 2 : 30);
      while (!crossing && std::chrono::steady_clock::now() < end) {
        auto e = events->pop_for(std::chrono::milliseconds(100));
        if (auto* c = e ? std::get_if<event::PeerCrossing>(&*e) : nullptr) crossing = *c;
      }
    }
    ASSERT_TRUE(crossing) << peer.app().log();
    EXPECT_EQ(crossing->reason, own_hand);
    EXPECT_FALSE(crossing->source_id);
    EXPECT_TRUE(testkit::wait_for([&] {
      return peer.app().log().find("roam: this machine's own hand ended the crossing") !=
             std::string::npos;
    }));
    link->send(command::Leave{});
    link->close();
    state = next(static_cast<State*>(nullptr));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->connected);
    EXPECT_TRUE(testkit::wait_for([&] { return link->ended(); }));
    link.reset();
    // Both ways, only the handshake passed in clear; the rest was sealed.
    const std::set<std::string> clear = {"welcome", "auth-challenge", "auth-signed", "auth-result",
                                         "desk-seal"};
    std::size_t sealed = 0;
    for (const auto& passage : watch.passages()) {
      for (const auto* bytes : {&passage.up, &passage.down}) {
        for (const auto& f : frames_of(*bytes)) {
          if (f.opcode == 1) {
            EXPECT_TRUE(clear.count(type_of(f))) << f.payload;
          }
          sealed += f.opcode == 2;
        }
      }
    }
    EXPECT_GT(sealed, 4u);
  }

  // The peer comes back with its host id and a new identity key.
  peer.app().stop();
  {
    const auto fresh = identity::generate_identity();
    std::ofstream(peer.app().data() / "identity.json", std::ios::trunc)
        << json{{"host_id", host_id}, {"secret_key", fresh.key.seed_base64()}}.dump();
  }
  port = peer.start();
  ASSERT_NE(port, 0) << peer.app().log();
  Relay relay(port);
  auto link = dial(relay.port());
  auto state = next(static_cast<State*>(nullptr));
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->connected);
  EXPECT_EQ(state->detail, "it refused this machine (" + std::string(kUnprovenPeer) + ")");
  EXPECT_TRUE(testkit::wait_for([&] { return link->ended(); }));
  link.reset();
  const auto passages = relay.passages();
  ASSERT_EQ(passages.size(), 1u);
  const auto up = frames_of(passages[0].up);
  std::vector<std::string> sent;
  bool closed = false;
  for (const auto& f : up) {
    if (f.opcode == 8) {
      closed = true;
      continue;
    }
    EXPECT_FALSE(closed) << "a frame after the close";
    sent.push_back(f.opcode == 1 ? type_of(f) : "<binary>");
  }
  ASSERT_FALSE(sent.empty());
  // The link's last message is its desk-seal: nothing follows once the answer failed.
  EXPECT_EQ(sent.back(), "desk-seal") << json(sent).dump();
  // The peer did answer it, with a statement signed by its new key.
  bool answered = false;
  for (const auto& d : frames_of(passages[0].down)) answered |= type_of(d) == "desk-seal";
  EXPECT_TRUE(answered);
  EXPECT_EQ(peer.app().stop(), 0);
}

}  // namespace
}  // namespace orvane::roam_link
