// Sessions driven by real WebSocket clients on loopback, over an in-process server and a
// Hub on a temporary store; the dispatcher is scripted (it admits on "ping").
#include "server/session/session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "orvane/base/encoding.hpp"
#include "orvane/base/log.hpp"

#include "access/access.hpp"
#include "hub/channels.hpp"
#include "hub/hub.hpp"
#include "hub/network/network.hpp"
#include "hub/settings/settings.hpp"
#include "hub/test_support.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"
#include "server/http/session_server.hpp"
#include "server/net/client_message.hpp"
#include "server/session/session_io.hpp"
#include "server/session/teardown.hpp"
#include "server/session/transfers.hpp"
#include "terminals/registry.hpp"
#include "terminals/test_support.hpp"
#include "terminals/tmux.hpp"

namespace orvane::session {
namespace {

using testkit::TempDir;

class MemoryChannel : public DataChannel {
 public:
  bool open = true;
  std::vector<std::string> sent, queued;
  bool send_text(const std::string& text, bool queue_while_connecting) override {
    if (open) {
      sent.push_back(text);
      return true;
    }
    if (queue_while_connecting) {
      queued.push_back(text);
      return true;
    }
    return false;
  }
  std::size_t buffered_amount() const override { return 0; }
};

// A term channel that drains slowly: what it took counts as buffered until drained.
class CongestedChannel : public DataChannel {
 public:
  bool send_text(const std::string& text, bool) override {
    std::lock_guard lock(mu);
    buffered += text.size();
    texts.push_back(text);
    return true;
  }
  std::size_t buffered_amount() const override {
    std::lock_guard lock(mu);
    return buffered;
  }
  void drain(std::size_t n) {
    std::lock_guard lock(mu);
    buffered -= std::min(n, buffered);
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(texts, {});
  }
  mutable std::mutex mu;
  std::size_t buffered = 0;
  std::vector<std::string> texts;
};

class MemoryPeer : public MediaPeer {
 public:
  std::array<std::unique_ptr<MemoryChannel>, 5> channels;
  std::shared_ptr<CongestedChannel> term;
  DataChannel* channel(ChannelClass c) override {
    if (c == ChannelClass::term && term) return term.get();
    return channels[static_cast<std::size_t>(c)].get();
  }
  std::uint32_t generation() const override { return 1; }
  std::optional<Failure> failure() const override { return std::nullopt; }
  std::optional<std::uint64_t> estimated_bitrate() const override { return std::nullopt; }
  void set_host_audio_gate(bool) override {}
  bool apply_quality_tier(std::uint8_t) override { return true; }
  void stop() override {}
};

// A peer that counts how often it was stopped.
std::atomic<int> peer_stops{0};
class StopCountingPeer : public MemoryPeer {
 public:
  void stop() override { peer_stops.fetch_add(1); }
};

// A peer whose client's end was heard from as `how` says: "heard" (now, at every look),
// "silent" (ten seconds ago, not since) or "failed" (its connection failed).
class HearingPeer : public StopCountingPeer {
 public:
  explicit HearingPeer(std::string how) : how_(std::move(how)) {}
  Hearing client_hearing() const override {
    const auto now = std::chrono::steady_clock::now();
    if (how_ == "heard") return {now, false};
    if (how_ == "silent") return {at_ - std::chrono::seconds(10), false};
    return {at_, true};
  }

 private:
  std::string how_;
  std::chrono::steady_clock::time_point at_ = std::chrono::steady_clock::now();
};

// The shell of the terminal the throwing job opened.
std::atomic<int> thrown_shell_pid{0};

// A mirror whose pipeline shows no media.
class FailingPeer : public MemoryPeer {
 public:
  std::optional<Failure> failure() const override { return Failure{"display:1", "no media"}; }
};

TEST(Adaptive, DecidesByPercentilesAndDwell) {
  struct Case {
    std::vector<std::uint32_t> samples;
    std::uint8_t tier;
    std::optional<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{3000, 3000, 3000}, 0, std::nullopt},  // fewer than the window
      {{3000, 3000, 3000, 3000, 9000, 9000, 9000, 9000}, 0, 2},
      {std::vector<std::uint32_t>(8, 3500), 1, std::nullopt},
      {std::vector<std::uint32_t>(14, 6000), 2, std::nullopt},  // up dwell still ahead
      {std::vector<std::uint32_t>(15, 6000), 2, 0},
      {std::vector<std::uint32_t>(30, 5500), 2, std::nullopt},
  };
  for (const auto& c : cases) {
    AdaptiveQuality q;
    for (auto s : c.samples) q.push(s);
    EXPECT_EQ(q.decide(c.tier), c.expected) << c.samples.size();
  }
}

TEST(Adaptive, WindowSettingFromTheEnvironment) {
  const std::pair<const char*, std::uint64_t> cases[] = {{" 100 ", 60}, {"1", 2},    {"-5", 8},
                                                         {"abc", 8},    {"+12", 12}, {"", 8}};
  for (const auto& [text, window] : cases) {
    ::setenv("ORVANE_Q_WINDOW", text, 1);
    EXPECT_EQ(AdaptiveQuality().window(), window) << text;
  }
  ::unsetenv("ORVANE_Q_WINDOW");
}

TEST(ResumeToken, TwentyTwoLettersAndDigitsEachTimeNew) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string t = new_resume_token();
    ASSERT_EQ(t.size(), 22u);
    for (char c : t) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

class RecordingTransport : public Transport {
 public:
  bool websocket = true;
  std::vector<std::string> texts;
  bool is_websocket() const override { return websocket; }
  boost::asio::awaitable<Status> send_text(std::string text) override {
    texts.push_back(std::move(text));
    co_return Status{};
  }
};

TEST(Delivery, RoutesByChannelAndPath) {
  struct Case {
    bool websocket;
    bool peer;
    bool channel_open;
    bool owed;
    const char* expect;  // "channel", "queued", "socket", "dropped", "ended"
  };
  const Case cases[] = {
      {true, false, false, false, "socket"},   {true, true, true, false, "channel"},
      {true, true, false, false, "socket"},    {false, true, false, false, "queued"},
      {false, false, false, false, "dropped"}, {false, false, false, true, "ended"},
  };
  for (const auto& c : cases) {
    RecordingTransport transport;
    transport.websocket = c.websocket;
    MemoryPeer peer;
    peer.channels[2] = std::make_unique<MemoryChannel>();
    peer.channels[2]->open = c.channel_open;
    boost::asio::io_context io;
    const net::HostMessage m = net::host::KeymapState{"ctrl+k"};
    auto f = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<Status> {
          MediaPeer* p = c.peer ? &peer : nullptr;
          if (c.owed)
            co_return co_await send_or_end_session(transport, p, m, ChannelClass::control);
          co_return co_await deliver_host_message(transport, p, m, ChannelClass::control);
        },
        boost::asio::use_future);
    io.run();
    const Status s = f.get();
    std::string got = "dropped";
    if (!s.ok())
      got = "ended";
    else if (!transport.texts.empty())
      got = "socket";
    else if (!peer.channels[2]->sent.empty())
      got = "channel";
    else if (!peer.channels[2]->queued.empty())
      got = "queued";
    EXPECT_EQ(got, c.expect) << c.websocket << c.peer << c.channel_open << c.owed;
  }
}

// Runs one session step on its own io_context.
template <class T>
T run_step(const std::function<boost::asio::awaitable<T>()>& step) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, step, boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(TerminalsOverASession, AnnouncementAndTmuxListGoOutWhenDue) {
  TempDir home{"orvane-sessions-terminals-home"};
  testkit::EnvScope env;
  env.set("HOME", home.path().string());
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  (void)hub->settings().set_host_switch(hub::HostSwitch::terminal, false);
  RecordingTransport transport;
  transport.websocket = true;
  auto types = [&] {
    std::vector<std::string> out;
    for (const auto& t : std::exchange(transport.texts, {})) {
      out.push_back(nlohmann::json::parse(t)["type"].get<std::string>());
    }
    return out;
  };
  using V = std::vector<std::string>;
  // No terminals: only the (empty) list of detached ones.
  EXPECT_FALSE(run_step<bool>(
      [&] { return announce_terminals(transport, nullptr, *hub, "client-1", true); }));
  ASSERT_EQ(transport.texts.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(transport.texts[0]),
            nlohmann::json({{"type", "terminal-sessions"}, {"sessions", nlohmann::json::array()}}));
  transport.texts.clear();

  TmuxRefresh tmux;
  auto refresh = [&] {
    tmux.start(*hub, "client-1", nullptr);
    EXPECT_TRUE(tmux.ready());
    return run_step<bool>([&] { return tmux.deliver(transport, nullptr); });
  };
  EXPECT_FALSE(refresh());
  EXPECT_EQ(types(), V{"terminal-tmux"});  // the first list goes out even when empty
  EXPECT_FALSE(refresh());
  EXPECT_EQ(types(), V{});  // unchanged
  tmux.reset();
  EXPECT_FALSE(refresh());
  EXPECT_EQ(types(), V{"terminal-tmux"});
  // Dropped for want of a path (the broker path without a channel): tried again next time.
  tmux.reset();
  transport.websocket = false;
  EXPECT_FALSE(refresh());
  EXPECT_EQ(types(), V{});
  transport.websocket = true;
  EXPECT_FALSE(refresh());
  EXPECT_EQ(types(), V{"terminal-tmux"});
}

// The listing asks a real tmux of a private folder; it is awaited off every thread, and the
// session made there reaches the client.
TEST(TerminalsOverASession, TheTmuxListGivesTheSessionsOfTmux) {
  terminals::testing::PrivateHome home;
  terminals::reset_tmux_probe();
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  (void)hub->settings().set_host_switch(hub::HostSwitch::terminal, true);
  (void)access::set_kind_setting(*hub, access::PrincipalKind::device,
                                 access::PermissionResource::terminal,
                                 access::PermissionSetting::allow);
  ASSERT_TRUE(terminals::tmux_new_session("listed-here", home.dir.path().string()).ok());
  RecordingTransport transport;
  transport.websocket = true;
  TmuxRefresh tmux;
  std::atomic<int> woken{0};
  // Twice: once with the first look for tmux, once with tmux already found.
  for (int round = 1; round <= 2; ++round) {
    tmux.reset();
    tmux.start(*hub, "client-1", [&] { ++woken; });
    ASSERT_TRUE(testkit::wait_for([&] { return woken.load() == round; },
                                  std::chrono::seconds(20), std::chrono::milliseconds(5)));
    ASSERT_TRUE(tmux.ready());
    EXPECT_FALSE(run_step<bool>([&] { return tmux.deliver(transport, nullptr); }));
    ASSERT_EQ(transport.texts.size(), 1u);
    const auto sent = nlohmann::json::parse(std::exchange(transport.texts, {}).front());
    EXPECT_EQ(sent["type"], "terminal-tmux");
    ASSERT_EQ(sent["sessions"].size(), 1u) << sent.dump();
    EXPECT_EQ(sent["sessions"][0]["name"], "listed-here");
  }
  // The same listing as a task awaits it, tmux found already.
  const auto running = run_step<std::vector<terminals::TmuxSession>>(
      [&] { return await_tmux_sessions(nullptr); });
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].name, "listed-here");
  terminals::kill_tmux_session("listed-here");
  terminals::reset_tmux_probe();
}

class EchoEngine : public TransferEngine {
 public:
  void handle_message(const json::Value&) override {}
  void close() override {}
  void shut_down() override {}
  bool post_standing_offers(const std::optional<std::string>&) override { return false; }
};

std::atomic<int> admissions{0};

// The i-th frame of a run the transfer stand-in queues: a chunk frame's size (a full
// loopback segment and more on the wire), its bytes its own.
std::string run_frame(int i) {
  std::string f(65536, '\0');
  for (std::size_t j = 0; j < f.size(); ++j)
    f[j] = static_cast<char>((j * 7 + i * 13 + j / 251) & 0xff);
  return f;
}

// The terminal stand-in of the pump test: the channel it writes to, and its writer.
struct TermRun {
  std::shared_ptr<CongestedChannel> channel = std::make_shared<CongestedChannel>();
  std::shared_ptr<base::Queue<TerminalEvent>> subscription =
      std::make_shared<base::Queue<TerminalEvent>>(64);
  std::thread writer;
};
std::unique_ptr<TermRun> term_run;
constexpr std::size_t kTermBytes = 50u * 1024 * 1024;
char term_byte(std::size_t i) {
  return static_cast<char>((i * 31 + i / 4096) % 251);
}

class Sessions : public ::testing::Test {
 protected:
  // The log lines of this test, from every thread.
  testkit::LogCapture logs;
  std::size_t count_lines(std::string_view text) const { return logs.count(text); }

  static void SetUpTestSuite() { suite_ = new Suite(); }
  static void TearDownTestSuite() {
    // Parked sessions end on a devices notice; wait for every session to let go of the Hub.
    hub::notify(suite_->hub->channels().revocations);
    testkit::wait_for([] { return suite_->hub.use_count() <= suite_->hub_holders; });
    delete suite_;
    suite_ = nullptr;
  }
  struct Suite {
    TempDir home{"orvane-sessions-home"};
    testkit::EnvScope env;
    hub::testing::HubHarness harness;
    std::shared_ptr<hub::Hub> hub;
    std::uint16_t port = 0;
    wiring::ScopedFill<slots::DispatchClientMessage> dispatch{
        slots::dispatch_client_message,
        [](SessionState& s, Transport&,
           const net::ClientMessage& m) -> boost::asio::awaitable<bool> {
          if (std::holds_alternative<net::ClientMessage::Ping>(m.value)) {
            admissions.fetch_add(1);
            s.client_id = "client-1";
            s.client_id_slot->set(s.client_id);
            auto peer = std::make_shared<MemoryPeer>();
            s.media_peer = peer;
            const auto& ping = std::get<net::ClientMessage::Ping>(m.value);
            if (ping.id == "throw") {
              // A job that takes hold of everything a client can hold here, then throws.
              hub::Hub& h = *s.hub;
              s.client_id = "client-thrown";
              s.client_id_slot->set(s.client_id);
              access::note_client_connected(h, "client-thrown");
              if (!h.claim_crossing("client-thrown")) throw std::logic_error("crossing taken");
              auto opened = terminals::open_terminal(h, {"client-thrown", "tab-1"}, 80, 24,
                                                     std::nullopt);
              if (!opened.ok()) throw std::logic_error(opened.error_text());
              thrown_shell_pid.store(opened->terminal->shell_pid());
              access::ask_operator_permission(h, "client-thrown", access::PrincipalKind::device,
                                              "phone", access::PermissionResource::drawing,
                                              std::nullopt);
              access::remember_answer(h, access::remembered_answer_key(h, "client-thrown"),
                                      access::PermissionResource::terminal, true);
              s.shown_sources = {"display:1"};
              note_viewed_display(s);
              s.media_peer = std::make_shared<StopCountingPeer>();
              throw std::runtime_error("a job that throws");
            }
            if (ping.id == "heard" || ping.id == "silent" || ping.id == "failed") {
              s.media_peer = std::make_shared<HearingPeer>(ping.id);
              s.peer_answered = true;
            }
            if (ping.id == "hello") s.terminal_hello_due = true;
            if (ping.id == "show") s.shown_sources = {"display:1"};
            if (ping.id == "failing" || ping.id == "unshared") {
              // A mirror that the session watches: one that failed, or one of a window
              // that is no longer shared.
              if (ping.id == "failing") s.media_peer = std::make_shared<FailingPeer>();
              s.shown_sources = {ping.id == "failing" ? "display:1" : "window:9"};
              s.sources_chosen = true;
            }
            if (ping.id == "term" && term_run) {
              peer->term = term_run->channel;
              start_terminal_pump(s, "tab-1", term_run->subscription);
              term_run->writer = std::thread([sub = term_run->subscription] {
                std::size_t at = 0;
                while (at < kTermBytes) {
                  TerminalEvent e;
                  const std::size_t n = std::min<std::size_t>(48 * 1024, kTermBytes - at);
                  for (std::size_t i = 0; i < n; ++i) e.output.push_back(term_byte(at + i));
                  at += n;
                  sub->push(std::move(e));
                }
                TerminalEvent end;
                end.exited = true;
                end.exit_code = 0;
                sub->push(std::move(end));
              });
            }
          }
          co_return false;
        }};
    // A transfer engine stand-in: every binary frame it receives goes back as "echo:" and
    // the frame, but "run:N", which queues N chunk-sized frames at once (run_frame) and a
    // text behind them.
    TransferSide transfers = [] {
      TransferSide side;
      side.make_engine = [](hub::Hub&, std::shared_ptr<TransferCarrier> carrier,
                            std::shared_ptr<base::Queue<TransferEvent>>) {
        std::weak_ptr<TransferCarrier> weak = carrier;
        carrier->set_frame_listener([weak](const std::string& frame) {
          auto c = weak.lock();
          if (!c) return;
          if (frame.starts_with("run:")) {
            const int n = std::stoi(frame.substr(4));
            for (int i = 0; i < n; ++i) (void)c->send_binary_owned(run_frame(i));
            (void)c->send_text(R"({"type":"run-end"})");
            return;
          }
          (void)c->send_binary("echo:" + frame);
        });
        return std::shared_ptr<TransferEngine>(std::make_shared<EchoEngine>());
      };
      return side;
    }();
    wiring::ScopedFill<std::function<const TransferSide*()>> transfer_fill{
        slots::transfer_side, [this] { return &transfers; }};
    Suite() {
      env.set("HOME", home.path().string());
      harness.interfaces->set({{"lo", {127, 0, 0, 1}}});
      hub = harness.open();
      // No tmux listing runs: the list is empty at once, so messages come in a fixed order.
      (void)hub->settings().set_host_switch(hub::HostSwitch::terminal, false);
      wire_session_slots(hub);
      const int fd = testkit::listen_on_loopback(port);
      auto started = server::start_session_server(hub, fd);
      if (!started.ok()) throw std::runtime_error(started.error_text());
      hub_holders = hub.use_count();
    }
    long hub_holders = 0;
  };
  static Suite* suite_;

 public:
  static nlohmann::json probe(const nlohmann::json& program) {
    const std::string cmd = "/usr/bin/python3 " +
                            std::string(testkit::source_path(ORVANE_SESSION_PROBE)) + " " +
                            std::to_string(suite_->port) + " '" + program.dump() + "'";
    return nlohmann::json::parse(testkit::shell_output(cmd));
  }
};
Sessions::Suite* Sessions::suite_ = nullptr;

const std::string kPing = R"({"type":"ping","id":"p1","ts":1})";

nlohmann::json probe_with(const nlohmann::json& program, const std::function<void()>& action) {
  const int before = admissions.load();
  std::thread actor([&] {
    if (testkit::wait_for([&] { return admissions.load() > before; })) action();
  });
  auto got = Sessions::probe(program);
  actor.join();
  return got;
}

TEST_F(Sessions, UnadmittedClientGetsWelcomeOnly) {
  const std::size_t ignored = count_lines("ignoring unrecognized client message");
  const std::size_t opened = count_lines("session opened");
  const std::size_t closed = count_lines("session closed");
  // Two sockets, one after the other, from an address of this test's own flood texts that
  // are no client message.
  nlohmann::json flood = nlohmann::json::array({{{"recv", 1}}, {{"send", "not json"}}});
  for (int i = 0; i < 1500; ++i) flood.push_back({{"send", R"({"type":"nope"})"}});
  flood.push_back({{"quiet", 0.5}});
  const nlohmann::json stranger = {{"source", "127.0.0.23"}, {"steps", flood}};
  const auto got = probe({stranger, stranger});
  EXPECT_EQ(got, nlohmann::json({{"welcome"}, {"welcome"}}));
  // What anyone can send at will is logged at most once in a while for each address:
  // one line for the whole flood, not one per text; and the sessions that anyone can open
  // at will, one start line for the address (its sessions' end lines are held back alike).
  EXPECT_EQ(count_lines("ignoring unrecognized client message"), ignored + 1);
  EXPECT_TRUE(testkit::wait_for([&] { return count_lines("session closed") > closed; }));
  EXPECT_EQ(count_lines("session opened"), opened + 1);
}

// Runs the program while `action` is taken once the client is admitted.
nlohmann::json probe_with(const nlohmann::json& program, const std::function<void()>& action);

TEST_F(Sessions, AdmittedClientGetsPushesAndEndsForItsReasons) {
  using access::PermissionResource;
  hub::Hub& h = *suite_->hub;
  const nlohmann::json burst = {
      "input-state", "drawing-state",         "camera-state",   "mic-state",      "audio-state",
      "ax-state",    "virtual-monitor-state", "terminal-state", "transfer-state", "roam-geometry"};
  struct Case {
    const char* name;
    std::function<void()> action;
    std::function<void()> undo;
    nlohmann::json expected;  // after "welcome" and "resume-token"
  };
  const access::Principal device{"client-1", access::PrincipalKind::device};
  const Case cases[] = {
      {"key chord",
       [&] { (void)h.settings().set_keychord("ctrl+alt+k"); },
       [] {},
       {"keymap-state"}},
      {"client log level",
       [&] { (void)h.settings().set_client_log_level(hub::ClientLogLevel::debug); },
       [] {},
       {"client-logging"}},
      {"permissions edited", [&] { hub::notify(h.channels().permissions); }, [] {}, burst},
      {"input focus",
       [&] { h.channels().input_focus.send(hub::InputFocus{}); },
       [] {},
       {"input-focus"}},
      // Frames of a source the client does not show never reach it.
      {"drawing frame elsewhere",
       [&] { h.send_draw_frame("display:9", json::Value::object()); },
       [] {},
       {}},
      {"transfer switch",
       [&] { (void)h.settings().set_host_switch(hub::HostSwitch::transfer, false); },
       [&] { (void)h.settings().set_host_switch(hub::HostSwitch::transfer, true); },
       {"transfer-state"}},
      {"quality preset",
       [&] { (void)h.settings().set_quality_preset(hub::QualityPreset::data_saver); },
       [&] { (void)h.settings().set_quality_preset(hub::QualityPreset::adaptive); },
       {"quality-state"}},
      {"connect denied",
       [&] {
         (void)access::set_principal_setting(h, device, PermissionResource::connect,
                                             access::PermissionSetting::deny);
         hub::notify(h.channels().permissions);
       },
       [&] {
         (void)access::set_principal_setting(h, device, PermissionResource::connect,
                                             access::PermissionSetting::inherit);
       },
       {"<closed>"}},
      {"interface disabled",
       [&] { (void)h.network().set_interface_enabled("lo", false); },
       [&] { (void)h.network().set_interface_enabled("lo", true); },
       {"network-disallowed", "<closed>"}},
      // A phone never roams in: it is told again what it may borrow (nothing).
      {"roam switch",
       [&] { (void)h.settings().set_host_switch(hub::HostSwitch::roam, true); },
       [&] { (void)h.settings().set_host_switch(hub::HostSwitch::roam, false); },
       {"roam-geometry"}},
      {"windows moved, no tree or attach source watched",
       [&] {
         h.channels().windows_translated.send({hub::WindowShift{3, 1, 1}});
       },
       [] {},
       {}},
      {"principal revoked", [&] { hub::notify(h.channels().revocations); }, [] {}, {"<closed>"}},
  };
  for (const auto& c : cases) {
    const auto got = probe_with(
        {{{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 1}}, {{"quiet", 2}}}}}}, c.action);
    c.undo();
    nlohmann::json expected = {"welcome", "resume-token", "terminal-tmux", "terminal-sessions"};
    for (const auto& e : c.expected) expected.push_back(e);
    ASSERT_EQ(got.size(), 1u) << c.name;
    EXPECT_EQ(got[0], expected) << c.name;
  }
}

TEST_F(Sessions, BinaryFramesReachTheTransferEngineOnlyAfterAdmission) {
  const std::string parked_line = "LAN session parked; awaiting a resume reconnect within grace";
  const std::string ended_line = "LAN resume grace expired; tearing the session down";
  const std::size_t parked = count_lines(parked_line);
  const std::size_t ended = count_lines(ended_line);
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send_binary", "early"}},
                             {{"send", kPing}},
                             {{"recv", 1}},
                             {{"send_binary", "chunk"}},
                             {{"quiet", 1}}}}}});
  ASSERT_EQ(got.size(), 1u);
  // The engine's answer travels as a binary frame on the socket.
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "resume-token", "terminal-tmux", "terminal-sessions",
                                    "<binary echo:chunk>"}));
  // The session parked when the client went; it is ended here so later tests count theirs.
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines(parked_line) > parked; }));
  hub::notify(suite_->hub->channels().revocations);
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines(ended_line) > ended; }));
}

// Frames the carrier queued together leave the session's socket as one run: each arrives
// whole, as a message of its own, in the order queued, and the text queued behind them
// after them.
TEST_F(Sessions, QueuedFramesArriveWholeAndInOrder) {
  const std::string parked_line = "LAN session parked; awaiting a resume reconnect within grace";
  const std::size_t parked = count_lines(parked_line);
  // More than one run's worth (1 MiB), so that a run ends and the next one starts.
  constexpr int kFrames = 40;
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", kPing}},
                             {{"recv", 1}},
                             {{"send_binary", "run:" + std::to_string(kFrames)}},
                             {{"quiet", 1}}}}}});
  nlohmann::json expected = {"welcome", "resume-token", "terminal-tmux", "terminal-sessions"};
  for (int i = 0; i < kFrames; ++i) {
    base::Sha256 digest;
    digest.update(run_frame(i));
    // The probe shows a frame this long by its size and the start of its digest.
    expected.push_back("<binary 65536 " + digest.hex().substr(0, 16) + ">");
  }
  expected.push_back("run-end");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], expected);
  // The session parked when the client went; it ends here, with any that earlier tests
  // left parked, so that later tests count only theirs.
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines(parked_line) > parked; }));
  hub::notify(suite_->hub->channels().revocations);
  ASSERT_TRUE(testkit::wait_for([] { return suite_->hub.use_count() <= suite_->hub_holders; }));
}

TEST_F(Sessions, ParkedSessionResumesWithItsTokenUntilGraceEnds) {
  // A grace long enough for a reconnect on a busy machine. Each reconnect waits until the
  // server has noticed the drop and parked the session; the last one until the grace ended.
  const std::string parked_line = "LAN session parked; awaiting a resume reconnect within grace";
  const std::string ended_line = "LAN resume grace expired; tearing the session down";
  // Sessions that earlier tests left parked end first: the shorter grace set here would end
  // them inside this test, and their lines would be taken for this session's.
  hub::notify(suite_->hub->channels().revocations);
  ASSERT_TRUE(testkit::wait_for([] { return suite_->hub.use_count() <= suite_->hub_holders; }));
  set_resume_grace(*suite_->hub, std::chrono::milliseconds(5000));
  TempDir dir{"orvane-sessions-resume"};
  const std::array<std::filesystem::path, 3> go = {dir.path() / "1", dir.path() / "2",
                                                   dir.path() / "3"};
  const std::size_t parked = count_lines(parked_line);
  const std::size_t ended = count_lines(ended_line);
  // Whether the client was listed away while each park lasted.
  std::array<bool, 3> away{};
  std::thread actor([&] {
    for (std::size_t i = 0; i < go.size(); ++i) {
      testkit::wait_for([&] { return count_lines(parked_line) > parked + i; });
      away[i] = testkit::wait_for(
          [] { return access::client_away_since(*suite_->hub, "client-1").has_value(); });
      if (i + 1 == go.size()) testkit::wait_for([&] { return count_lines(ended_line) > ended; });
      std::ofstream(go[i]) << "go";
    }
  });
  // The first client reads the whole greeting before it goes: a drop while the session
  // still writes to it ends the session rather than parking it.
  const auto got = probe({
      {{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 3}}}}},
      {{"resume", true}, {"before_file", go[0].string()}, {"steps", {{{"recv", 1}}}}},
      {{"resume", true}, {"before_file", go[1].string()}, {"steps", {{{"recv", 1}}}}},
      {{"resume", true}, {"before_file", go[2].string()}, {"steps", {{{"recv", 1}}}}},
  });
  actor.join();
  set_resume_grace(*suite_->hub, std::chrono::milliseconds(180'000));
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "resume-token", "terminal-tmux",
                                    "terminal-sessions"}));
  // Each drop parks under the same token; the client keeps the one it has.
  EXPECT_EQ(got[1], nlohmann::json({"resumed"}));
  EXPECT_EQ(got[2], nlohmann::json({"resumed"}));
  // Too late: a fresh session.
  EXPECT_EQ(got[3], nlohmann::json({"welcome"}));
  // Away while parked, and no longer once the session ended.
  EXPECT_EQ(away, (std::array<bool, 3>{true, true, true}));
  EXPECT_FALSE(access::client_away_since(*suite_->hub, "client-1"));
}

// A parked session keeps a peer whose client's end it still hears (a socket that dropped
// while the browser holds its peer connection), and lets go of one whose client's end failed
// or fell silent within seconds; either way the client resumes within the grace.
TEST_F(Sessions, AParkedSessionLetsGoOfThePeerItsClientLeft) {
  const std::string parked_line = "LAN session parked; awaiting a resume reconnect within grace";
  const std::string let_go_line =
      "the parked session's client left its peer connection; the peer is let go";
  struct Case {
    const char* how;
    bool let_go;
  };
  for (const Case c : {Case{"heard", false}, Case{"silent", true}, Case{"failed", true}}) {
    TempDir dir{"orvane-sessions-left"};
    const auto ready = dir.path() / "ready";
    const std::size_t parked = count_lines(parked_line);
    const std::size_t let_go = count_lines(let_go_line);
    const int stops = peer_stops.load();
    bool seen_let_go = false;
    std::thread actor([&] {
      if (testkit::wait_for([&] { return count_lines(parked_line) > parked; })) {
        // Longer than a client's end may stay silent.
        seen_let_go = testkit::wait_for([&] { return count_lines(let_go_line) > let_go; },
                                        std::chrono::seconds(c.let_go ? 20 : 5));
      }
      std::ofstream(ready) << "ready";
    });
    const auto got = probe({
        {{"steps",
          {{{"recv", 1}},
           {{"send", std::string(R"({"type":"ping","id":")") + c.how + R"(","ts":1})"}},
           {{"recv", 3}}}}},
        {{"resume", true}, {"before_file", ready.string()}, {"steps", {{{"recv", 1}}}}},
    });
    actor.join();
    ASSERT_EQ(got.size(), 2u) << c.how;
    EXPECT_EQ(got[1], nlohmann::json::array({"resumed"})) << c.how;
    EXPECT_EQ(seen_let_go, c.let_go) << c.how;
    EXPECT_EQ(peer_stops.load() > stops, c.let_go) << c.how;
    hub::notify(suite_->hub->channels().revocations);
    ASSERT_TRUE(testkit::wait_for([] { return suite_->hub.use_count() <= suite_->hub_holders; }));
  }
}

TEST_F(Sessions, DevicesNoticeEndsAParkedSession) {
  TempDir dir{"orvane-sessions-park"};
  const auto ready = dir.path() / "ready";
  const std::size_t parked =
      count_lines("LAN session parked; awaiting a resume reconnect within grace");
  const std::size_t expired = count_lines("LAN resume grace expired; tearing the session down");
  std::thread actor([&] {
    if (testkit::wait_for([&] {
          return count_lines("LAN session parked; awaiting a resume reconnect within grace") >
                 parked;
        })) {
      hub::notify(suite_->hub->channels().revocations);
      testkit::wait_for([&] {
        return count_lines("LAN resume grace expired; tearing the session down") > expired;
      });
    }
    std::ofstream(ready) << "ready";
  });
  // The whole greeting is read before the drop, so that the session parks (see above).
  const auto got = probe({
      {{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 3}}}}},
      {{"resume", true}, {"before_file", ready.string()}, {"steps", {{{"recv", 1}}}}},
  });
  actor.join();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], nlohmann::json::array({"welcome"}));
  EXPECT_EQ(count_lines("LAN resume grace expired; tearing the session down"), expired + 1);
}

TEST_F(Sessions, TerminalOutputThroughACongestedChannelLosesNoByte) {
  term_run = std::make_unique<TermRun>();
  TempDir done_dir{"orvane-sessions-term"};
  const auto done = done_dir.path() / "done";
  std::string received;
  std::size_t most_buffered = 0;
  bool exited = false;
  std::thread reader([&] {
    // Drains the channel slowly and decodes what went through it.
    while (!exited) {
      for (const auto& text : term_run->channel->take()) {
        const auto m = nlohmann::json::parse(text);
        if (m["type"] == "terminal-exit") exited = true;
        if (m["type"] == "terminal-output") {
          const auto bytes = base::base64_decode(m["data"].get<std::string>());
          if (bytes) received.append(bytes->begin(), bytes->end());
        }
      }
      most_buffered = std::max(most_buffered, term_run->channel->buffered_amount());
      term_run->channel->drain(256 * 1024);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::ofstream(done) << "done";
  });
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", R"({"type":"ping","id":"term","ts":1})"}},
                             {{"recv", 1}},
                             {{"wait_file", done.string()}}}}}});
  reader.join();
  term_run->writer.join();
  term_run.reset();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json::array({"welcome", "resume-token"}));
  ASSERT_EQ(received.size(), kTermBytes);
  for (std::size_t i = 0; i < kTermBytes; ++i) {
    if (received[i] != term_byte(i)) FAIL() << "byte " << i << " differs";
  }
  // Output waited for the channel: it never held much more than the limit.
  EXPECT_LT(most_buffered, kTermChannelHold + 512 * 1024);
}

TEST_F(Sessions, TerminalHelloWithoutTerminalsAnswersTheEmptyList) {
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", kPing}},
                             {{"recv", 3}},
                             {{"send", R"({"type":"ping","id":"hello","ts":2})"}},
                             {{"quiet", 1}}}}}});
  ASSERT_EQ(got.size(), 1u);
  // The first list comes with the new peer's announcement, the second answers the hello.
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "resume-token", "terminal-tmux", "terminal-sessions",
                                    "terminal-sessions"}));
}

TEST_F(Sessions, EndUndoesWhatTheClientHeld) {
  hub::Hub& h = *suite_->hub;
  std::atomic<int> drags{0}, syncs{0};
  wiring::ScopedFill<std::function<void()>> drag(slots::close_drag_proxy, [&] { ++drags; });
  wiring::ScopedFill<std::function<void()>> sync(slots::sync_host_drawing, [&] { ++syncs; });
  const std::size_t closed = count_lines("session closed");
  const auto got = probe_with(
      {{{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"recv", 1}}, {{"quiet", 2}}}}}}, [&] {
        ASSERT_TRUE(h.claim_crossing("client-1"));
        access::ask_operator_permission(h, "client-1", access::PrincipalKind::device, "phone",
                                        access::PermissionResource::drawing, std::nullopt);
        // Parked sessions of earlier tests do not watch permissions: only this one ends.
        (void)access::set_principal_setting(h, {"client-1", access::PrincipalKind::device},
                                            access::PermissionResource::connect,
                                            access::PermissionSetting::deny);
        hub::notify(h.channels().permissions);
      });
  (void)access::set_principal_setting(h, {"client-1", access::PrincipalKind::device},
                                      access::PermissionResource::connect,
                                      access::PermissionSetting::inherit);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "resume-token", "terminal-tmux", "terminal-sessions",
                                    "<closed>"}));
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines("session closed") > closed; }));
  EXPECT_FALSE(h.crossing_owner());
  EXPECT_TRUE(access::list_pending_permissions(h).empty());
  EXPECT_EQ(drags.load(), 1);
  EXPECT_EQ(syncs.load(), 1);
}

TEST_F(Sessions, ATaskThatThrowsStillRunsItsWholeTeardown) {
  hub::Hub& h = *suite_->hub;
  const std::string failed_line = "session task failed: a job that throws; ending the session";
  const std::size_t failed = count_lines(failed_line);
  const std::size_t closed = count_lines("session closed");
  const int stops = peer_stops.load();
  const auto got = probe({{{"steps",
                            {{{"recv", 1}},
                             {{"send", R"({"type":"ping","id":"throw","ts":1})"}},
                             {{"recv", 1}}}}}});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], nlohmann::json({"welcome", "<closed>"}));
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines(failed_line) > failed; }));
  ASSERT_TRUE(testkit::wait_for([&] { return count_lines("session closed") > closed; }));
  const std::string id = "client-thrown";
  struct Resource {
    const char* name;
    std::function<bool()> held;
  };
  const Resource resources[] = {
      {"client online", [&] { return access::connected_clients(h).count(id) != 0; }},
      {"roam crossing slot", [&] { return h.crossing_owner() == id; }},
      {"terminal",
       [&] {
         const auto tabs = terminals::list_terminals(h);
         return std::any_of(tabs.begin(), tabs.end(),
                            [&](const terminals::TerminalKey& k) { return k.client_id == id; });
       }},
      {"terminal's shell",
       [&] {
         // Its end is signalled: a moment for it to go.
         const int pid = thrown_shell_pid.load();
         return pid <= 0 || !testkit::wait_for([&] { return !terminals::testing::running(pid); });
       }},
      {"permission prompt",
       [&] { return access::list_pending_permissions(h).dump().find(id) != std::string::npos; }},
      {"remembered session answer",
       [&] {
         return access::remembered_permission_answer(h, id, access::PermissionResource::terminal)
             .has_value();
       }},
      {"viewed source", [&] { return h.viewed_source().has_value(); }},
      {"media peer running", [&] { return peer_stops.load() == stops; }},
  };
  for (const auto& r : resources) EXPECT_FALSE(r.held()) << r.name;
}

TEST_F(Sessions, DrawingAndSavedAreasOfAShownSourceReachTheClient) {
  hub::Hub& h = *suite_->hub;
  const access::Principal device{"client-1", access::PrincipalKind::device};
  (void)h.settings().set_host_switch(hub::HostSwitch::drawing, true);
  (void)access::set_principal_setting(h, device, access::PermissionResource::drawing,
                                      access::PermissionSetting::allow);
  auto ops = [](const char* source) {
    json::Value m = json::Value::object();
    m["type"] = "draw-ops";
    m["source"] = source;
    m["epoch"] = 1;
    m["base"] = 0;
    m["ops"] = json::Value::array();
    return m;
  };
  auto got = probe_with({{{"steps",
                           {{{"recv", 1}},
                            {{"send", R"({"type":"ping","id":"show","ts":1})"}},
                            {{"recv", 1}},
                            {{"quiet", 1}}}}}},
                        [&] {
                          h.send_draw_frame("display:2", ops("display:2"));
                          h.send_draw_frame("display:1", ops("display:1"));
                          h.channels().saved_areas.send("display:2");
                          h.channels().saved_areas.send("display:1");
                        });
  (void)access::set_principal_setting(h, device, access::PermissionResource::drawing,
                                      access::PermissionSetting::inherit);
  ASSERT_EQ(got.size(), 1u);
  nlohmann::json seen = nlohmann::json::array();
  for (const auto& t : got[0]) {
    if (t != "host-pointer") seen.push_back(t);  // the pointer feed of the shown source
  }
  // The drawing and the saved areas of the shown source only, in whichever order the
  // session woke for them.
  ASSERT_EQ(seen.size(), 6u) << seen.dump();
  EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(seen.begin(), seen.begin() + 4)),
            nlohmann::json({"welcome", "resume-token", "terminal-tmux", "terminal-sessions"}));
  const std::set<std::string> feeds = {seen[4].get<std::string>(), seen[5].get<std::string>()};
  EXPECT_EQ(feeds, (std::set<std::string>{"draw-ops", "saved-areas"}));
}

TEST_F(Sessions, AFailedOrUnsharedMirrorGivesWayToALobby) {
  std::atomic<int> lobbies{0};
  wiring::ScopedFill<slots::StartMediaPeer> starter{
      slots::start_media_peer, [&](const MediaPeerRequest& r) -> MediaPeerStart {
        if (r.sources.empty()) ++lobbies;
        return std::make_shared<MemoryPeer>();
      }};
  const std::size_t failed = count_lines("no media for display:1; surfacing source-error");
  auto failing = probe({{{"steps",
                          {{{"recv", 1}},
                           {{"send", R"({"type":"ping","id":"failing","ts":1})"}},
                           {{"quiet", 2.5}}}}}});
  ASSERT_EQ(failing.size(), 1u);
  EXPECT_NE(std::find(failing[0].begin(), failing[0].end(), "source-error"), failing[0].end())
      << failing.dump();
  EXPECT_EQ(count_lines("no media for display:1; surfacing source-error"), failed + 1);
  EXPECT_EQ(lobbies.load(), 1);

  // Nothing is shared here: a notice of the shared sources drops the window's mirror.
  hub::Hub& h = *suite_->hub;
  auto unshared = probe_with({{{"steps",
                                {{{"recv", 1}},
                                 {{"send", R"({"type":"ping","id":"unshared","ts":1})"}},
                                 {{"quiet", 1.5}}}}}},
                             [&] { hub::notify(h.channels().sources); });
  ASSERT_EQ(unshared.size(), 1u);
  EXPECT_NE(std::find(unshared[0].begin(), unshared[0].end(), "source-error"), unshared[0].end())
      << unshared.dump();
  EXPECT_EQ(lobbies.load(), 2);

  // Without a mirror to check, the client gets the sources offered to it anew.
  wiring::ScopedFill<slots::SourcesMessage> sources{
      slots::sources_message, [](hub::Hub&, const std::optional<std::string>&) -> net::HostMessage {
        return net::host::Sources{};
      }};
  auto listed = probe_with({{{"steps", {{{"recv", 1}}, {{"send", kPing}}, {{"quiet", 1.5}}}}}},
                           [&] { hub::notify(h.channels().displays); });
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_NE(std::find(listed[0].begin(), listed[0].end(), "sources"), listed[0].end())
      << listed.dump();
}

}  // namespace
}  // namespace orvane::session

namespace orvane::session {
namespace {

// A client through the broker: no "welcome", a lobby at once with the relay servers, its
// texts dispatched and the answers relayed back, fresh relay credentials asked for when due.
TEST(BrokerPathSession, RelaysBothWaysAndAsksForFreshCredentials) {
  hub::testing::HubHarness harness;
  auto hub = harness.open();
  std::mutex mu;
  std::deque<std::string> in;
  std::deque<std::vector<net::TurnServer>> turns;
  bool closed = false;
  std::function<void()> wake;
  std::vector<std::string> sent;
  std::atomic<int> refreshes{0};
  std::atomic<bool> ended{false};
  std::optional<std::string> lobby_stun;
  std::vector<net::TurnServer> lobby_turn;
  wiring::ScopedFill<slots::DispatchClientMessage> dispatch{
      slots::dispatch_client_message,
      [](SessionState&, Transport& t, const net::ClientMessage& m) -> boost::asio::awaitable<bool> {
        if (std::holds_alternative<net::ClientMessage::Ping>(m.value)) {
          net::HostMessage answer = net::host::KeymapState{"answer"};
          Status s = co_await send_on_transport(t, std::move(answer));
          (void)s;
        }
        co_return false;
      }};
  wiring::ScopedFill<slots::StartMediaPeer> peers{slots::start_media_peer,
                                                  [&](const MediaPeerRequest& r) -> MediaPeerStart {
                                                    std::lock_guard lock(mu);
                                                    lobby_stun = r.stun_server;
                                                    lobby_turn = r.turn_servers;
                                                    return net::host::SourceFailure::unsupported;
                                                  }};
  RelayPath relay;
  relay.peer = "p1";
  relay.stun_server = "stun:stun.example:3478";
  relay.turn_servers = {{{"turn:t.example"}, "u", "c", std::nullopt}};
  relay.pop_signal = [&]() -> std::optional<std::string> {
    std::lock_guard lock(mu);
    if (in.empty()) return std::nullopt;
    auto t = in.front();
    in.pop_front();
    return t;
  };
  relay.signals_finished = [&] {
    std::lock_guard lock(mu);
    return closed && in.empty();
  };
  relay.pop_turns = [&]() -> std::optional<std::vector<net::TurnServer>> {
    std::lock_guard lock(mu);
    if (turns.empty()) return std::nullopt;
    auto t = turns.front();
    turns.pop_front();
    return t;
  };
  relay.set_wake = [&](std::function<void()> w) {
    std::lock_guard lock(mu);
    wake = std::move(w);
  };
  relay.send = [&](std::string text) {
    std::lock_guard lock(mu);
    sent.push_back(std::move(text));
    return true;
  };
  relay.refresh = [&] { refreshes.fetch_add(1); };
  auto push = [&](auto& queue, auto value) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      queue.push_back(std::move(value));
      w = wake;
    }
    if (w) w();
  };
  start_broker_session(hub, relay, [&] { ended = true; });
  push(in, std::string(R"({"type":"ping","id":"p","ts":1})"));
  ASSERT_TRUE(testkit::wait_for([&] {
    std::lock_guard lock(mu);
    return !sent.empty();
  }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(sent.front().find("welcome"), std::string::npos);
    EXPECT_NE(sent.front().find("answer"), std::string::npos);
    EXPECT_EQ(lobby_stun, relay.stun_server);
    EXPECT_EQ(lobby_turn, relay.turn_servers);
  }
  // Credentials that have already expired are asked for again at once.
  push(turns, std::vector<net::TurnServer>{{{"turn:t.example"}, "u2", "c2", std::uint64_t{1}}});
  ASSERT_TRUE(testkit::wait_for([&] { return refreshes.load() >= 1; }));
  {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      closed = true;
      w = wake;
    }
    if (w) w();
  }
  ASSERT_TRUE(testkit::wait_for([&] { return ended.load(); }));
}

}  // namespace
}  // namespace orvane::session
