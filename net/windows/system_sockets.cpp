#include "net/system_sockets.hpp"

#include <winsock2.h>

#include <cstddef>

namespace fennex::net {

namespace {

// SO_EXCLUSIVEADDRUSE as an Asio socket option.
struct ExclusiveAddressUse {
  int value = 1;
  template <class Protocol>
  int level(const Protocol&) const {
    return SOL_SOCKET;
  }
  template <class Protocol>
  int name(const Protocol&) const {
    return SO_EXCLUSIVEADDRUSE;
  }
  template <class Protocol>
  const int* data(const Protocol&) const {
    return &value;
  }
  template <class Protocol>
  std::size_t size(const Protocol&) const {
    return sizeof value;
  }
};

}  // namespace

void wakeBlockedAccept(boost::asio::ip::tcp::acceptor& acceptor) {
  // Asio's synchronous accept() took the handle on entry, so it fails at once.
  boost::system::error_code ignored;
  acceptor.close(ignored);
}

void shutDownAndWake(boost::asio::ip::tcp::socket& socket) {
  // The thread's next call then fails on the closed socket, and its owner's close is a no-op.
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

SocketReadiness waitForSocket(boost::asio::ip::tcp::socket& socket, bool orWritable,
                              std::chrono::milliseconds limit) {
  WSAPOLLFD ready{socket.native_handle(),
                  static_cast<SHORT>(POLLRDNORM | (orWritable ? POLLWRNORM : 0)), 0};
  if (::WSAPoll(&ready, 1, static_cast<INT>(limit.count())) < 0) return {.broken = true};
  return {.readable = (ready.revents & POLLRDNORM) != 0,
          .writable = (ready.revents & POLLWRNORM) != 0,
          .broken = (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0};
}

void bindExclusively(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(ExclusiveAddressUse{}, ignored);
}

bool isSystemTransientAcceptError(const boost::system::error_code&) {
  return false;
}

}  // namespace fennex::net
