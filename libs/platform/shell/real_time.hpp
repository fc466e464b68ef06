// Keeps the program's threads, and the processes it starts, off the real-time scheduling
// policies.
//
// The web engine promotes some of its threads (the receive queues of its connections to its
// page processes, among others) to round-robin real-time scheduling whenever the process may
// set it itself: run as root or with the capability to, or under a real-time priority limit
// above zero. Set that way, their time on a core is not bounded, and a real-time thread
// keeps every normal one off its core for as long as it runs: two of them busy at once on a
// machine of two cores kept the main loop and the runtime's workers off both cores for up
// to a second. Without that right the engine asks the desktop's real-time service instead,
// which bounds the time a promoted thread may take, or leaves the thread as it is.
#pragma once

namespace orvane::platform {

// Lowers the real-time priority limit to zero and takes the capability that overrides it
// out of this thread's sets and of those the processes it starts may get. Call first, before
// any other thread starts: capabilities are each thread's own, and a thread or a process
// takes them from the thread that starts it. True when the process could have promoted its
// threads before the call.
bool keep_off_real_time();

}  // namespace orvane::platform
