#include "orvane/base/environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvane::base {
namespace {

bool holds(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names(const std::vector<std::string>& env, const std::string& name) {
  return std::any_of(env.begin(), env.end(),
                     [&](const std::string& kv) { return kv.rfind(name + "=", 0) == 0; });
}

TEST(OwnEnvironment, TheProgramSeesItsValuesAndTheUsersCommandsTheUsersOwn) {
  ::setenv("ORVANE_OWN_HAD", "users", 1);
  ::unsetenv("ORVANE_OWN_NEW");
  ::setenv("ORVANE_OWN_UNTOUCHED", "kept", 1);
  ASSERT_TRUE(set_own_environment("ORVANE_OWN_HAD", "program"));
  ASSERT_TRUE(set_own_environment("ORVANE_OWN_NEW", "program"));
  // Set again: what the user had is still what came before the first setting.
  ASSERT_TRUE(set_own_environment("ORVANE_OWN_HAD", "program again"));

  EXPECT_STREQ(std::getenv("ORVANE_OWN_HAD"), "program again");
  EXPECT_STREQ(std::getenv("ORVANE_OWN_NEW"), "program");

  const auto env = user_environment();
  EXPECT_TRUE(holds(env, "ORVANE_OWN_HAD=users"));
  EXPECT_FALSE(holds(env, "ORVANE_OWN_HAD=program again"));
  EXPECT_FALSE(names(env, "ORVANE_OWN_NEW"));
  EXPECT_TRUE(holds(env, "ORVANE_OWN_UNTOUCHED=kept"));
  EXPECT_EQ(std::count_if(env.begin(), env.end(),
                          [](const std::string& kv) { return kv.rfind("ORVANE_OWN_HAD=", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace orvane::base
