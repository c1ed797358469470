#include "support/available_port.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/error_code.hpp>
#include <vector>

#include "net/ipv6_loopback.hpp"

namespace fennex::test {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Tries with fresh ports while [::1] has the one just found taken.
constexpr int kPortAttempts = 8;

// Opens a listener as the loopback server does: IPv6 only for an IPv6 address.
boost::system::error_code listenOn(tcp::acceptor& listener, const tcp::endpoint& endpoint) {
  boost::system::error_code error;
  listener.open(endpoint.protocol(), error);
  if (!error && endpoint.address().is_v6()) listener.set_option(asio::ip::v6_only(true), error);
  if (!error) listener.bind(endpoint, error);
  if (!error) listener.listen(asio::socket_base::max_listen_connections, error);
  return error;
}

}  // namespace

std::int64_t getAvailablePort() {
  asio::io_context io;
  const bool alsoIpv6 = net::ipv6LoopbackAvailable();
  // Ports passed over stay held until the end, so that the system cannot hand them out again.
  std::vector<tcp::acceptor> passedOver;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    tcp::acceptor listener(io);  // closed when it goes out of scope, on every way out
    if (listenOn(listener, tcp::endpoint(asio::ip::address_v4::loopback(), 0))) return 0;
    boost::system::error_code error;
    const auto port = listener.local_endpoint(error).port();
    if (error) return 0;
    if (!alsoIpv6) return port;
    tcp::acceptor onIpv6(io);
    if (!listenOn(onIpv6, tcp::endpoint(asio::ip::address_v6::loopback(), port))) return port;
    passedOver.push_back(std::move(listener));
  }
  return 0;
}

}  // namespace fennex::test
