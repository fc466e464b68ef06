#include "runtime/accept.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::runtime {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

asio::awaitable<tcp::socket> accept_cloexec(tcp::acceptor& acceptor, asio::io_context& io,
                                            boost::system::error_code& ec) {
  if (!acceptor.non_blocking()) {
    acceptor.non_blocking(true, ec);
    if (ec) co_return tcp::socket(io);
  }
  for (;;) {
    const int fd =
        ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      tcp::socket socket(io);
      socket.assign(tcp::v4(), fd, ec);
      if (ec) ::close(fd);
      co_return socket;
    }
    const int err = errno;
    if (err == EINTR || err == ECONNABORTED) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) {
      ec = boost::system::error_code(err, boost::system::system_category());
      co_return tcp::socket(io);
    }
    co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return tcp::socket(io);
  }
}

}  // namespace orvane::runtime
