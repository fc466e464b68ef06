#include "commands/port_status.hpp"

#include <nlohmann/json.hpp>

namespace orvane::commands {

json::Value to_json(const PortStatus& s) {
  json::Value v = json::Value::object();
  switch (s.outcome) {
    case PortStatus::Outcome::ok:
      v["status"] = "ok";
      break;
    case PortStatus::Outcome::bumped:
      v["status"] = "bumped";
      v["sessionPort"] = s.session_port;
      v["defaultBase"] = s.default_base;
      break;
    case PortStatus::Outcome::unavailable:
      v["status"] = "unavailable";
      v["defaultBase"] = s.default_base;
      v["triedBlocks"] = s.tried_blocks;
      break;
  }
  return v;
}

}  // namespace orvane::commands
