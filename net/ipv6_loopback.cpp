#include "net/ipv6_loopback.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/error_code.hpp>

namespace fennex::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool ipv6LoopbackAvailable() {
  asio::io_context io;
  tcp::acceptor probe(io);
  // Opened as the loopback server opens its listeners: IPv6 only.
  boost::system::error_code error;
  probe.open(tcp::v6(), error);
  if (!error) probe.set_option(asio::ip::v6_only(true), error);
  if (!error) probe.bind(tcp::endpoint(asio::ip::address_v6::loopback(), 0), error);
  if (!error) probe.listen(asio::socket_base::max_listen_connections, error);
  // Named through Asio and the generic condition, so that Windows' WSAE* codes match too.
  return error != asio::error::address_family_not_supported &&
         error != boost::system::errc::address_not_available;
}

}  // namespace fennex::net
