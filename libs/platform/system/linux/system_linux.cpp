#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/system/system.hpp"

namespace orvane::platform {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return buf;
}

std::string user_name() {
  for (const char* var : {"USER", "USERNAME"}) {
    const char* v = std::getenv(var);
    if (v && *v) return v;
  }
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return {};
}

int process_id() {
  return static_cast<int>(::getpid());
}

std::filesystem::path executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : p;
}

}  // namespace orvane::platform
