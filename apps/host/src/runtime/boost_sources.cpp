// The compiled parts of Boost.Asio and Boost.Beast, built once here for the whole program:
// every unit that uses them is compiled with their separate-compilation switches (set on
// this library for all that link it), so it reads only their declarations instead of
// compiling the same functions again.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
