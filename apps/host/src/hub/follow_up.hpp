// Work handed on from where something ended, for the Hub's fetches: the end handler of a
// fetch runs on whatever thread the fetch ended (often a carrier's), and what follows (the
// record's next step, claiming a blob, the next fetch) goes elsewhere.
#pragma once

#include <functional>

#include "hub/hub.hpp"
#include "orvane/base/thread.hpp"
#include "runtime/runtime.hpp"

namespace orvane::hub {

// The threads of follow-ups handed on from outside the runtime; joined when the Hub ends.
struct FollowUpThreads {
  base::JobThreads threads;
};

// On the Hub's runtime when called on one of its workers, else on a thread of its own.
inline void spawn_follow_up(Hub& hub, std::function<void()> job) {
  runtime::spawn_follow_up(*hub.runtime(), hub.area<FollowUpThreads>().threads, std::move(job));
}

}  // namespace orvane::hub
