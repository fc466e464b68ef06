// Strangers on the local network against the shipped program, from outside over 127.0.0.1
// (the hostile probe of the session server's tests, tools of the client protocol). In both
// journeys the owner pairs after ten wrong pairing codes from one address and the operator
// lets the owner's device in (owner_pairs_and_is_let_in).
//
// The first: 512 agent connections that never read their answers leave metadata and
// initialize answered and are closed; strangers reconnecting from 2,000 addresses leave the
// owner's device, proving itself 0.5 s after its welcome, its place; the owner's device,
// once proved from 17 addresses whose never-authenticating sockets then fill the table, gets
// in from an address it was never admitted from, and so does a device paired while they fill
// it; wrong pairing codes from 1,700 addresses leave the owner's code working, after which
// the page shows a new one; half-open requests on the agent port from local users, 512 from
// three addresses or one from each of 1,000, leave an agent's initialize answered (beside
// those from 1,000, 30 times of 30, and 36 times on each of four connections it keeps
// alive); and a stranger holding 64 sockets on the owner's own address leaves the device in.
// Before them the program still answers, and its agent port refuses a client whose redirect
// would carry a header of its own. It runs alone: its answers within a second and its pace
// of guesses are timed under its floods.
//
// The second: a stranger that connected at the start and never paired waits beside an
// admitted session of the owner's device, and the program closes it at its admission
// deadline (120 s) while the owner's session stays. While that deadline draws near, a
// hundred sessions of the owner's device that never answer the shared display's offer leave
// no descriptors or threads behind; sockets that never authenticate send 900 KB pings whose
// pongs they never read, and the program's memory stays where it was; 511 strangers fill
// the program's places with the waiting one and the owner's device still gets in; 1,000,000
// file offers of the owner's device while file transfers are off grow the log by at most
// 64 KiB a minute, and a device paired after them stands in the log; and a minute of
// unknown message types leaves the program's log and its printed output nearly as they
// were. It counts the program's own threads, descriptors and memory and times
// nothing finer than the deadline's once-a-second sweep, so it runs beside other journeys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"
#include "orvane/testkit/temp_dir.hpp"
#include "orvane/testkit/tree_paths.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = orvane::json::Value;
using orvane::journeys::read_pairing_code;
using orvane::journeys::session_port;
using orvane::testkit::Background;
using orvane::testkit::Journey;
using orvane::testkit::shell_quoted;
using orvane::testkit::wait_for;

// The probe's command for one plan against the session port.
std::string probe_command(std::uint16_t port, const json& plan) {
  return "exec /usr/bin/python3 " + shell_quoted(fs::path(ORVANE_HOSTILE_PROBE).string()) + " " +
         std::to_string(port) + " " + shell_quoted(orvane::json::write(plan)) + " 2>&1";
}

// The probe's one line of results; null when it printed none.
json probe_result(const std::string& out) {
  auto parsed = orvane::json::parse(out.substr(0, out.find('\n')));
  return parsed.ok() ? std::move(parsed).value() : json();
}

json run_probe(std::uint16_t port, const json& plan) {
  return probe_result(orvane::testkit::run_command(probe_command(port, plan)).out);
}

// The resident memory of process `pid` in KiB (VmRSS); 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The most resident memory of process `pid` (from `before`, in KiB) until `flood` is done,
// read every `every`.
long most_resident_during(pid_t pid, long before, Background& flood,
                          std::chrono::milliseconds every) {
  long most = before;
  while (!flood.done()) {
    most = std::max(most, resident_kib(pid));
    std::this_thread::sleep_for(every);
  }
  return most;
}

// The open descriptors and the threads of process `pid`.
std::pair<int, int> descriptors_and_threads(pid_t pid) {
  const fs::path proc = "/proc/" + std::to_string(pid);
  int fds = 0, threads = 0;
  std::error_code ec;
  for (fs::directory_iterator it(proc / "fd", ec), end; !ec && it != end; it.increment(ec)) ++fds;
  for (fs::directory_iterator it(proc / "task", ec), end; !ec && it != end; it.increment(ec))
    ++threads;
  return {fds, threads};
}

// The threads of process `pid` by name, the numbers in a name left off (a pool's workers,
// and a media pipeline's streaming threads, under one name each).
std::map<std::string, int> thread_names(pid_t pid) {
  std::map<std::string, int> names;
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (fs::directory_iterator it(tasks, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name;
    std::getline(std::ifstream(it->path() / "comm"), name);
    std::erase_if(name, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    ++names[name];
  }
  return names;
}

// The names whose threads grew from `before` to `after`, "name +n" each.
std::string grown_threads(const std::map<std::string, int>& before,
                          const std::map<std::string, int>& after) {
  std::string out;
  for (const auto& [name, n] : after) {
    const auto was = before.find(name);
    const int more = n - (was == before.end() ? 0 : was->second);
    if (more > 0) out += (out.empty() ? "" : ", ") + name + " +" + std::to_string(more);
  }
  return out.empty() ? "none" : out;
}

std::uintmax_t size_of(const fs::path& file) {
  std::error_code ec;
  const auto n = fs::file_size(file, ec);
  return ec ? 0 : n;
}

// The size of all the program's log files: it writes a file a day (by UTC), and a step that
// runs over midnight leaves the day before's file and begins the next.
std::uintmax_t size_of_logs(const orvane::testkit::ProgramInstance& app) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(app.log_file().parent_path(), ec)) {
    if (entry.path().extension() == ".log") total += size_of(entry.path());
  }
  return total;
}

// The session server listens on a port the system picked.
std::uint16_t session_server_listens(Journey& j) {
  std::uint16_t port = 0;
  j.step("the session server listens",
         [&] { ASSERT_TRUE(wait_for([&] { return (port = session_port(j)) != 0; }, 60s)); });
  return port;
}

// The operator reads the code off the page, the owner pairs with it after ten wrong guesses
// from another address, and the operator lets the device in on the Settings page once.
json owner_pairs_and_is_let_in(Journey& j, std::uint16_t port, const fs::path& folder) {
  std::string code;
  j.step("the operator reads the pairing code off the page", [&] { code = read_pairing_code(j); });

  json owner;
  j.step("the owner pairs with the code after ten wrong guesses from another address", [&] {
    const json got = run_probe(port, {{"pairing", {{"code", code}, {"wrong", 10}}}});
    ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
    EXPECT_EQ(got["pairing"]["wrong"], json(std::vector<int>(10, 400))) << got.dump();
    EXPECT_EQ(got["pairing"]["again"], 429) << got.dump();
    ASSERT_EQ(got["pairing"]["owner"], 200) << got.dump();
    owner = got["pairing"]["paired"];
    ASSERT_TRUE(owner["token"].is_string()) << got.dump();
  });

  j.step("the operator lets the owner's device in on the Settings page", [&] {
    Background device(probe_command(port, {{"seconds", 1}, {"watch", owner}}),
                      folder / "device-out");
    const auto pressed = j.press("push button:Always allow");
    ASSERT_TRUE(pressed.ok()) << pressed.out << "\n" << j.accessible_tree() << device.out();
    ASSERT_TRUE(wait_for([&] { return device.done(); }, 60s)) << device.out();
    const json got = probe_result(device.out());
    ASSERT_TRUE(got.is_object()) << device.out();
    EXPECT_GT(got["watch"]["answered"].get<int>(), 0) << got.dump();
  });
  return owner;
}

// A device pairs from `source` with the code the page shows, and the operator lets it in on
// the Settings page: its credentials in `device`, left null when it did not get in.
void device_pairs_and_is_let_in(Journey& j, std::uint16_t port, const std::string& source,
                                const fs::path& folder, json& device) {
  const std::string code = read_pairing_code(j);
  const json got =
      run_probe(port, {{"pairing", {{"code", code}, {"wrong", 0}, {"source", source}}}});
  ASSERT_EQ(got["pairing"]["owner"], 200) << got.dump();
  const json paired = got["pairing"]["paired"];
  ASSERT_TRUE(paired["token"].is_string()) << got.dump();
  // Its first try waits for the operator.
  Background first(probe_command(port, {{"tries",
                                         {{"paired", paired},
                                          {"source", source},
                                          {"count", 1},
                                          {"every", 0},
                                          {"within", 60},
                                          {"health_every", 0.5},
                                          {"health_within", 3}}}}),
                   folder / ("let-in-" + source));
  ASSERT_TRUE(wait_for([&] { return j.focus("push button:Always allow").ok(); }, 60s))
      << j.accessible_tree() << first.out();
  ASSERT_TRUE(j.press("push button:Always allow").ok()) << j.accessible_tree();
  ASSERT_TRUE(wait_for([&] { return first.done(); }, 70s)) << first.out();
  const json tried = probe_result(first.out());
  ASSERT_EQ(tried["tries"]["admitted"], 1) << first.out();
  device = paired;
}

// Strangers (`churn`) fill the program's 512 places for strangers and keep them full; once
// they have, and `settle` after, `beside` runs (the probe's plans of devices that try beside
// them), and the strangers end when it has. What `beside` answered; the strangers' results
// and its own are written under `what`.
json beside_a_full_table(std::uint16_t port, const fs::path& full, json churn,
                         std::chrono::seconds settle, const std::function<json()>& beside,
                         const char* what) {
  const fs::path stop = full.string() + ".done";
  churn["full"] = 512;
  churn["full_file"] = full.string();
  churn["stop_file"] = stop.string();
  auto churning = std::async(std::launch::async, [&] {
    return run_probe(port, {{"churn", churn}});
  });
  EXPECT_TRUE(wait_for(
      [&] { return fs::exists(full) || churning.wait_for(0s) == std::future_status::ready; },
      130s));
  if (!fs::exists(full)) {
    ADD_FAILURE() << "fewer than 512 strangers were welcomed: " << churning.get().dump();
    return json();
  }
  std::this_thread::sleep_for(settle);
  const json tried = beside();
  std::ofstream{stop}.close();
  const json churned = churning.get();
  std::fprintf(stderr, "%s: %s; %s\n", what, churned.dump().c_str(), tried.dump().c_str());
  EXPECT_TRUE(tried.is_object()) << "the hostile probe reported nothing";
  return tried.is_object() ? tried : json();
}

// A device `tries` beside a full table (beside_a_full_table).
json tries_beside_a_full_table(std::uint16_t port, const fs::path& full, json churn,
                               std::chrono::seconds settle, const json& tries, const char* what) {
  return beside_a_full_table(
      port, full, std::move(churn), settle,
      [&] {
        return run_probe(port, {{"tries", tries}});
      },
      what);
}

TEST(Journey, StrangersOnTheNetworkNeitherExhaustTheProgramNorLockTheOwnerOut) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir folder{"orvane-journey-hostile"};
  j.start({}, {{"ORVANE_PORT", "0"}});
  const std::uint16_t port = session_server_listens(j);
  const json owner = owner_pairs_and_is_let_in(j, port, folder.path());

  j.step("the program still runs and answers", [&] {
    EXPECT_FALSE(j.app().exited().has_value());
    const auto health = orvane::testkit::run_command(
        "curl -s -o /dev/null -w '%{http_code}' --max-time 20 http://127.0.0.1:" +
        std::to_string(port) + "/api/health");
    EXPECT_EQ(health.out, "200");
    const json got = run_probe(port, {{"seconds", 1}, {"watch", owner}});
    ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
    EXPECT_GT(got["watch"]["answered"].get<int>(), 0) << got.dump();
    EXPECT_EQ(got["watch"]["answered"], got["watch"]["sent"]) << got.dump();
  });

  j.step("a client registering a redirect that carries a header is refused on the agent port", [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    ASSERT_TRUE(wait_for([&] { return fs::exists(announced); }, 60s));
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    ASSERT_TRUE(parsed.ok()) << orvane::testkit::file_text(announced);
    std::string origin = orvane::journeys::member_text(*parsed, "url");
    ASSERT_FALSE(origin.empty());
    if (origin.back() == '/') origin.pop_back();
    const auto registered = [&](const std::string& body) {
      return orvane::testkit::run_command(
                 "curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H "
                 "'Content-Type: application/json' --data-binary " +
                 shell_quoted(body) + " " + shell_quoted(origin + "/oauth/register"))
          .out;
    };
    // Line breaks, written as JSON escapes: the header they would add to a redirect.
    EXPECT_EQ(registered(R"({"redirect_uris":["http://127.0.0.1/cb\r\nSet-Cookie: injected=1"]})"),
              "400");
    EXPECT_EQ(registered(R"({"redirect_uris":["http://127.0.0.1/cb"]})"), "201");
  });

  // The agent port's address, from the connection file.
  auto agent_port = [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    if (!parsed.ok()) return 0;
    const std::string origin = orvane::journeys::member_text(*parsed, "url");
    return std::atoi(origin.c_str() + origin.rfind(':') + 1);
  };

  j.step("512 agent connections that never read their answers leave agents served", [&] {
    const int agent = agent_port();
    ASSERT_GT(agent, 0);
    const long before = resident_kib(j.pid());
    ASSERT_GT(before, 0);
    // Two addresses, 256 connections each, a megabyte of pipelined metadata GETs on every
    // one and nothing read; from a third address ten GETs and ten initialize calls, each to
    // be answered within a second.
    Background flood(probe_command(port, {{"unread",
                                           {{"port", agent},
                                            {"connections", 512},
                                            {"addresses", 2},
                                            {"tries", 10},
                                            {"within", 1},
                                            {"hold", 20}}}}),
                     folder.path() / "unread-out");
    const long most = most_resident_during(j.pid(), before, flood, 50ms);
    const json got = probe_result(flood.out());
    ASSERT_TRUE(got.is_object()) << flood.out();
    std::fprintf(stderr, "unread answers: %s; resident memory %ld MiB, at most %ld MiB\n",
                 got.dump().c_str(), before / 1024, most / 1024);
    EXPECT_EQ(got["unread"]["gets"], 10) << got.dump();
    EXPECT_EQ(got["unread"]["initializes"], 10) << got.dump();
    EXPECT_EQ(got["unread"]["closed"], 512) << got.dump();
    EXPECT_LT(most - before, 64 * 1024) << "grew from " << before << " KiB to " << most << " KiB";
  });

  j.step("strangers on 2,000 addresses leave a device that proves itself late its place", [&] {
    // One socket from each of 2,000 addresses in eight networks, each connecting again as
    // soon as it is closed; 4 s after they hold the program's 512 places for strangers,
    // the owner's device tries, sending its proof 0.5 s after each welcome.
    const json tried = tries_beside_a_full_table(
        port, folder.path() / "strangers-full",
        {{"addresses", 2000}, {"each", 1}, {"spread", true}, {"seconds", 5 + 1.5 * 10}}, 4s,
        {{"paired", owner},
         {"count", 10},
         {"every", 1.5},
         {"within", 3},
         {"prove_after", 0.5},
         {"health_every", 0.5}},
        "slow device among strangers");
    ASSERT_TRUE(tried.is_object());
    EXPECT_EQ(tried["tries"]["admitted"], 10) << tried.dump();
  });

  j.step(
      "the owner's device, proved from 17 addresses that then hold its places, gets in anew, "
      "and so does a device paired while they hold them",
      [&] {
        // The owner's device proves itself once from each of 17 addresses, then 32
        // sockets from each that never authenticate hold the strangers' table full; the
        // device tries from an address it was never admitted from. Once the table is
        // full a second device pairs from an address of its own, the operator lets it
        // in, and it tries from there beside the owner's device.
        const json tried = beside_a_full_table(
            port, folder.path() / "standing-full",
            {{"addresses", 17}, {"each", 32}, {"proved", owner}, {"seconds", 90}}, 2s,
            [&] {
              json paired;
              device_pairs_and_is_let_in(j, port, "127.0.0.61", folder.path(), paired);
              if (paired.is_null()) return json();
              return run_probe(port, {{"tries",
                                       {{"paired", owner},
                                        {"source", "127.0.0.60"},
                                        {"count", 10},
                                        {"every", 1.5},
                                        {"within", 3},
                                        {"health_every", 0.5}}},
                                      {"fresh",
                                       {{"paired", paired},
                                        {"source", "127.0.0.61"},
                                        {"count", 14},
                                        {"every", 1.5},
                                        {"within", 3},
                                        {"health_every", 0.5}}}});
            },
            "the devices among the owner's standing addresses");
        ASSERT_TRUE(tried.is_object());
        EXPECT_EQ(tried["tries"]["admitted"], 10) << tried.dump();
        EXPECT_GE(tried["fresh"]["admitted"].get<int>(), 12) << tried.dump();
      });

  j.step("wrong codes from 1,700 addresses leave the owner's code working, then a new one shows",
         [&] {
           const std::string shown = read_pairing_code(j);
           ASSERT_EQ(shown.size(), 8u);
           // 250 a second for 20 s (the code was withdrawn every 4 s at this pace); the owner
           // sends the code 10 s after reading it.
           const json got = run_probe(port, {{"guesses",
                                              {{"code", shown},
                                               {"rate", 250},
                                               {"sources", 1700},
                                               {"seconds", 20},
                                               {"owner_after", 10}}}});
           std::fprintf(stderr, "wrong codes: %s\n", got.dump().c_str());
           ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
           EXPECT_GE(got["guesses"]["sent"].get<int>(), 4500) << got.dump();
           EXPECT_EQ(got["guesses"]["owner"], 200) << got.dump();
           // The used code leaves the page at once, and the next one shows.
           std::string now_shown;
           EXPECT_TRUE(wait_for(
               [&] {
                 const auto read = j.matching("[A-Z0-9]{8}");
                 now_shown = orvane::testkit::chomp(read.out);
                 return read.ok() && now_shown.size() == 8 && now_shown != shown;
               },
               10s))
               << "the page still shows " << now_shown;
         });

  j.step("local users holding the agent port full of half-open requests leave an agent in", [&] {
    const fs::path announced = j.app().data() / "mcp" / "connection.json";
    auto parsed = orvane::json::parse(orvane::testkit::file_text(announced));
    ASSERT_TRUE(parsed.ok()) << orvane::testkit::file_text(announced);
    const std::string origin = orvane::journeys::member_text(*parsed, "url");
    const int agent_port = std::atoi(origin.c_str() + origin.rfind(':') + 1);
    ASSERT_GT(agent_port, 0) << origin;
    // 512 from three loopback addresses, reopened as the program closes them, and ten
    // initialize calls beside them, each to be answered within a second.
    const json got = run_probe(
        port,
        {{"agent",
          {{"port", agent_port}, {"addresses", 3}, {"count", 512}, {"tries", 10}, {"within", 1}}}});
    ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
    std::fprintf(stderr, "the agent port held full: %s\n", got.dump().c_str());
    EXPECT_GE(got["agent"]["answered"].get<int>(), 9) << got.dump();
    // One half-open request from each of 1,000 addresses, reopened as they are closed: the
    // agent's initialize, on a connection of its own each time, is answered 30 times of 30,
    // and so is each one it sends on each of four connections it keeps alive, 36 times each.
    const json spread = run_probe(port, {{"agent",
                                          {{"port", agent_port},
                                           {"addresses", 1000},
                                           {"count", 1000},
                                           {"spread", true},
                                           {"tries", 30},
                                           {"within", 1},
                                           {"keep", 4},
                                           {"keep_tries", 36}}}});
    ASSERT_TRUE(spread.is_object()) << "the hostile probe reported nothing";
    std::fprintf(stderr, "the agent port held by 1,000 addresses: %s\n", spread.dump().c_str());
    EXPECT_EQ(spread["agent"]["answered"], 30) << spread.dump();
    EXPECT_EQ(spread["agent"]["kept"]["answered"], 144) << spread.dump();
    EXPECT_EQ(spread["agent"]["kept"]["reopened"], 0) << spread.dump();
  });

  j.step("a stranger holding 64 sockets on the owner's own address leaves the device in", [&] {
    // The stranger's sockets never authenticate and are opened again as they are closed;
    // the device tries eleven times from the same address.
    const json got = run_probe(
        port,
        {{"churn",
          {{"addresses", 1}, {"each", 64}, {"source", "127.0.0.1"}, {"seconds", 4 + 1.5 * 11}}},
         {"tries",
          {{"paired", owner},
           {"source", "127.0.0.1"},
           {"count", 11},
           {"every", 1.5},
           {"within", 3},
           {"after", 2},
           {"health_every", 0.5}}}});
    std::fprintf(stderr, "a stranger on the device's address: %s\n", got.dump().c_str());
    ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
    EXPECT_EQ(got["tries"]["admitted"], 11) << got.dump();
  });
}

TEST(Journey,
     AStrangerIsClosedAtItsAdmissionDeadlineWhileOthersNeitherExhaustTheProgramNorFillItsLog) {
  Journey j(ORVANE_EXE, ORVANE_JOURNEY_TOOLS);
  orvane::testkit::TempDir folder{"orvane-journey-deadline"};
  j.start({}, {{"ORVANE_PORT", "0"}});
  const std::uint16_t port = session_server_listens(j);

  // A stranger that never pairs, from an address of its own, and beside it, once the file
  // holds the owner's device, that device's session.
  const fs::path owner_file = folder.path() / "owner.json";
  std::optional<Background> stranger;
  j.step("a stranger connects and never pairs", [&] {
    stranger.emplace(probe_command(port, {{"deadline",
                                           {{"source", "127.0.0.100"},
                                            {"seconds", 200},
                                            {"paired_file", owner_file.string()}}}}),
                     folder.path() / "stranger-out");
  });

  const json owner = owner_pairs_and_is_let_in(j, port, folder.path());

  j.step("the owner's device opens a session beside the stranger", [&] {
    // Let in without the operator now.
    const fs::path part = owner_file.string() + ".part";
    std::ofstream(part) << orvane::json::write(owner);
    fs::rename(part, owner_file);
    ASSERT_TRUE(wait_for([&] { return fs::exists(owner_file.string() + ".in"); }, 60s))
        << stranger->out();
  });

  j.step("a hundred sessions that never answer the display's offer leave nothing behind", [&] {
    orvane::journeys::share_a_display(j);
    if (::testing::Test::HasFatalFailure()) return;
    json plan = {{"offers", owner}};
    plan["offers"]["count"] = 3;
    // The first sessions start what the program keeps for good (the media framework's own
    // threads).
    const json first = run_probe(port, plan);
    ASSERT_EQ(first["offers"]["offered"], 3) << first.dump();
    std::this_thread::sleep_for(1s);
    const auto before = descriptors_and_threads(j.pid());
    const auto names_before = thread_names(j.pid());
    plan["offers"]["count"] = 100;
    const json got = run_probe(port, plan);
    EXPECT_EQ(got["offers"]["offered"], 100) << got.dump();
    // Their sessions wait parked for their clients to come back, holding no peer: the
    // threads are back, and of descriptors less than one a session, where a peer held some
    // twenty. Threads the sessions' work started go once idle for a while, and are waited
    // for: the blocking pool's ten seconds after their last job (the sessions' last writes
    // come seconds after their close), the idle pool threads that ran the media pipelines'
    // streaming tasks, and the script engine's collector and helper threads in the program's
    // own process, seen gone up to some twenty seconds after the last offer.
    const bool back = wait_for(
        [&] {
          const auto now = descriptors_and_threads(j.pid());
          return now.first < before.first + 100 && now.second <= before.second + 2;
        },
        60s, 100ms);
    const auto after = descriptors_and_threads(j.pid());
    std::fprintf(stderr,
                 "100 unanswered offers: descriptors %d -> %d, threads %d -> %d (grown: %s)\n",
                 before.first, after.first, before.second, after.second,
                 grown_threads(names_before, thread_names(j.pid())).c_str());
    EXPECT_TRUE(back);
  });

  j.step("six strangers' 900 KB pings, their pongs never read, leave the memory bounded", [&] {
    const long before = resident_kib(j.pid());
    ASSERT_GT(before, 0);
    Background flood(
        probe_command(port,
                      {{"pingflood", {{"connections", 6}, {"bytes", 900000}, {"seconds", 5}}}}),
        folder.path() / "pingflood-out");
    const long most = most_resident_during(j.pid(), before, flood, 20ms);
    const json got = probe_result(flood.out());
    ASSERT_TRUE(got.is_object()) << flood.out();
    std::fprintf(stderr, "900 KB ping flood: resident memory %ld MiB, at most %ld MiB; %s\n",
                 before / 1024, most / 1024, got.dump().c_str());
    EXPECT_EQ(got["pingflood"]["ended"], json(std::vector<std::string>(6, "closed"))) << got.dump();
    EXPECT_LT(most - before, 100 * 1024) << "grew from " << before << " KiB to " << most << " KiB";
  });

  j.step("512 strangers hold sockets and the owner's device gets in", [&] {
    // Sixteen addresses, and the stranger that waits for its deadline from one more.
    const json got = run_probe(
        port,
        {{"strangers",
          {{"addresses", 16}, {"each", 32}, {"total", 511}, {"hold", 6}, {"paired", owner}}}});
    ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
    EXPECT_EQ(got["strangers"]["opened"], 511) << got.dump();
    EXPECT_EQ(got["strangers"]["held"], 511) << got.dump();
    EXPECT_EQ(got["strangers"]["admitted"], true) << got.dump();
  });

  j.step(
      "the owner's device offers 1,000,000 files while transfers are off; the log stays "
      "and a pairing after them is written",
      [&] {
        const auto log_before = size_of_logs(j.app());
        // The device reads its refusals as it offers, a thousand offers ahead of them at
        // most: one that sends without reading is closed once its messages wait by the
        // thousands.
        json plan = {{"blob_offers", owner}};
        plan["blob_offers"]["count"] = 1000000;
        const auto started = std::chrono::steady_clock::now();
        const json got = run_probe(port, plan);
        const double minutes =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() /
            60.0;
        ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
        const auto log_grew = size_of_logs(j.app()) - log_before;
        std::fprintf(stderr, "refused file offers: %s; the log grew by %ju bytes in %.1f s\n",
                     got.dump().c_str(), log_grew, minutes * 60);
        EXPECT_EQ(got["blob_offers"]["sent"], 1000000) << got.dump();
        EXPECT_GE(got["blob_offers"]["told_off"].get<int>(), 1000000) << got.dump();
        // Each refusal once took a line of its own: 110 MB for as many. The lines they
        // cause share a budget of 64 KiB a minute.
        EXPECT_LE(log_grew, static_cast<std::uintmax_t>(std::ceil(minutes)) * (64u << 10));
        // Room is left for what matters: a device pairing now stands in the file.
        const std::size_t pairings = orvane::journeys::times_logged(j, "paired a new device");
        const json paired = run_probe(
            port, {{"pairing",
                    {{"code", read_pairing_code(j)}, {"wrong", 0}, {"source", "127.0.0.62"}}}});
        ASSERT_EQ(paired["pairing"]["owner"], 200) << paired.dump();
        EXPECT_TRUE(wait_for(
            [&] {
              return orvane::journeys::times_logged(j, "paired a new device") == pairings + 1;
            },
            10s))
            << "pairings in the log: " << orvane::journeys::times_logged(j, "paired a new device")
            << ", " << pairings << " before";
      });

  j.step("a minute of unknown message types leaves the log and the output nearly as they were",
         [&] {
           const auto log_before = size_of_logs(j.app());
           const auto printed_before = size_of(j.app().home() / "output.txt");
           const json got = run_probe(port, {{"unknown", {{"connections", 8}, {"seconds", 60}}}});
           ASSERT_TRUE(got.is_object()) << "the hostile probe reported nothing";
           const auto log_grew = size_of_logs(j.app()) - log_before;
           const auto printed_grew = size_of(j.app().home() / "output.txt") - printed_before;
           std::fprintf(stderr, "unknown types: %s; the log grew by %ju bytes, the output by %ju\n",
                        got.dump().c_str(), log_grew, printed_grew);
           // Thousands a second: the program logged each at 4.8 MB/s once.
           EXPECT_GT(got["unknown"]["sent"].get<long>(), 120000) << got.dump();
           EXPECT_LT(log_grew, 1u << 20);
           EXPECT_LT(printed_grew, 1u << 20);
         });

  j.step("the stranger is closed at its admission deadline and the owner's session stays", [&] {
    ASSERT_TRUE(stranger.has_value());
    ASSERT_TRUE(wait_for([&] { return stranger->done(); }, 210s)) << stranger->out();
    const json got = probe_result(stranger->out());
    ASSERT_TRUE(got.is_object()) << stranger->out();
    std::fprintf(stderr, "the stranger at its deadline: %s\n", got.dump().c_str());
    const json& deadline = got["deadline"];
    ASSERT_TRUE(deadline["closed_after_s"].is_number()) << got.dump();
    // Closed by the sweep that follows the deadline (once a second), not before.
    EXPECT_GE(deadline["closed_after_s"].get<double>(), 119.9) << got.dump();
    EXPECT_LE(deadline["closed_after_s"].get<double>(), 130.0) << got.dump();
    EXPECT_EQ(deadline["paired_open"], true) << got.dump();
  });
}

}  // namespace
