// A session bus of the program's own for when the desktop gives it none.
//
// Without DBUS_SESSION_BUS_ADDRESS the toolkit would autolaunch a bus (and the bus would
// start the accessibility bus and other services on demand) that lives on after the program.
// Instead the program starts a private bus as its own child, points the variable at it for
// itself and its children, and the bus ends with the program: when the guard goes, and by
// the parent-death signal when the program is killed. Services the bus started end when it
// does.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

namespace orvane::platform {

class PrivateSessionBus {
 public:
  PrivateSessionBus(pid_t pid, std::string address) : pid_(pid), address_(std::move(address)) {}
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_;
  std::string address_;
};

// Starts the private bus when DBUS_SESSION_BUS_ADDRESS is unset or empty, and sets the
// variable to its address; none when a bus is given or none could be started (the variable
// is then left as it was). Call before any other thread starts: it sets the environment.
std::unique_ptr<PrivateSessionBus> start_session_bus_if_missing();

// Hands the session bus everything this process has queued on its connection to it (the
// answers to calls among them) and waits for that up to `limit`. A process that ends
// without it may leave a call it has answered unanswered: the answer was still queued when
// the process went, and the caller sees an error. False when there is no bus or the time
// ran out.
bool flush_session_bus(std::chrono::milliseconds limit);

}  // namespace orvane::platform
