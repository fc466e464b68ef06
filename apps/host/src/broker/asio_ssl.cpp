// The compiled part of Boost.Asio's TLS streams, built once here: the broker link is the
// only user of TLS sockets in the program.
#include <boost/asio/ssl/impl/src.hpp>
