// Holds the input and says "held", then waits to be killed: the tests check that the X
// server gives the input back when a grabbing program dies.
#include <unistd.h>

#include <cstdio>

#include "platform/local_input/input_hold.hpp"

int main() {
  auto holder = orvane::platform::x11_input_holder();
  if (!holder.ok()) return 1;
  auto hold = holder.value()->hold([](const orvane::platform::HoldRecord&) { return 0; },
                                   [] { return true; });
  if (!hold.ok()) return 2;
  std::printf("held\n");
  std::fflush(stdout);
  for (;;) ::pause();
}
