#include "platform/shell/real_time.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvane::platform {
namespace {

// Exit codes of the children below.
constexpr int kRealTime = 20;     // made itself real-time
constexpr int kNotRealTime = 21;  // was refused
constexpr int kNoExec = 22;       // could not start the program

bool make_real_time() {
  sched_param p{};
  p.sched_priority = 1;
  return ::sched_setscheduler(0, SCHED_RR, &p) == 0;
}

// Runs `body` in a child process of its own (the call changes the whole process's limit and
// the calling thread's capabilities) and answers its exit code, -1 when it did not exit.
template <class Body>
int in_child(Body body) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// After the call, neither the process nor a program it starts may make a thread real-time;
// the call tells whether the process could before it.
TEST(KeepOffRealTime, NeitherTheProcessNorAProgramItStartsMayMakeAThreadRealTimeAfterIt) {
  const int before = in_child([] { return make_real_time() ? kRealTime : kNotRealTime; });
  ASSERT_TRUE(before == kRealTime || before == kNotRealTime) << before;

  const int could = in_child([] { return keep_off_real_time() ? kRealTime : kNotRealTime; });
  EXPECT_EQ(could, before);

  EXPECT_EQ(in_child([] {
              (void)keep_off_real_time();
              return make_real_time() ? kRealTime : kNotRealTime;
            }),
            kNotRealTime);
  // A program started after it: chrt refuses (its exit code 1) where it could not set the
  // policy, and runs its program (exit code 0) where it could.
  EXPECT_EQ(in_child([] {
              (void)keep_off_real_time();
              ::execl("/usr/bin/chrt", "chrt", "--rr", "1", "/bin/true",
                      static_cast<char*>(nullptr));
              return kNoExec;
            }),
            1);
}

}  // namespace
}  // namespace orvane::platform
