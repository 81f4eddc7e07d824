// The compiled parts of Boost.Asio (with its SSL layer) and Boost.Beast, built once in this file
// instead of inline in every file that includes them: lanxi_boost sets
// BOOST_ASIO_SEPARATE_COMPILATION and BOOST_BEAST_SEPARATE_COMPILATION for all its users, who
// then only declare these functions.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
