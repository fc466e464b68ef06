#include "runtime/program.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::runtime {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// How often a program whose exit cannot be watched on a process descriptor is asked.
constexpr std::chrono::milliseconds kReapPoll{5};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// One program's ending. Every step runs on one strand, so the steps never overlap.
struct Ending : std::enable_shared_from_this<Ending> {
  Ending(const asio::any_io_executor& on, int child, std::function<void(ProgramEnd)> finished)
      : strand(asio::make_strand(on)),
        streams{asio::posix::stream_descriptor(strand), asio::posix::stream_descriptor(strand)},
        exited(strand),
        deadline(strand),
        poll(strand),
        pid(child),
        done(std::move(finished)) {}

  void start(int out_fd, int err_fd, Clock::time_point until) {
    const int fds[2] = {out_fd, err_fd};
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0) continue;
      boost::system::error_code ec;
      streams[i].assign(fds[i], ec);
      if (ec) {
        ::close(fds[i]);
        continue;
      }
      ++open;
    }
    deadline.expires_at(until);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->kill();
    });
    if (open == 0) {
      reap();
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].is_open()) read(i);
    }
  }

  void read(int i) {
    streams[i].async_read_some(
        asio::buffer(chunk[i]),
        [self = shared_from_this(), i](const boost::system::error_code& ec, std::size_t n) {
          (i == 0 ? self->end.out : self->end.err).append(self->chunk[i].data(), n);
          if (!ec) {
            self->read(i);
            return;
          }
          boost::system::error_code ignored;
          self->streams[i].close(ignored);
          if (--self->open == 0) self->reap();
        });
  }

  // Both outputs ended: the program is about to exit, if it has not yet.
  void reap() {
    if (collect()) return;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
      boost::system::error_code ec;
      exited.assign(static_cast<int>(fd), ec);
      if (!ec) {
        exited.async_wait(asio::posix::stream_descriptor::wait_read,
                          [self = shared_from_this()](const boost::system::error_code&) {
                            if (!self->collect()) self->poll_exit();
                          });
        return;
      }
      ::close(static_cast<int>(fd));
    }
    poll_exit();
  }

  void poll_exit() {
    poll.expires_after(kReapPoll);
    poll.async_wait([self = shared_from_this()](const boost::system::error_code&) {
      if (!self->collect()) self->poll_exit();
    });
  }

  // Reaps the program when it has exited, then answers.
  bool collect() {
    int status = 0;
    const pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == 0) return false;
    if (got == pid) end.code = exit_code_of(status);
    finish();
    return true;
  }

  // The deadline: the program's group is killed and its outputs are let go of, so that a
  // process that left the group while holding them does not keep the task waiting.
  void kill() {
    end.past_deadline = true;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    for (auto& s : streams) {
      boost::system::error_code ignored;
      s.cancel(ignored);
    }
  }

  void finish() {
    deadline.cancel();
    boost::system::error_code ignored;
    exited.close(ignored);
    auto answer = std::move(done);
    done = nullptr;
    if (answer) answer(std::move(end));
  }

  asio::strand<asio::any_io_executor> strand;
  std::array<asio::posix::stream_descriptor, 2> streams;
  asio::posix::stream_descriptor exited;
  asio::steady_timer deadline;
  asio::steady_timer poll;
  int pid;
  int open = 0;
  std::array<std::array<char, 8192>, 2> chunk{};
  ProgramEnd end;
  std::function<void(ProgramEnd)> done;
};

}  // namespace

boost::asio::awaitable<ProgramEnd> await_program(int pid, int out_fd, int err_fd,
                                                 Clock::time_point deadline) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(ProgramEnd)>(
      [pid, out_fd, err_fd, deadline](auto handler) {
        auto held = std::make_shared<decltype(handler)>(std::move(handler));
        auto ex = asio::get_associated_executor(*held);
        auto ending = std::make_shared<Ending>(ex, pid, [held](ProgramEnd end) {
          auto to = asio::get_associated_executor(*held);
          asio::post(to, [held, end = std::move(end)]() mutable { std::move (*held)(std::move(end)); });
        });
        asio::post(ending->strand, [ending, out_fd, err_fd, deadline] {
          ending->start(out_fd, err_fd, deadline);
        });
      },
      asio::use_awaitable);
}

}  // namespace orvane::runtime
