// The lent-screen page in headless chromium, served from the built front end with a stand-in
// for the program's bridge that relays its calls and events over loopback HTTP to this test,
// where a GStreamer webrtcbin sends an H.264 test picture as the borrower would: the page
// catches the offer and candidates up from its state, answers once, and plays the picture.
// Without WebRTC in the page, the program's own viewer serves the picture: the page reads its
// frame count for the picture's health and tells it where its panel shows the picture.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <utility>

#include "lent_screen/borrower_testing.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/page_server.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::lent_screen {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kDist = ORVANE_FRONTEND_DIST;

// A web view without WebRTC, like this platform's.
constexpr const char* kNoWebRtc = R"(<script>
try { delete window.RTCPeerConnection; } catch (e) {}
window.RTCPeerConnection = undefined;
</script>)";

constexpr const char* kBridge = R"(<script>
window.__on = {};
const post = (path, body) => fetch(path, {method: 'POST', body: JSON.stringify(body)});
window.__ORVANE_BRIDGE__ = { label: 'lent-screen:display:1',
  invoke(command, args) { return post('/call', {command, args}).then((r) => r.json()); },
  listen(event, cb) {
    (__on[event] = __on[event] || []).push(cb);
    if (!polling) { polling = true; setTimeout(poll, 0); }
    return () => {};
  } };
// Events are looked for once the page listens (it listens to all of them at once), so that an
// event sent before the page ran is handed to it, not passed over. One look at a time: looks
// that overlapped (a slow answer) would hand the same events over twice.
let seen = 0, polling = false;
async function poll() {
  try {
    const list = await (await fetch('/events?from=' + seen)).json();
    for (const e of list) { seen++; (__on[e.event] || []).forEach((cb) => cb(e.payload)); }
  } catch (e) {}
  setTimeout(poll, 100);
}
setInterval(() => {
  const v = document.querySelector('.lent-viewer-video');
  const status = document.querySelector('.lent-status');
  const pip = document.querySelector('.lent-pip-waiting');
  post('/report', {width: v ? v.videoWidth : 0, time: v ? v.currentTime : 0,
                   stream: v ? !!v.srcObject : null, ready: v ? v.readyState : null,
                   paused: v ? v.paused : null,
                   status: status ? status.textContent : null, pip: pip ? pip.textContent : null,
                   innerWidth: window.innerWidth, innerHeight: window.innerHeight});
}, 250);
</script>)";

// The bridge's other end: serves the page and the built front end, hands the page its events
// and takes its calls and reports.
class Relay {
 public:
  explicit Relay(std::string page) : page_(std::move(page)) {}
  std::string url() const { return listener_.url("/lent-screen.html"); }

  void emit(const std::string& event, json::Value payload) {
    std::lock_guard lock(mu_);
    events_.push_back({{"event", event}, {"payload", std::move(payload)}});
  }
  void set_state(json::Value state) {
    std::lock_guard lock(mu_);
    state_ = std::move(state);
  }
  // What the program keeps for a page that opens later: the offer, and the candidates after it.
  void keep_in_state(const std::string& event, const json::Value& payload) {
    std::lock_guard lock(mu_);
    if (event == "offer") {
      state_["offer"] = payload;
      state_["ice"] = json::Value::array();
    } else if (event == "ice") {
      state_["ice"].push_back(payload);
    }
  }
  std::vector<json::Value> calls(const std::string& command) const {
    std::lock_guard lock(mu_);
    std::vector<json::Value> out;
    for (const auto& c : calls_) {
      if (c["command"] == command) out.push_back(c["args"]);
    }
    return out;
  }
  json::Value report() const {
    std::lock_guard lock(mu_);
    return report_;
  }
  std::function<void(const json::Value& call)> on_call;
  // The page's answer and candidates go to the borrower's peer.
  void hand_answers_to(Borrower& borrower) {
    on_call = [&borrower](const json::Value& call) {
      if (call["command"] == "lent_screen_answer")
        borrower.answer(call["args"]["sdp"].get<std::string>());
      if (call["command"] == "lent_screen_ice") {
        borrower.add_candidate(call["args"]["sdpMLineIndex"].get<std::uint32_t>(),
                               call["args"]["candidate"].get<std::string>());
      }
    };
  }
  // The answer to a call other than the state's; none: null.
  std::function<std::optional<json::Value>(const json::Value& call)> answer;

 private:
  void serve(int c) {
    std::string in;
    char buf[8192];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
      pollfd q{c, POLLIN, 0};
      if (::poll(&q, 1, 2000) <= 0) return;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      in.append(buf, std::size_t(n));
      const auto head = in.find("\r\n\r\n");
      if (head != std::string::npos && need == std::string::npos) {
        std::size_t length = 0;
        for (const char* name : {"Content-Length: ", "content-length: "}) {
          if (auto at = in.find(name); at != std::string::npos && at < head) {
            length = std::stoul(in.substr(at + 16));
          }
        }
        need = head + 4 + length;
      }
    }
    const std::string line = in.substr(0, in.find("\r\n"));
    std::string path = line.substr(line.find(' ') + 1);
    path = path.substr(0, path.find(' '));
    const std::string body = in.substr(in.find("\r\n\r\n") + 4);
    std::string type = "application/json", out = "null";
    if (path == "/lent-screen.html") {
      type = "text/html; charset=utf-8";
      out = page_;
    } else if (path.rfind("/events?from=", 0) == 0) {
      const std::size_t from = std::stoul(path.substr(13));
      json::Value list = json::Value::array();
      std::lock_guard lock(mu_);
      for (std::size_t i = from; i < events_.size(); ++i) list.push_back(events_[i]);
      out = json::write(list);
    } else if (path == "/call") {
      const json::Value call = json::parse(body).value_or(json::Value());
      {
        std::lock_guard lock(mu_);
        calls_.push_back(call);
        if (call["command"] == "lent_screen_state") out = json::write(state_);
      }
      if (answer) {
        if (auto a = answer(call)) out = json::write(*a);
      }
      if (on_call) on_call(call);
    } else if (path == "/report") {
      std::lock_guard lock(mu_);
      report_ = json::parse(body).value_or(json::Value());
    } else if (path.find("..") == std::string::npos &&
               fs::is_regular_file(kDist / path.substr(1))) {
      out = testkit::read_whole_file(kDist / path.substr(1));
      const std::string ext = fs::path(path).extension().string();
      type = ext == ".js"    ? "text/javascript"
             : ext == ".css" ? "text/css"
                             : "application/octet-stream";
    } else {
      testkit::write_all(c, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      return;
    }
    testkit::write_all(c, "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                              std::to_string(out.size()) + "\r\n\r\n" + out);
  }

  std::string page_;
  mutable std::mutex mu_;
  std::vector<json::Value> events_, calls_;
  json::Value state_;
  json::Value report_;
  testkit::LoopbackListener listener_{[this](int c) { serve(c); }};
};

// Headless chromium showing `url` with a profile of its own; `flags` are added to its own.
std::string chromium_command(const testkit::TempDir& profile, const std::string& url,
                             const std::string& flags = {}) {
  return "exec chromium --headless=new --no-sandbox --disable-gpu --no-first-run "
         "--user-data-dir='" +
         (profile.path() / "p").string() + "' " + flags +
         " --autoplay-policy=no-user-gesture-required --window-size=1280,720 '" + url +
         "' >/dev/null 2>&1";
}
// A peer connection between the page and a borrower on this machine.
const std::string kWebRtcOnLoopback =
    "--allow-loopback-in-peer-connection --disable-features=WebRtcHideLocalIpsWithMdns";

TEST(LentScreenPage, CatchesUpFromItsStateAnswersOnceAndPlaysTheBorrowersPicture) {
  ASSERT_TRUE(fs::exists(kDist / "lent-screen.html")) << kDist;
  gst_init(nullptr, nullptr);
  Relay relay(
      testkit::with_head_script(testkit::read_whole_file(kDist / "lent-screen.html"), kBridge));
  std::mutex mu;
  std::optional<json::Value> offer;
  std::vector<json::Value> candidates;
  bool published = false;  // the state is out: later candidates go to the page as events
  Borrower borrower([&](json::Value e) {
    std::lock_guard lock(mu);
    if (published) {
      relay.emit("lent-screen:" + e["event"].get<std::string>(), e["payload"]);
      return;
    }
    if (e["event"] == "offer") offer = e["payload"];
    if (e["event"] == "ice") candidates.push_back(e["payload"]);
  });
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        std::lock_guard lock(mu);
        return offer.has_value() && !candidates.empty();
      },
      20s));
  relay.hand_answers_to(borrower);
  {
    // What the page missed before it listened: the viewer up, the offer and its candidates.
    std::lock_guard lock(mu);
    json::Value state = {
        {"shown",
         {{"name", "Desk B"}, {"viewer", true}, {"from", "right"}, {"grow", false}, {"pip", true}}},
        {"offer", *offer},
        {"ice", json::Value::array()},
        {"hidden", json::Value::array()}};
    for (const auto& c : candidates) state["ice"].push_back(c);
    relay.set_state(std::move(state));
    // The same offer again as an event, and a stale candidate of an older epoch.
    relay.emit("lent-screen:offer", *offer);
    relay.emit("lent-screen:ice", {{"candidate", "candidate:1 1 UDP 1 10.9.9.9 9 typ host"},
                                   {"sdpMLineIndex", 0},
                                   {"epoch", 6}});
    published = true;
  }
  testkit::TempDir profile("orvane-lent-page");
  testkit::LineChild browser(
      {"/bin/sh", "-c", chromium_command(profile, relay.url(), kWebRtcOnLoopback)}, 5s);

  const bool playing = testkit::wait_for(
      [&] {
        const json::Value r = relay.report();
        return r.is_object() && r["width"] == 320 && r["time"].is_number() &&
               r["time"].get<double>() > 1.0 && r["status"].is_null();
      },
      90s);
  EXPECT_TRUE(playing) << json::write(relay.report()) << " after "
                       << relay.calls("lent_screen_answer").size() << " answer(s) and "
                       << relay.calls("lent_screen_ice").size() << " candidate(s) of the page";
  EXPECT_EQ(relay.calls("lent_screen_state").size(), 1u);
  const auto answers = relay.calls("lent_screen_answer");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0]["epoch"], 7);
  const auto ice = relay.calls("lent_screen_ice");
  ASSERT_FALSE(ice.empty());
  for (const auto& c : ice) EXPECT_EQ(c["epoch"], 7);
  // With its own WebRTC the page needs nothing of the program's viewer.
  EXPECT_TRUE(relay.calls("lent_screen_frames").empty());
  EXPECT_TRUE(relay.calls("lent_screen_pip_box").empty());
  ::kill(browser.pid(), SIGTERM);
}

// The picture may come before the page knows that it is shown (the offer first, the viewer's
// news later): the viewer plays it once it comes up.
TEST(LentScreenPage, APictureThatCameBeforeTheViewerPlaysOnceTheViewerIsUp) {
  ASSERT_TRUE(fs::exists(kDist / "lent-screen.html")) << kDist;
  gst_init(nullptr, nullptr);
  Relay relay(
      testkit::with_head_script(testkit::read_whole_file(kDist / "lent-screen.html"), kBridge));
  relay.set_state({{"shown", nullptr},
                   {"offer", nullptr},
                   {"ice", json::Value::array()},
                   {"hidden", json::Value::array()}});
  // The offer is sent as the program sends it: as an event, and kept in its state for a page
  // that was not listening yet.
  Borrower borrower([&](json::Value e) {
    const std::string event = e["event"].get<std::string>();
    relay.keep_in_state(event, e["payload"]);
    relay.emit("lent-screen:" + event, e["payload"]);
  });
  relay.hand_answers_to(borrower);
  testkit::TempDir profile("orvane-lent-page");
  testkit::LineChild browser(
      {"/bin/sh", "-c", chromium_command(profile, relay.url(), kWebRtcOnLoopback)}, 5s);

  // The page answered the offer and the connection carries the picture; then the viewer is up.
  ASSERT_TRUE(testkit::wait_for([&] { return !relay.calls("lent_screen_answer").empty(); }, 90s));
  ASSERT_TRUE(testkit::wait_for([&] { return !relay.calls("lent_screen_ice").empty(); }, 30s));
  relay.emit(
      "lent-screen:shown",
      {{"name", "Desk B"}, {"viewer", true}, {"from", "right"}, {"grow", false}, {"pip", true}});
  const bool playing = testkit::wait_for(
      [&] {
        const json::Value r = relay.report();
        return r.is_object() && r["width"] == 320 && r["time"].is_number() &&
               r["time"].get<double>() > 1.0;
      },
      90s);
  EXPECT_TRUE(playing) << json::write(relay.report());
  ::kill(browser.pid(), SIGTERM);
}

TEST(LentScreenPage, WithoutWebRtcTheProgramsViewerGivesTheHealthAndTakesThePanelsBox) {
  ASSERT_TRUE(fs::exists(kDist / "lent-screen.html")) << kDist;
  Relay relay(testkit::with_head_script(
      testkit::with_head_script(testkit::read_whole_file(kDist / "lent-screen.html"), kBridge),
      kNoWebRtc));
  std::atomic<std::uint64_t> frames{0};
  std::atomic<bool> flowing{false};
  relay.answer = [&](const json::Value& call) -> std::optional<json::Value> {
    if (call["command"] != "lent_screen_frames") return std::nullopt;
    return json::Value(flowing.load() ? ++frames : frames.load());
  };
  relay.set_state(
      {{"shown",
        {{"name", "Desk B"}, {"viewer", true}, {"from", "right"}, {"grow", false}, {"pip", true}}},
       {"offer", nullptr},
       {"ice", json::Value::array()},
       {"hidden", json::Value::array()}});
  testkit::TempDir profile("orvane-lent-page");
  testkit::LineChild browser({"/bin/sh", "-c", chromium_command(profile, relay.url())}, 5s);
  const auto status_is = [&](const json::Value& want) {
    return testkit::wait_for([&] { return relay.report()["status"] == want; }, 60s);
  };

  // No frame yet, frames coming, frames stopped while the viewer is up.
  EXPECT_TRUE(status_is("Waiting for the picture")) << json::write(relay.report());
  flowing = true;
  EXPECT_TRUE(status_is(json::Value())) << json::write(relay.report());
  flowing = false;
  EXPECT_TRUE(status_is("The picture is late. Your pointer still works over there."))
      << json::write(relay.report());
  EXPECT_TRUE(relay.calls("lent_screen_pip_box").empty());

  // The pointer home: the panel's picture box goes to the program, 320 wide at the window's
  // aspect (the lent display's); the panel hidden: no box.
  relay.emit(
      "lent-screen:shown",
      {{"name", "Desk B"}, {"viewer", false}, {"from", "right"}, {"grow", false}, {"pip", true}});
  // Headless chromium's window can still change its height (a bar of its own comes): the box
  // is sent again for the window's new aspect.
  const auto box_and_aspect = [&] {
    const auto boxes = relay.calls("lent_screen_pip_box");
    const json::Value report = relay.report();
    const double aspect =
        report["innerHeight"].is_number() && report["innerHeight"].get<double>() > 0
            ? report["innerWidth"].get<double>() / report["innerHeight"].get<double>()
            : 0;
    return std::pair{boxes.empty() ? json::Value() : boxes.back(), aspect};
  };
  const auto fits = [&] {
    const auto [b, aspect] = box_and_aspect();
    return b.is_object() && b["height"].is_number() && aspect > 0 &&
           std::abs(b["height"].get<double>() - 320 / aspect) <= 1.0;
  };
  ASSERT_TRUE(testkit::wait_for([&] { return !relay.calls("lent_screen_pip_box").empty(); }, 30s));
  testkit::wait_for(fits, 10s);
  const auto [box, aspect] = box_and_aspect();
  EXPECT_EQ(box["width"], 320) << json::write(box);
  EXPECT_NEAR(box["height"].get<double>(), 320 / aspect, 1.0) << json::write(box);
  EXPECT_GT(box["x"].get<double>(), 0);
  EXPECT_GE(box["y"].get<double>(), 0);
  EXPECT_TRUE(testkit::wait_for([&] { return relay.report()["pip"].is_null(); }, 30s))
      << json::write(relay.report());

  relay.emit(
      "lent-screen:shown",
      {{"name", "Desk B"}, {"viewer", false}, {"from", "right"}, {"grow", false}, {"pip", false}});
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        const auto calls = relay.calls("lent_screen_pip_box");
        return calls.size() >= 2 && !calls.back().contains("x");
      },
      30s));
  EXPECT_TRUE(relay.calls("lent_screen_answer").empty());
  ::kill(browser.pid(), SIGTERM);
}

}  // namespace
}  // namespace orvane::lent_screen
