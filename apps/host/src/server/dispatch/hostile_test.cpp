// Hostile clients against the running session server (/usr/bin/python3 websockets on
// loopback): floods of vouch-requests while the cloud does not answer, capture messages
// faster than captures are taken, and messages over the unadmitted limit, while another
// admitted session pings throughout. The server keeps answering it, holds a bounded
// number of threads and bounded memory, and nothing crashes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <nlohmann/json.hpp>

#include "access/access.hpp"
#include "access/devices.hpp"
#include "access/gates.hpp"
#include "hub/cloud/cloud.hpp"
#include "hub/hub.hpp"
#include "hub/pairing_codes.hpp"
#include "hub/settings/settings.hpp"
#include "orvane/base/stall_watch.hpp"
#include "orvane/json/value.hpp"
#include "orvane/screen_capture/capture_backend.hpp"
#include "orvane/testkit/log_capture.hpp"
#include "orvane/testkit/loopback_listener.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "platform/screen/screen.hpp"
#include "server/dispatch/features.hpp"
#include "server/dispatch/handshake.hpp"
#include "server/dispatch/program_transfers.hpp"
#include "server/dispatch/test_support.hpp"
#include "server/http/routes.hpp"
#include "wiring/slots.hpp"

namespace orvane::dispatch {
namespace {

using access::PermissionResource;
using access::PrincipalKind;
using nlohmann::json;
namespace fs = std::filesystem;

// The stated bound: the flood costs the host at most this much more peak memory.
constexpr long kPeakGrowthKib = 256 * 1024;

long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// Threads of this process whose (cut) name starts with `prefix`.
int threads_named(std::string_view prefix) {
  int n = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// A cloud that takes requests and never answers; each connection is held until the client
// gives up (its time-out) or the cloud is released.
class SilentCloud {
 public:
  SilentCloud()
      : listener_([this](int fd) {
          ++requests_;
          char buf[4096];
          while (!released_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
          }
        }) {}
  ~SilentCloud() { released_ = true; }
  std::string origin() const { return listener_.url(); }
  int requests() const { return requests_; }

 private:
  std::atomic<bool> released_{false};
  std::atomic<int> requests_{0};
  testkit::LoopbackListener listener_;
};

json run_hostile(std::uint16_t port, const json& plan) {
  const std::string cmd = "/usr/bin/python3 " +
                          std::string(testkit::source_path(ORVANE_HOSTILE_PROBE)) + " " +
                          std::to_string(port) + " " + testkit::shell_quoted(plan.dump());
  const std::string out = testkit::shell_output(cmd);
  return json::parse(out.substr(0, out.find('\n')), nullptr, false);
}

// The stall watch over the test's runtime, on for the whole test: afterwards, the warnings
// of a job that held a worker while it waited.
struct WatchedStalls {
  WatchedStalls() { base::stall::configure_for_tests(true); }
  ~WatchedStalls() { base::stall::configure_for_tests(false); }
  std::string waits() const {
    std::string out;
    for (const auto& l : log.lines()) {
      if (l.target == base::stall::kStallLog &&
          l.message.find(base::stall::kWaited) != std::string::npos) {
        out += l.message + "\n";
      }
    }
    return out;
  }
  testkit::LogCapture log{log::kDefaultFilter};
};

TEST(HostileClients, FloodsLeaveOtherSessionsAnsweredAndTheHostBounded) {
  WatchedStalls stalls;
  SilentCloud cloud;
  auto capture =
      screen_capture::memory_capture_backend(platform::MemoryScreen::with_display(64, 48));
  testing::TestServer server{[](auto& requests, auto, auto, auto) {
                               while (requests.pop()) {
                               }
                             },
                             capture};
  auto& hub = *server.hub;
  for (auto r : {PermissionResource::connect, PermissionResource::input}) {
    (void)access::set_kind_setting(hub, PrincipalKind::device, r, access::PermissionSetting::allow);
  }
  wiring::ScopedFill<access::slots::SourceCheck> shared{
      access::slots::is_shared_source, [](std::string_view id) { return id == "display:1"; }};
  cloud::clear_cloud_host_cache();
  ASSERT_TRUE(hub.cloud()
                  .set_cloud_credentials(
                      ::orvane::json::write(::orvane::json::Value{{"origin", cloud.origin()},
                                                                  {"apiKeyId", "k1"},
                                                                  {"apiKey", "sk-test"},
                                                                  {"email", "a@b.c"}}))
                  .ok());
  // Captures take long: each waits until the test lets them all go.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool let_go = false;
    int taken = 0;
  };
  auto gate = std::make_shared<Gate>();
  wiring::ScopedFill<slots::TakeClientCapture> take{
      slots::take_client_capture,
      [gate](const std::string&,
             const std::optional<net::CaptureRegion>&) -> std::optional<std::string> {
        std::unique_lock lock(gate->mu);
        ++gate->taken;
        gate->cv.wait(lock, [&] { return gate->let_go; });
        return std::nullopt;
      }};
  const auto watcher = *access::register_paired_device(hub, "Watcher", std::nullopt, false);
  const auto capturer = *access::register_paired_device(hub, "Capturer", std::nullopt, false);
  const json plan = {
      {"seconds", 3},
      {"watch", {{"clientId", watcher.client_id}, {"token", *watcher.token}}},
      {"vouch", {{"connections", 16}, {"each", 8}}},
      {"capture",
       {{"clientId", capturer.client_id},
        {"token", *capturer.token},
        {"source", "display:1"},
        {"count", 400}}},
      {"oversize", {{"connections", 4}, {"bytes", 1100000}}},
  };
  const long peak_before = status_kib("VmHWM:");
  auto run = std::async(std::launch::async, [&] { return run_hostile(server.port, plan); });
  int most_capture_threads = 0;
  while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
    most_capture_threads = std::max(most_capture_threads, threads_named("orvane-client-c"));
  }
  const json got = run.get();
  int taken_during_flood = 0;
  {
    std::lock_guard lock(gate->mu);
    taken_during_flood = gate->taken;
    gate->let_go = true;
  }
  gate->cv.notify_all();
  ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";

  // The well-behaved session was answered throughout.
  EXPECT_GT(got["watch"]["sent"].get<int>(), 10) << got.dump();
  EXPECT_EQ(got["watch"]["answered"], got["watch"]["sent"]) << got.dump();
  std::cerr << "watcher ping p50 " << got["watch"]["p50_ms"] << " ms, p99 "
            << got["watch"]["p99_ms"] << " ms, max " << got["watch"]["max_ms"] << " ms\n";

  // Every vouch-request was answered; all but the few of this address that may wait for
  // the one shared fetch were refused at once, and the cloud was asked once.
  const json& answers = got["vouch"]["answers"];
  int answered = 0;
  for (const auto& [reason, n] : answers.items()) answered += n.get<int>();
  EXPECT_EQ(answered, got["vouch"]["sent"].get<int>()) << answers.dump();
  EXPECT_FALSE(answers.contains("<lost>")) << answers.dump();
  EXPECT_EQ(answers.value("cloud-unreachable", 0), answered) << answers.dump();
  EXPECT_EQ(cloud.requests(), 1);

  // Captures ran one at a time on one worker, the rest waited in a short queue or were
  // dropped; the capturing session stayed open.
  EXPECT_EQ(got["capture"]["open"], true) << got.dump();
  EXPECT_LE(most_capture_threads, 1);
  EXPECT_LE(taken_during_flood, 1);

  // Messages over the unadmitted limit are refused with 1009.
  EXPECT_EQ(got["oversize"]["codes"], json::array({1009, 1009, 1009, 1009})) << got.dump();

  const long growth = status_kib("VmHWM:") - peak_before;
  std::cerr << "peak memory grew by " << growth / 1024 << " MiB\n";
  EXPECT_LT(growth, kPeakGrowthKib);

  // No job held a worker of the runtime while it waited.
  EXPECT_EQ(stalls.waits(), "");
}

// The peak of resident memory starts again from what is resident now.
void reset_peak_memory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// A session server that drops what its sessions ask, and the owner's paired device, which
// connects without the operator.
struct ServerWithOwner {
  static access::PairedDevice let_in(hub::Hub& hub) {
    (void)access::set_kind_setting(hub, PrincipalKind::device, PermissionResource::connect,
                                   access::PermissionSetting::allow);
    return *access::register_paired_device(hub, "Owner", std::nullopt, false);
  }
  testing::TestServer server{[](auto& requests, auto, auto, auto) {
    while (requests.pop()) {
    }
  }};
  access::PairedDevice owner = let_in(*server.hub);
};

// Strangers that never authenticate: floods of big pings whose pongs they never read, and
// the whole table of unadmitted sockets held from sixteen addresses; a stranger who guesses
// pairing codes. Each costs the host a bounded amount of memory, and the owner's client
// still gets in.
TEST(HostileClients, StrangersCannotExhaustTheHostNorLockItsOwnerOut) {
  ServerWithOwner with;
  auto& server = with.server;
  auto& hub = *server.hub;
  const auto& owner = with.owner;

  // Six sockets each send 900 KB pings as fast as the host reads them and read no pong.
  reset_peak_memory();
  const long before = status_kib("VmHWM:");
  const json flood = run_hostile(
      server.port, {{"pingflood", {{"connections", 6}, {"bytes", 900000}, {"seconds", 4}}}});
  ASSERT_TRUE(flood.is_object()) << "the hostile probe reported nothing";
  const long growth = status_kib("VmHWM:") - before;
  std::cerr << "six ping flooders: peak memory grew by " << growth / 1024 << " MiB; pings sent "
            << flood["pingflood"]["sent"] << "\n";
  EXPECT_LT(growth, 100 * 1024);
  EXPECT_EQ(flood["pingflood"]["ended"], json(std::vector<std::string>(6, "closed")))
      << flood.dump();

  // 512 strangers from sixteen addresses fill the table; the owner still gets in.
  const json full = run_hostile(
      server.port,
      {{"strangers",
        {{"addresses", 16},
         {"each", 32},
         {"hold", 6},
         {"paired", {{"clientId", owner.client_id}, {"token", *owner.token}}}}}});
  ASSERT_TRUE(full.is_object()) << "the hostile probe reported nothing";
  std::cerr << "strangers: " << full["strangers"].dump() << "\n";
  EXPECT_EQ(full["strangers"]["opened"], 512) << full.dump();
  EXPECT_EQ(full["strangers"]["held"], 512) << full.dump();
  EXPECT_EQ(full["strangers"]["admitted"], true) << full.dump();

  // Ten wrong codes from each of ten other addresses spend their limits, and leave the
  // owner's fresh code working.
  std::string code;
  {
    auto& book = hub::pairing_book(hub);
    std::lock_guard lock(book.mu);
    code = book.codes.issue(std::chrono::steady_clock::now(), 0).code;
  }
  const json guessed = run_hostile(
      server.port, {{"pairing", {{"code", code}, {"wrong", 10}, {"sources", 10}}}});
  ASSERT_TRUE(guessed.is_object()) << "the hostile probe reported nothing";
  EXPECT_EQ(guessed["pairing"]["wrong"], json(std::vector<int>(100, 400))) << guessed.dump();
  EXPECT_EQ(guessed["pairing"]["again"], 429) << guessed.dump();
  EXPECT_EQ(guessed["pairing"]["owner"], 200) << guessed.dump();
}

// As many strangers welcomed as the table of unadmitted connections holds, and more.
constexpr int kFullTable = static_cast<int>(server::kConnectionLimit);
constexpr int kRefilledTable = kFullTable + 89;

// Strangers that reconnect as they are closed (the probe's "churn" plan), and once
// `welcomed` of them have been welcomed, however long a loaded machine takes, and `first`
// after that, the owner's tries beside them ("tries"): both reports. The churn's "seconds"
// count from when `welcomed` were.
std::pair<json, json> strangers_beside_the_owner(std::uint16_t port, json churn, json tries,
                                                 int welcomed, std::chrono::seconds first) {
  testkit::TempDir marks{"orvane-hostile-churn"};
  const std::filesystem::path full = marks.path() / "full";
  churn["full"] = welcomed;
  churn["full_file"] = full.string();
  auto strangers = std::async(std::launch::async,
                              [&] { return run_hostile(port, {{"churn", std::move(churn)}}); });
  const bool filled = testkit::wait_for(
      [&] {
        return std::filesystem::exists(full) ||
               strangers.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(130), std::chrono::milliseconds(20));
  EXPECT_TRUE(filled && std::filesystem::exists(full))
      << "fewer than " << welcomed << " strangers were welcomed";
  std::this_thread::sleep_for(first);
  json tried = run_hostile(port, {{"tries", std::move(tries)}});
  json churned = strangers.get();
  std::cerr << "strangers: " << churned.dump() << " (" << welcomed << " welcomed after "
            << testkit::file_text(full) << " s)\nthe owner's tries: " << tried.dump() << "\n";
  return {std::move(churned), std::move(tried)};
}

// 544 strangers from seventeen addresses, more than the table holds, each connecting again
// 50 ms after it was refused or closed: the owner's device still gets in, try after try,
// and the health route answers beside them.
TEST(HostileClients, StrangersThatRefillTheTableKeepNeitherTheOwnerNorTheHealthRouteOut) {
  ServerWithOwner with;
  auto& server = with.server;
  const auto& owner = with.owner;
  constexpr int kTries = 10;
  const auto [churned, tried] = strangers_beside_the_owner(
      server.port, {{"addresses", 17}, {"each", 32}, {"seconds", 8 + 2 * kTries}},
      {{"paired", {{"clientId", owner.client_id}, {"token", *owner.token}}},
       {"count", kTries},
       {"every", 2},
       {"within", 2},
       {"health_every", 0.1}},
      kRefilledTable, std::chrono::seconds(6));
  ASSERT_TRUE(tried.is_object()) << "the hostile probe reported nothing";
  ASSERT_TRUE(churned.is_object()) << "the strangers' probe reported nothing";
  // The strangers did refill a full table: more of them were welcomed than it holds.
  EXPECT_GE(churned["churn"]["welcomed"].get<int>(), kRefilledTable) << churned.dump();
  EXPECT_GE(tried["tries"]["admitted"].get<int>(), 9) << tried.dump();
  const int sent = tried["tries"]["health"]["sent"].get<int>();
  const int answered = tried["tries"]["health"]["answered"].get<int>();
  EXPECT_GT(sent, 20) << tried.dump();
  EXPECT_GE(answered * 100, sent * 95) << tried.dump();
}

// A paired device proved itself once from each of seventeen addresses, then holds 32
// never-authenticating sockets from each, reconnecting 50 ms after each is closed (544
// wanted, the table holds 512): another device, not admitted lately from its address, is
// admitted ten times of ten, and so is a freshly paired one from an address of its own.
TEST(HostileClients, ADeviceThatProvedItselfFromManyAddressesKeepsNoOtherDeviceOut) {
  ServerWithOwner with;
  auto& server = with.server;
  auto& hub = *server.hub;
  const auto& owner = with.owner;
  const auto flooder = *access::register_paired_device(hub, "Flooder", std::nullopt, false);
  const auto fresh = *access::register_paired_device(hub, "Fresh", std::nullopt, false);
  constexpr int kTries = 10;
  auto tries = [&](const access::PairedDevice& d, const char* source) {
    return json{{"paired", {{"clientId", d.client_id}, {"token", *d.token}}},
                {"source", source},
                {"count", kTries},
                {"every", 1},
                {"within", 2},
                {"health_every", 0.5}};
  };
  testkit::TempDir marks{"orvane-hostile-standing"};
  const std::filesystem::path full = marks.path() / "full";
  auto strangers = std::async(std::launch::async, [&] {
    return run_hostile(
        server.port,
        {{"churn",
          {{"addresses", 17},
           {"each", 32},
           {"seconds", 4 + kTries},
           {"proved", {{"clientId", flooder.client_id}, {"token", *flooder.token}}},
           {"full", kFullTable},
           {"full_file", full.string()}}}});
  });
  ASSERT_TRUE(testkit::wait_for(
      [&] {
        return std::filesystem::exists(full) ||
               strangers.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      },
      std::chrono::seconds(130), std::chrono::milliseconds(20)));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const json tried = run_hostile(
      server.port, {{"tries", tries(owner, "127.0.0.1")}, {"fresh", tries(fresh, "127.0.0.30")}});
  const json churned = strangers.get();
  std::cerr << "strangers: " << churned.dump() << "\nthe devices' tries: " << tried.dump()
            << "\n";
  ASSERT_TRUE(tried.is_object()) << "the hostile probe reported nothing";
  ASSERT_TRUE(churned.is_object()) << "the strangers' probe reported nothing";
  EXPECT_GE(churned["churn"]["welcomed"].get<int>(), kFullTable) << churned.dump();
  EXPECT_EQ(tried["tries"]["admitted"], kTries) << tried.dump();
  EXPECT_EQ(tried["fresh"]["admitted"], kTries) << tried.dump();
}

// A stranger on the paired device's own address holds 64 never-authenticating sockets,
// twice that address's share of the table, each connecting again 50 ms after it is closed:
// the device gets in beside them eleven times of eleven.
TEST(HostileClients, AStrangerOnTheDevicesOwnAddressDoesNotKeepItOut) {
  ServerWithOwner with;
  auto& server = with.server;
  const auto& owner = with.owner;
  constexpr int kTries = 11;
  const auto [churned, tried] = strangers_beside_the_owner(
      server.port, {{"addresses", 1}, {"each", 64}, {"source", "127.0.0.1"}, {"seconds", 12}},
      {{"paired", {{"clientId", owner.client_id}, {"token", *owner.token}}},
       {"count", kTries},
       {"every", 1},
       {"within", 2},
       {"health_every", 0.5}},
      64, std::chrono::seconds(1));
  ASSERT_TRUE(tried.is_object()) << "the hostile probe reported nothing";
  ASSERT_TRUE(churned.is_object()) << "the strangers' probe reported nothing";
  EXPECT_GE(churned["churn"]["welcomed"].get<int>(), 64) << churned.dump();
  EXPECT_EQ(tried["tries"]["admitted"], kTries) << tried.dump();
}

// Strangers on 2,000 addresses, one socket each, each connecting again 50 ms after it was
// refused or closed: the owner's device, which proves itself 0.5 s after its welcome, is
// admitted every time when the strangers share eight /24 networks, and nine times of ten
// at least when each has a /24 of its own; the health route answers within a second
// eighteen times of twenty, whichever they are.
TEST(HostileClients, StrangersOnThousandsOfAddressesLeaveASlowDeviceItsTimeToProveItself) {
  struct Case {
    const char* what;
    json spread;
    int admitted;  // of the 10 tries, at least
  };
  for (const Case& c : {Case{"eight networks", true, 10}, Case{"a network each", "networks", 9}}) {
    SCOPED_TRACE(c.what);
    ServerWithOwner with;
    auto& server = with.server;
    const auto& owner = with.owner;
    constexpr int kTries = 10;
    const auto [churned, tried] = strangers_beside_the_owner(
        server.port,
        {{"addresses", 2000}, {"each", 1}, {"spread", c.spread}, {"seconds", 6 + 1.5 * kTries}},
        {{"paired", {{"clientId", owner.client_id}, {"token", *owner.token}}},
         {"count", kTries},
         {"every", 1.5},
         {"within", 3},
         {"prove_after", 0.5},
         {"health_every", 0.75},
         {"health_within", 1}},
        kFullTable, std::chrono::seconds(5));
    ASSERT_TRUE(tried.is_object()) << "the hostile probe reported nothing";
    ASSERT_TRUE(churned.is_object()) << "the strangers' probe reported nothing";
    // The strangers filled the table before the tries. Eight networks holding it evenly
    // keep it among themselves: none of them needs to give way to another.
    EXPECT_GE(churned["churn"]["welcomed"].get<int>(), kFullTable) << churned.dump();
    EXPECT_GE(tried["tries"]["admitted"].get<int>(), c.admitted) << tried.dump();
    const int sent = tried["tries"]["health"]["sent"].get<int>();
    const int answered = tried["tries"]["health"]["answered"].get<int>();
    EXPECT_GE(sent, 18) << tried.dump();
    EXPECT_GE(answered * 10, sent * 9) << tried.dump();
  }
}

// A newly paired device connects twice at once, and the operator lets it in: both
// connections are admitted by the answer, twelve times of twelve; neither is refused
// because the other's approval took its place.
TEST(HostileClients, TwoConnectionsOfANewDeviceAtOnceAreBothLetIn) {
  testing::TestServer server{[](auto& requests, auto, auto, auto) {
    while (requests.pop()) {
    }
  }};
  auto& hub = *server.hub;
  int both = 0;
  for (int attempt = 0; attempt < 12; ++attempt) {
    const auto device = *access::register_paired_device(hub, "Phone", std::nullopt, false);
    auto tried = std::async(std::launch::async, [&] {
      return run_hostile(server.port,
                         {{"together",
                           {{"paired", {{"clientId", device.client_id}, {"token", *device.token}}},
                            {"connections", 2},
                            {"within", 20}}}});
    });
    // The operator answers the prompt once it shows (and again, should another show).
    while (tried.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      for (const auto& a : access::list_pending_approvals(hub)) {
        if (a["clientId"] == device.client_id) {
          (void)access::respond_approval(hub, device.client_id, true, access::GrantScope::session);
        }
      }
    }
    const json got = tried.get();
    std::cerr << "try " << attempt << ": " << got.dump() << "\n";
    if (got["together"]["results"] == json::array({"admitted", "admitted"})) ++both;
  }
  EXPECT_EQ(both, 12);
}

// A stranger who never authenticates is closed at the admission deadline however busy it
// keeps its socket; an admitted client beside it stays. The program's deadline is 120 s; this
// server is given 3 s.
TEST(HostileClients, AStrangerIsClosedAtTheAdmissionDeadlineAndAnAdmittedClientStays) {
  constexpr std::chrono::seconds kDeadline{3};
  constexpr double kDeadlineS = kDeadline.count();
  testing::TestServer server{[](auto& requests, auto, auto, auto) {
                               while (requests.pop()) {
                               }
                             },
                             nullptr, nullptr, server::SessionServerOptions{kDeadline}};
  (void)access::set_kind_setting(*server.hub, PrincipalKind::device, PermissionResource::connect,
                                 access::PermissionSetting::allow);
  const auto owner = *access::register_paired_device(*server.hub, "Owner", std::nullopt, false);
  const json got = run_hostile(
      server.port,
      {{"silent",
        {{"seconds", 10}, {"paired", {{"clientId", owner.client_id}, {"token", *owner.token}}}}}});
  ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
  const json& silent = got["silent"];
  std::cerr << "the stranger: " << silent.dump() << "\n";
  ASSERT_TRUE(silent["closed_after_s"].is_number()) << got.dump();
  // Closed by the sweep that follows the deadline (once a second), not before; answered
  // until then.
  EXPECT_GE(silent["closed_after_s"].get<double>(), kDeadlineS - 0.1) << got.dump();
  EXPECT_LE(silent["closed_after_s"].get<double>(), kDeadlineS + 2.5) << got.dump();
  EXPECT_GE(silent["pongs"].get<int>(), 5) << got.dump();
  EXPECT_EQ(silent["paired_open"], true) << got.dump();
}

// A paired device offers files as fast as the host answers them, reading its answers and a
// thousand offers ahead of them at most, while file transfers are off (as they are at
// first): each offer is answered, the lines the offers cause share the peers' budget (the
// file grows by at most 64 KiB a minute while they come), and a pairing made after them is
// written. ORVANE_HOSTILE_OFFERS sets how many (1,000,000 takes a minute or more here).
TEST(HostileClients, ADevicesRefusedFileOffersLeaveTheLogRoomForAPairing) {
  ServerWithOwner with;
  auto& hub = *with.server.hub;
  (void)hub.settings().set_host_switch(hub::HostSwitch::transfer, false);
  // Sessions get their transfer engines as in the program, for this test only.
  testing::ProgramTransfers program_transfers{with.server.hub};
  testkit::LogCapture log{log::kDefaultFilter};
  ASSERT_TRUE(log.receiving());
  const char* wanted = std::getenv("ORVANE_HOSTILE_OFFERS");
  const int count = wanted != nullptr ? std::atoi(wanted) : 100000;
  const auto started = std::chrono::steady_clock::now();
  const json got = run_hostile(
      with.server.port,
      {{"blob_offers",
        {{"clientId", with.owner.client_id}, {"token", *with.owner.token}, {"count", count}}}});
  const auto lasted = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
  std::string code;
  {
    auto& book = hub::pairing_book(hub);
    std::lock_guard lock(book.mu);
    code = book.codes.issue(std::chrono::steady_clock::now(), 0).code;
  }
  ASSERT_TRUE(access::pair_with_code(hub, code, "Phone", std::nullopt, false, "127.0.0.1"));
  std::size_t bytes = 0;
  const auto lines = log.lines();
  for (const auto& l : lines) {
    // As the file writes it: the time, the level, the target, the message.
    bytes += 40 + l.target.size() + l.message.size();
  }
  const double minutes = std::chrono::duration<double>(lasted).count() / 60.0;
  std::cerr << got["blob_offers"].dump() << ": " << lines.size() << " lines, " << bytes
            << " bytes in " << minutes * 60 << " s\n";
  EXPECT_EQ(got["blob_offers"]["sent"], count) << got.dump();
  // Each refused offer is answered (and once more at the admission).
  EXPECT_GE(got["blob_offers"]["told_off"].get<int>(), count) << got.dump();
  EXPECT_LE(bytes, static_cast<std::size_t>(std::ceil(minutes) * 64 * 1024));
  EXPECT_EQ(log.count("paired a new device"), 1u);
}

}  // namespace
}  // namespace orvane::dispatch
