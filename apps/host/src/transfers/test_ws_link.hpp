// Two transfer carriers joined by a real WebSocket on 127.0.0.1, for the tests: each end
// queues what it sends, writes what waits in runs as the program's own server does, counts
// the queued bytes (drained listeners fire when they fall to 256 KiB), and hands text
// messages and binary frames that arrive to its handlers. Each end runs its socket work on a
// thread of its own.
#pragma once

#include <pthread.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/websocket.hpp>

#include "runtime/held_segments.hpp"
#include "runtime/reused_strings.hpp"
#include "server/session/transfers.hpp"

namespace orvane::transfers::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class WsCarrier final : public session::TransferCarrier,
                        public std::enable_shared_from_this<WsCarrier> {
 public:
  WsCarrier(std::shared_ptr<asio::io_context> io, tcp::socket socket)
      : io_(std::move(io)), ws_(std::move(socket)) {
    ws_.read_message_max(64 * 1024 * 1024);
    // As the program's own server does: a message leaves as one frame, not as 4 KiB pieces
    // each with a system call of its own on both ends.
    ws_.auto_fragment(false);
  }
  beast::websocket::stream<tcp::socket>& ws() { return ws_; }
  std::function<void(const std::string&)> on_text;
  // Frames sent, for a test that looks at them on the way out; may change them.
  std::function<void(std::string&)> tamper;

  bool send_text(const std::string& text) override { return queue(false, text); }
  bool send_binary(const std::string& bytes) override { return send_binary_owned(bytes); }
  bool send_binary_owned(std::string bytes) override {
    if (tamper) tamper(bytes);
    return queue(true, std::move(bytes));
  }
  void set_frame_return(std::function<void(std::string&&)> taker) override {
    std::lock_guard lock(mu_);
    frame_return_ = std::move(taker);
  }
  std::uint64_t buffered_amount() const override { return queued_.load(); }
  void on_drained(std::function<void()> callback) override {
    std::lock_guard lock(mu_);
    drained_.push_back(std::move(callback));
  }
  void set_frame_listener(std::function<void(const std::string&)> listener) override {
    set_owned_frame_listener(
        [listener = std::move(listener)](std::string&& bytes) { listener(bytes); });
  }
  // Each frame arrives in a string of its own, which the listener is given.
  void set_owned_frame_listener(std::function<void(std::string&&)> listener) override {
    std::lock_guard lock(mu_);
    listener_ = std::move(listener);
  }
  std::optional<std::uint64_t> max_message_size() const override { return std::nullopt; }

  void set_frame_supply(std::function<std::string()> supply) override {
    std::lock_guard lock(mu_);
    supply_ = std::move(supply);
  }

  void start_reading() {
    // As the program's own server reads: each message straight into a string that is
    // handed over, one the listener gave back (or the last one, when it kept none), its
    // room not filled again.
    if (in_bytes_.capacity() < kReusedLeast) {
      std::function<std::string()> supply;
      {
        std::lock_guard lock(mu_);
        supply = supply_;
      }
      if (supply) in_bytes_ = supply();
    }
    in_.emplace(in_bytes_);
    ws_.async_read(*in_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        self->open_.store(false);
        return;
      }
      self->in_->end();
      std::string& bytes = self->in_bytes_;
      if (self->ws_.got_text()) {
        if (self->on_text) self->on_text(bytes);
      } else {
        std::function<void(std::string&&)> l;
        {
          std::lock_guard lock(self->mu_);
          l = self->listener_;
        }
        // A listener that keeps the frame moves it out; one that does not leaves it here.
        if (l) l(std::move(bytes));
      }
      self->start_reading();
    });
  }
  // Ends the socket: later sends are refused.
  void close() {
    open_.store(false);
    asio::post(ws_.get_executor(), [self = shared_from_this()] {
      self->held_.release();
      beast::error_code ec;
      self->ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      self->ws_.next_layer().close(ec);
    });
  }

 private:
  bool queue(bool binary, std::string bytes) {
    if (!open_.load()) return false;
    queued_.fetch_add(bytes.size());
    // Frames go into the queue on the caller's thread, so they leave in the order they were
    // sent whichever threads send them; the writing itself runs on the socket's thread, at
    // once when called there.
    bool start = false;
    {
      std::lock_guard lock(out_mu_);
      out_.emplace_back(binary, std::move(bytes));
      start = !writing_;
      writing_ = true;
    }
    if (start)
      asio::dispatch(ws_.get_executor(), [self = shared_from_this()] { self->write_next(); });
    return true;
  }
  // On the socket's thread, with a frame queued. As the program's own server writes them,
  // the frames waiting behind this one go out with it as one run, the socket holding
  // part-filled segments until the run ends (runtime/held_segments.hpp).
  void write_next() {
    std::pair<bool, std::string>* front = nullptr;
    bool waiting = false;
    {
      std::lock_guard lock(out_mu_);
      front = &out_.front();  // stays put while others are added behind it
      waiting = out_.size() > 1;
    }
    run_ += front->second.size();
    const bool run_goes_on = waiting && run_ < runtime::HeldSegments::kMostBytes;
    if (run_goes_on) held_.hold(ws_.next_layer().native_handle());
    ws_.binary(front->first);
    ws_.async_write(asio::buffer(front->second),
                    [self = shared_from_this(), run_goes_on](beast::error_code ec, std::size_t) {
                      if (!run_goes_on) {
                        self->held_.release();
                        self->run_ = 0;
                      }
                      std::uint64_t n = 0;
                      bool more = false;
                      std::pair<bool, std::string> written;
                      {
                        std::lock_guard lock(self->out_mu_);
                        written = std::move(self->out_.front());
                        n = written.second.size();
                        self->out_.pop_front();
                        more = !self->out_.empty();
                        self->writing_ = more;
                      }
                      if (written.first) {
                        std::function<void(std::string&&)> taker;
                        {
                          std::lock_guard lock(self->mu_);
                          taker = self->frame_return_;
                        }
                        if (taker) taker(std::move(written.second));
                      }
                      const std::uint64_t before = self->queued_.fetch_sub(n);
                      if (ec) self->open_.store(false);
                      if (before > 262144 && before - n <= 262144) {
                        std::vector<std::function<void()>> calls;
                        {
                          std::lock_guard lock(self->mu_);
                          calls = self->drained_;
                        }
                        for (auto& c : calls) c();
                      }
                      if (more) self->write_next();
                    });
  }

  std::shared_ptr<asio::io_context> io_;  // outlives the socket
  beast::websocket::stream<tcp::socket> ws_;
  // A string with less room is not worth reading into again.
  static constexpr std::size_t kReusedLeast = 16384;
  std::string in_bytes_;  // the message being read, through in_
  std::optional<runtime::ReusedStringBuffer> in_;
  std::mutex out_mu_;
  std::deque<std::pair<bool, std::string>> out_;  // the front one is being written
  bool writing_ = false;                          // a write runs or is about to
  runtime::HeldSegments held_;                    // on the socket's thread only
  std::size_t run_ = 0;                           // bytes written in the run so far
  std::atomic<std::uint64_t> queued_{0};
  std::atomic<bool> open_{true};
  std::mutex mu_;
  std::vector<std::function<void()>> drained_;
  std::function<void(std::string&&)> listener_;
  std::function<void(std::string&&)> frame_return_;
  std::function<std::string()> supply_;
};

// A connected pair over 127.0.0.1, each end with an event loop and a thread of its own, as
// two programs would have. Going, it closes both sockets and lets the threads run out of
// work.
class WsLink {
 public:
  WsLink()
      : server_io_(std::make_shared<asio::io_context>(1)),
        client_io_(std::make_shared<asio::io_context>(1)) {
    tcp::acceptor acceptor(*server_io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket server_socket(*server_io_);
    std::thread accept([&] { acceptor.accept(server_socket); });
    tcp::socket client_socket(*client_io_);
    client_socket.connect(acceptor.local_endpoint());
    accept.join();
    // As the program's own server does: small messages (credits) leave at once.
    server_socket.set_option(tcp::no_delay(true));
    client_socket.set_option(tcp::no_delay(true));
    server = std::make_shared<WsCarrier>(server_io_, std::move(server_socket));
    client = std::make_shared<WsCarrier>(client_io_, std::move(client_socket));
    std::thread handshake([&] { server->ws().accept(); });
    client->ws().handshake("127.0.0.1", "/ws");
    handshake.join();
  }
  void start() {
    server->start_reading();
    client->start_reading();
    // Named, for a profile of a transfer to tell the two ends apart.
    threads_[0] = std::thread([io = server_io_] {
      ::pthread_setname_np(::pthread_self(), "ws-server");
      io->run();
    });
    threads_[1] = std::thread([io = client_io_] {
      ::pthread_setname_np(::pthread_self(), "ws-client");
      io->run();
    });
  }
  ~WsLink() {
    server->close();
    client->close();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  std::shared_ptr<WsCarrier> server, client;

 private:
  std::shared_ptr<asio::io_context> server_io_, client_io_;
  std::array<std::thread, 2> threads_;
};

}  // namespace orvane::transfers::testing
