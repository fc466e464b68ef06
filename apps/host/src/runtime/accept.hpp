// Accepting connections on a listener of the runtime.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace orvane::runtime {

// Accepts the next connection with close-on-exec set atomically, so that no process
// started later (web content, shells) inherits a client's socket and keeps it open after
// the server has closed its side. The listener is made non-blocking and never blocks a
// runtime thread: with nothing to take, the task waits for readiness. IPv4 listeners
// only. On failure `ec` is set and the socket answered is closed.
boost::asio::awaitable<boost::asio::ip::tcp::socket> accept_cloexec(
    boost::asio::ip::tcp::acceptor& acceptor, boost::asio::io_context& io,
    boost::system::error_code& ec);

}  // namespace orvane::runtime
