// tmux for a task of the runtime: the task awaits each run holding no thread. The first look
// for tmux (a login shell, see probe_tmux) goes to the blocking pool; the run itself is
// followed by the runtime's reactor until it ends or its time is up.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "runtime/program.hpp"

namespace orvane::runtime {
class BlockingPool;
class Runtime;
}  // namespace orvane::runtime

namespace orvane::terminals {

// Runs tmux with `args` and answers how it ended, or none when there is no tmux or it could
// not be started. Past `limit` tmux is killed and what it wrote so far is answered. Without
// a pool the look for tmux runs on the awaiting thread.
boost::asio::awaitable<std::optional<runtime::ProgramEnd>> await_tmux(
    std::vector<std::string> args, std::shared_ptr<runtime::BlockingPool> pool,
    std::chrono::milliseconds limit);

// Ends the tmux session `name` (as kill_tmux_session) without waiting for tmux: the run is
// awaited by a task of `runtime`. When there is no runtime, or it takes no more jobs, the
// session is ended here and now.
void end_tmux_session(const std::shared_ptr<runtime::Runtime>& runtime, std::string name);

}  // namespace orvane::terminals
