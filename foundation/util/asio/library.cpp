// The non-template half of Asio, compiled once (BOOST_ASIO_SEPARATE_COMPILATION).

#include <utility>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
