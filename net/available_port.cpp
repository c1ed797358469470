#include "net/available_port.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <optional>

namespace fennex::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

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

    tcp::acceptor listener(io);  // closed when it goes out of scope, on every way out
    listener.open(chosen->protocol(), error);
    if (error) return 0;
    listener.bind(*chosen, error);
    if (error) return 0;
    listener.listen(asio::socket_base::max_listen_connections, error);
    if (error) return 0;
    auto local = listener.local_endpoint(error);
    if (error) return 0;
    return local.port();
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace fennex::net
