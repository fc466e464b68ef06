#include "orvane/base/environment.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

extern char** environ;

namespace orvane::base {

namespace {

struct OwnVariables {
  std::mutex lock;
  // Each variable set for the program's own processes, with the user's value before it.
  std::vector<std::pair<std::string, std::optional<std::string>>> before;
};

OwnVariables& own_variables() {
  static auto* own = new OwnVariables;
  return *own;
}

}  // namespace

bool set_own_environment(const char* name, const std::string& value) {
  auto& own = own_variables();
  const std::lock_guard hold(own.lock);
  std::optional<std::string> had;
  if (const char* v = std::getenv(name); v != nullptr) had = v;
  if (::setenv(name, value.c_str(), 1) != 0) return false;
  bool known = false;
  for (const auto& [n, _] : own.before) known = known || n == name;
  if (!known) own.before.emplace_back(name, std::move(had));
  return true;
}

std::vector<std::string> user_environment() {
  auto& own = own_variables();
  const std::lock_guard hold(own.lock);
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view kv(*e);
    const auto eq = kv.find('=');
    bool ours = false;
    if (eq != std::string_view::npos) {
      for (const auto& [n, _] : own.before) ours = ours || kv.substr(0, eq) == n;
    }
    if (!ours) out.emplace_back(kv);
  }
  for (const auto& [n, had] : own.before) {
    if (had) out.push_back(n + "=" + *had);
  }
  return out;
}

}  // namespace orvane::base
