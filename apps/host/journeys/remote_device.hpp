// The device of tools/journey/remote_device.py, for journeys in which a device reaches this
// computer over the client protocol.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "journey_steps.hpp"
#include "orvane/json/value.hpp"
#include "orvane/testkit/journey.hpp"

namespace orvane::journeys {

// The device of tools/journey/remote_device.py: what the host sent it, one JSON record a
// line, and the commands it is given, one a line in a file it follows.
class Device {
 public:
  Device(const std::filesystem::path& folder, std::uint16_t port, const std::string& code)
      : commands_(folder / "device-commands"),
        run_("exec /usr/bin/python3 " +
                 testkit::shell_quoted(
                     (std::filesystem::path(ORVANE_JOURNEY_TOOLS) / "remote_device.py").string()) +
                 " http://127.0.0.1:" + std::to_string(port) + " " + testkit::shell_quoted(code) +
                 " " + testkit::shell_quoted(commands_.string()) + " 2>&1",
             folder / "device-out") {}

  void command(const std::string& line) { std::ofstream(commands_, std::ios::app) << line << "\n"; }
  std::string out() const { return run_.out(); }

  // Every record the host sent so far.
  std::vector<json::Value> received() const {
    std::vector<json::Value> all;
    std::istringstream lines(run_.out());
    for (std::string line; std::getline(lines, line);) {
      auto parsed = json::parse(line);
      if (parsed.ok() && parsed->is_object() && parsed->contains("type")) all.push_back(*parsed);
    }
    return all;
  }
  // Whether the host let the device in.
  bool admitted() const {
    return first("auth-result", [](const json::Value& m) {
             return member_text(m, "status") == "admitted";
           }).has_value();
  }
  // Whether the host refused what the device sent as acting on what it may not use.
  bool refused() const {
    return first("source-error", [](const json::Value& m) {
             return member_text(m, "reason") == "permission-denied";
           }).has_value();
  }
  // The first record the host sent of that type for which `holds` is true.
  std::optional<json::Value> first(
      const std::string& type, const std::function<bool(const json::Value&)>& holds = {}) const {
    for (auto& m : received()) {
      if (member_text(m, "type") == type && (!holds || holds(m))) return m;
    }
    return std::nullopt;
  }

 private:
  std::filesystem::path commands_;
  testkit::Background run_;
};

}  // namespace orvane::journeys
