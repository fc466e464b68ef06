#include "hub/activity.hpp"

#include <nlohmann/json.hpp>

#include <vector>

namespace orvane::hub {
namespace {

bool present(const json::Value& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && !it->is_null();
}

std::size_t count(const json::Value& a, const char* key) {
  auto it = a.find(key);
  return it != a.end() && it->is_array() ? it->size() : 0;
}

std::string name_of(const json::Value& a, const char* key) {
  const json::Value& rec = a.at(key);
  auto it = rec.find("name");
  return it != rec.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void add_count(std::vector<std::string>& out, std::size_t n, const char* one, const char* many) {
  if (n == 0) return;
  out.push_back(std::to_string(n) + (n == 1 ? one : many));
}

}  // namespace

std::string activity_summary(const json::Value& a) {
  if (!a.is_object()) return "no activity";
  std::vector<std::string> phrases;
  if (present(a, "recording")) {
    const json::Value& rec = a.at("recording");
    auto paused = rec.is_object() ? rec.find("paused") : rec.end();
    const bool is_paused =
        rec.is_object() && paused != rec.end() && paused->is_boolean() && paused->get<bool>();
    phrases.push_back(is_paused ? "recording (paused)" : "recording");
  }
  if (present(a, "viewing")) phrases.push_back("screen shared");
  if (std::size_t ink = count(a, "ink"); ink > 0) {
    add_count(phrases, ink, " drawing on screen", " drawings on screen");
  } else if (auto d = a.find("drawing"); d != a.end() && d->is_boolean() && d->get<bool>()) {
    phrases.push_back("drawing");
  }
  std::size_t commands = 0, shells = 0;
  if (auto t = a.find("terminals"); t != a.end() && t->is_array()) {
    for (const auto& entry : *t) {
      const bool has_command =
          entry.is_object() && entry.contains("command") && !entry.at("command").is_null();
      (has_command ? commands : shells)++;
    }
  }
  add_count(phrases, commands, " command", " commands");
  add_count(phrases, count(a, "transfers"), " transfer", " transfers");
  if (present(a, "pointerAway")) phrases.push_back("pointer on " + name_of(a, "pointerAway"));
  if (present(a, "pointerHere")) {
    phrases.push_back("pointer here from " + name_of(a, "pointerHere"));
  }
  // Devices whose session waits for them to come back are counted apart, as away.
  std::size_t devices = 0, away = 0;
  if (auto d = a.find("devices"); d != a.end() && d->is_array()) {
    for (const auto& entry : *d) {
      const bool is_away =
          entry.is_object() && entry.contains("away") && !entry.at("away").is_null();
      (is_away ? away : devices)++;
    }
  }
  add_count(phrases, devices, " device", " devices");
  add_count(phrases, away, " device away", " devices away");
  add_count(phrases, count(a, "agentClients"), " browser session", " browser sessions");
  add_count(phrases, count(a, "agentSessions"), " app", " apps");
  add_count(phrases, shells, " shell", " shells");
  add_count(phrases, count(a, "watchers"), " watcher", " watchers");
  add_count(phrases, count(a, "virtualMonitors"), " virtual monitor", " virtual monitors");
  if (phrases.empty()) return "no activity";
  std::string out;
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    if (i > 0) out += ", ";
    out += phrases[i];
  }
  return out;
}

}  // namespace orvane::hub
