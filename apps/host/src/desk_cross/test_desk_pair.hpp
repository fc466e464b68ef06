// Two programs of this build on two private displays, paired as one desk: B, on an Xvfb of
// its own (1280 x 1024), hung on the right of A, on the display named by DISPLAY, with the
// crossing on. For the tests and benchmarks that drive a crossing from outside.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#include "identity/identity.hpp"
#include "orvane/testkit/child_process.hpp"
#include "orvane/testkit/program.hpp"
#include "orvane/testkit/tree_paths.hpp"
#include "orvane/testkit/wait.hpp"

namespace orvane::desk_cross::testing {

// A program of this build in a private home, on the display given.
class Program {
 public:
  explicit Program(std::string display) : display_(std::move(display)) {}
  std::uint16_t start(const std::string& page_script = "", std::uint16_t port = 0) {
    std::filesystem::remove(app_.log_file());
    testkit::ProgramInstance::Env env{{"ORVANE_PORT", std::to_string(port)}, {"DISPLAY", display_}};
    if (!page_script.empty()) {
      const auto path = app_.home() / "page.js";
      std::ofstream(path) << page_script;
      env.emplace_back("ORVANE_TEST_PAGE_SCRIPT", path.string());
    }
    app_.start(ORVANE_TEST_HOST, {"--autostart"}, env);
    const std::string marker = "Orvane server listening on http://0.0.0.0:";
    if (!testkit::wait_for([&] { return app_.log().find(marker) != std::string::npos; })) return 0;
    const std::string log = app_.log();
    return static_cast<std::uint16_t>(std::atoi(log.c_str() + log.rfind(marker) + marker.size()));
  }
  int sql(const std::string& statement) {
    const std::string store = (app_.data() / "store.sqlite").string();
    return std::system(("sqlite3 " + store + " " + testkit::shell_quoted(statement)).c_str());
  }
  // A shell command's output on this program's display.
  std::string on_display(const std::string& command) const {
    return testkit::shell_output("DISPLAY=" + display_ + " " + command);
  }
  std::pair<int, int> pointer() const {
    std::istringstream in(on_display("xdotool getmouselocation"));
    std::string x, y;
    in >> x >> y;
    if (x.rfind("x:", 0) != 0 || y.rfind("y:", 0) != 0) return {-1, -1};
    return {std::atoi(x.c_str() + 2), std::atoi(y.c_str() + 2)};
  }
  bool cursor_parked() const {
    return on_display("xwininfo -name OrvaneCursorPark 2>/dev/null").find("IsViewable") !=
           std::string::npos;
  }
  testkit::ProgramInstance& app() { return app_; }

 private:
  std::string display_;
  testkit::ProgramInstance app_;
};

inline std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

class DeskPair {
 public:
  // Starts B's display and both programs and pairs them; an empty text once the desk is
  // up, else what went wrong.
  std::string open() {
    using nlohmann::json;
    xvfb_ = std::make_unique<testkit::LineChild>(std::vector<std::string>{
        "/bin/sh", "-c",
        "exec Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null"});
    b_number = xvfb_->read_line();
    if (b_number.empty()) return "B's display did not start";
    const char* own = std::getenv("DISPLAY");
    if (own == nullptr) return "no DISPLAY for A";
    a_display = own;
    a_ = std::make_unique<Program>(a_display);
    b_ = std::make_unique<Program>(":" + b_number);
    auto& a = *a_;
    auto& b = *b_;

    // B makes a pairing code; A pairs as a computer with its identity key.
    b_port = b.start(R"JS((async () => {
    const br = window.__ORVANE_BRIDGE__;
    const offer = await br.invoke("create_pairing_code", { interfaceId: null });
    br.invoke("plugin:log|log", { level: 3, message: "test-result code " + offer.code + " end" });
  })();)JS");
    if (b_port == 0) return "B did not start: " + b.app().log();
    const std::string marker = "test-result code ";
    if (!testkit::wait_for([&] { return b.app().log().find(marker) != std::string::npos; })) {
      return "B made no pairing code: " + b.app().log();
    }
    const std::string log = b.app().log();
    const std::size_t code_at = log.find(marker) + marker.size();
    const std::string code = log.substr(code_at, log.find(" end", code_at) - code_at);

    const auto self = identity::generate_identity();
    std::filesystem::create_directories(a.app().data());
    std::ofstream(a.app().data() / "identity.json")
        << json{{"host_id", self.host_id}, {"secret_key", self.key.seed_base64()}}.dump();
    const std::string answer = testkit::shell_output(
        "curl -s -X POST -H 'Content-Type: application/json' --data-binary " +
        testkit::shell_quoted(
            json{{"code", code}, {"name", "Desk A"}, {"publicKey", self.public_key_base64()}}
                .dump()) +
        " http://127.0.0.1:" + std::to_string(b_port) + "/api/pair");
    const auto paired = json::parse(answer, nullptr, false);
    if (!paired.is_object() || !paired.contains("clientId")) return "no pairing: " + answer;
    const std::string client_id = paired["clientId"];
    const std::string b_id = paired["hostId"];

    // B's operator lets A connect and roam.
    b.app().stop();
    if (b.sql("INSERT OR REPLACE INTO principal_permissions VALUES ('computer', '" + client_id +
              "', 'connect', 'allow'), ('computer', '" + client_id +
              "', 'roam', 'allow');"
              "INSERT OR REPLACE INTO settings (key, value) VALUES ('roam_enabled', 'true')") != 0) {
      return "B's permissions were not written";
    }
    b_port = b.start();
    if (b_port == 0) return "B did not start again: " + b.app().log();

    // A knows B as a paired peer, hung on its right, with crossing on.
    if (a.start() == 0) return "A did not start: " + a.app().log();
    a.app().stop();
    const json peers = json::array({json{{"hostId", b_id},
                                         {"hostName", "Desk B"},
                                         {"address", "127.0.0.1:" + std::to_string(b_port)},
                                         {"clientId", client_id},
                                         {"publicKey", paired["hostPublicKey"]}}});
    const json layout = {{"version", 2},
                         {"mounts", {{b_id, {{"to", "@home"}, {"side", "right"}, {"at", 0}}}}},
                         {"loans", json::array()}};
    if (a.sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('roam_peers', " +
              sql_text(peers.dump()) + "), ('roam_layout', " + sql_text(layout.dump()) +
              "), ('roam_crossing', 'true'), ('roam_enabled', 'true')") != 0) {
      return "A's desk was not written";
    }
    if (a.start() == 0) return "A did not start again: " + a.app().log();
    return "";
  }

  Program& a() { return *a_; }
  Program& b() { return *b_; }

  // Pushes A's pointer through its right edge until it crosses (the link comes up first).
  bool cross() {
    auto& a = *a_;
    auto& b = *b_;
    b.on_display("xdotool mousemove 600 600");
    auto crossed = [&] {
      const auto at = b.pointer();
      return at.second == 500 && at.first < 300 && a.cursor_parked();
    };
    a.on_display("xdotool mousemove 1915 500");
    if (!testkit::wait_for([&] { return a.pointer() == std::pair{1915, 500}; })) return false;
    return testkit::wait_for(
        [&] {
          a.on_display("xdotool mousemove_relative -- 40 0");
          return testkit::wait_for(crossed, std::chrono::seconds(3));
        },
        std::chrono::seconds(60));
  }
  // Waits until A's cursor is shown again and its pointer moves freely.
  bool home_and_free() {
    auto& a = *a_;
    if (!testkit::wait_for([&] { return !a.cursor_parked(); })) return false;
    a.on_display("xdotool mousemove 300 300");
    return testkit::wait_for([&] { return a.pointer() == std::pair{300, 300}; });
  }

  std::string a_display, b_number;
  std::uint16_t b_port = 0;

 private:
  std::unique_ptr<testkit::LineChild> xvfb_;
  std::unique_ptr<Program> a_, b_;
};

}  // namespace orvane::desk_cross::testing
