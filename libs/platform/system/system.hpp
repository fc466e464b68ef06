// Facts about this machine and this process.
#pragma once

#include <filesystem>
#include <string>

namespace orvane::platform {

// The operating system as records name it.
inline constexpr const char* kOsName = "linux";

// The machine's host name; empty when it cannot be read.
std::string host_name();
// The user's login name from USER, else USERNAME, else the password database.
std::string user_name();
int process_id();
// The running program's own file.
std::filesystem::path executable_path();

}  // namespace orvane::platform
