/*
 * Wakes blocked socket calls, waits for readiness and prepares listening ports through Linux
 * system calls. The waking functions shut a socket down but leave its descriptor open, so the
 * owner still has to close it.
 */
#include "net/system_sockets.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace fennex::net {

void wakeBlockedAccept(boost::asio::ip::tcp::acceptor& acceptor) {
  ::shutdown(acceptor.native_handle(), SHUT_RDWR);
}

void shutDownAndWake(boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
}

SocketReadiness waitForSocket(boost::asio::ip::tcp::socket& socket, bool orWritable,
                              std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + limit;
  pollfd ready{socket.native_handle(), static_cast<short>(POLLIN | (orWritable ? POLLOUT : 0)), 0};
  int polled = 0;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // The remainder is recomputed on each turn, so signals cannot stretch the limit: interrupted
    // 200 ms into 500, the next poll gets 300. A negative timeout would make poll() wait forever,
    // hence the floor of zero.
    polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0)));
    if (polled >= 0 || errno != EINTR) break;
  }
  if (polled < 0) return {.broken = true};
  // poll() reports POLLERR, POLLHUP and POLLNVAL unasked. After a timeout revents is 0, so every
  // flag stays false.
  return {.readable = (ready.revents & POLLIN) != 0,
          .writable = (ready.revents & POLLOUT) != 0,
          .broken = (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0};
}

void bindExclusively(boost::asio::ip::tcp::acceptor& acceptor) {
  boost::system::error_code ignored;
  acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true), ignored);
}

bool isSystemTransientAcceptError(const boost::system::error_code& error) {
  return error.category() == boost::system::system_category() &&
         (error.value() == EHOSTDOWN || error.value() == ENONET);
}

}  // namespace fennex::net
