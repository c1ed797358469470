#include "net/available_port.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/system/error_code.hpp>
#include <optional>
#include <vector>

namespace fennex::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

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

bool ipv6LoopbackAvailable() {
  asio::io_context io;
  tcp::acceptor probe(io);
  const auto error = listenOn(probe, tcp::endpoint(asio::ip::address_v6::loopback(), 0));
  // Named through Asio and the generic condition, so that Windows' WSAE* codes match too.
  return error != asio::error::address_family_not_supported &&
         error != boost::system::errc::address_not_available;
}

std::int64_t getAvailablePort() {
  try {
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code error;
    // No address_configured flag: a machine whose only interface is loopback still resolves it.
    auto results = resolver.resolve("localhost", "0", tcp::resolver::numeric_service, error);
    if (error || results.empty()) return 0;

    std::optional<tcp::endpoint> chosen;
    for (const auto& entry : results) {
      const auto address = entry.endpoint().address();
      if (address.is_v4() && address.is_loopback()) {
        chosen = entry.endpoint();
        break;
      }
    }
    for (const auto& entry : results) {
      if (chosen) break;
      if (entry.endpoint().address().is_v4()) chosen = entry.endpoint();
    }
    if (!chosen) chosen = results.begin()->endpoint();

    // A web view tries [::1] first for "localhost": the port must be free there too.
    const bool alsoIpv6 = chosen->address().is_v4() && ipv6LoopbackAvailable();
    // Ports passed over stay held until the end, so that the system cannot hand them out again.
    std::vector<tcp::acceptor> passedOver;
    for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
      tcp::acceptor listener(io);  // closed when it goes out of scope, on every way out
      if (listenOn(listener, *chosen)) return 0;
      auto local = listener.local_endpoint(error);
      if (error) return 0;
      if (!alsoIpv6) return local.port();
      tcp::acceptor onIpv6(io);
      if (!listenOn(onIpv6, tcp::endpoint(asio::ip::address_v6::loopback(), local.port()))) {
        return local.port();
      }
      passedOver.push_back(std::move(listener));
    }
    return 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace fennex::net
