// Boost.Asio and Boost.Beast compiled once for the whole program; every other source includes
// their headers in separate-compilation mode.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
