// The environment the program sets for processes of its own making (its pages' web
// processes, which inherit it) apart from the one the commands it starts for the user get:
// a shell in a terminal or a file manager keeps the allocator and painting settings the
// user had, not the program's.
#pragma once

#include <string>
#include <vector>

namespace orvane::base {

// Sets `name` to `value` in the environment and remembers what it held before, for
// `user_environment`. Call before other threads start: it changes the environment. False
// when setenv refused.
bool set_own_environment(const char* name, const std::string& value);

// The environment as "NAME=value" entries: the current one, with each variable that
// set_own_environment changed put back as it was before (left out when it was unset).
std::vector<std::string> user_environment();

}  // namespace orvane::base
