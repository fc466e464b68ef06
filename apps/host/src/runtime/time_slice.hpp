// The length of the turns the scheduler gives a thread on a busy core. The runtime's
// workers and the main loop's thread ask for short turns: a worker woken by a socket or a
// timer, or the main loop woken by an input event, then takes a core from a thread that
// computes as soon as it wakes, where a turn of the usual length would have it wait until
// that thread's turn ends. Their priority stays as it is. The threads and
// processes a worker starts (a shell, a helper thread) begin with the usual turns, and the
// blocking pool's threads, which compute, make sure of theirs whoever started them.
//
// On a kernel without turns of a chosen length both calls change nothing.
#pragma once

#include <chrono>
#include <optional>

namespace orvane::runtime {

inline constexpr std::chrono::microseconds kWorkerTimeSlice{100};

// The calling thread's turns become `kWorkerTimeSlice` long.
void use_short_time_slices();
// The calling thread's turns are the scheduler's usual ones again.
void use_usual_time_slices();
// The calling thread's turn as the scheduler keeps it, when it tells.
std::optional<std::chrono::nanoseconds> time_slice_of_this_thread();

}  // namespace orvane::runtime
