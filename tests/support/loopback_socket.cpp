#include "support/loopback_socket.hpp"

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <optional>
#include <set>
#include <vector>

namespace fennex::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct LoopbackSocket::Impl {
  // Runs only for the time limit of a receive: Asio's blocking reads have none.
  asio::io_context io;
  tcp::socket socket{io};
};

LoopbackSocket::LoopbackSocket(std::uint16_t port, Address address)
    : impl_(std::make_unique<Impl>()) {
  boost::system::error_code error;
  const asio::ip::address ip = address == Address::ipv6
                                   ? asio::ip::address(asio::ip::address_v6::loopback())
                                   : asio::ip::address(asio::ip::address_v4::loopback());
  impl_->socket.connect(tcp::endpoint(ip, port), error);
  connected_ = !error;
#ifndef _WIN32
  // Tests send on one thread while they receive on another. The first receive would put the
  // socket into non-blocking mode, which Asio records in a field a send reads at the same time:
  // done here, before any thread uses the socket. Sends still block (Asio waits for room).
  if (connected_) impl_->socket.native_non_blocking(true, error);
#endif
}

LoopbackSocket::~LoopbackSocket() = default;

bool LoopbackSocket::send(std::string_view bytes) {
  boost::system::error_code error;
  asio::write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), error);
  return !error;
}

LoopbackSocket::Received LoopbackSocket::receive(std::chrono::milliseconds limit,
                                                 std::size_t maxBytes) {
  Received result;
  if (!impl_->socket.is_open()) {
    result.kind = Received::Kind::reset;
    return result;
  }
  std::string chunk(std::max<std::size_t>(maxBytes, 1), '\0');
  std::optional<boost::system::error_code> outcome;
  std::size_t count = 0;
  impl_->socket.async_read_some(asio::buffer(chunk),
                                [&](const boost::system::error_code& error, std::size_t size) {
                                  outcome = error;
                                  count = size;
                                });
  impl_->io.restart();
  impl_->io.run_for(limit);
  if (!outcome) {
    // Time is up: cancel, and let the read finish (with bytes, if they won the race).
    boost::system::error_code ignored;
    impl_->socket.cancel(ignored);
    impl_->io.restart();
    impl_->io.run();
  }
  if (!outcome || *outcome == asio::error::operation_aborted) {
    result.kind = count > 0 ? Received::Kind::data : Received::Kind::timeout;
  } else if (!*outcome) {
    result.kind = Received::Kind::data;
  } else if (*outcome == asio::error::eof) {
    result.kind = Received::Kind::closed;
  } else {
    result.kind = Received::Kind::reset;
  }
  if (result.kind == Received::Kind::data) result.bytes.assign(chunk, 0, count);
  return result;
}

std::string LoopbackSocket::receiveUpTo(std::size_t count, std::chrono::milliseconds limit) {
  std::string received;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (received.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto more = receive(left, count - received.size());
    if (more.kind != Received::Kind::data) break;
    received += more.bytes;
  }
  return received;
}

void LoopbackSocket::shutdownSend() {
  boost::system::error_code ignored;
  impl_->socket.shutdown(tcp::socket::shutdown_send, ignored);
}

void LoopbackSocket::close() {
  boost::system::error_code ignored;
  impl_->socket.close(ignored);
}

std::uint16_t unusedLoopbackPort() {
  asio::io_context io;
  tcp::acceptor bound(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0), false);
  return bound.local_endpoint().port();
}

struct Ipv6PortsHeld::Impl {
  asio::io_context io;
  std::vector<tcp::acceptor> listeners;
  std::set<std::int64_t> ports;
};

Ipv6PortsHeld::Ipv6PortsHeld(int count) : impl_(std::make_unique<Impl>()) {
  for (int i = 0; i < count; ++i) {
    auto& listener = impl_->listeners.emplace_back(
        impl_->io, tcp::endpoint(asio::ip::address_v6::loopback(), 0), false);
    impl_->ports.insert(listener.local_endpoint().port());
  }
}

Ipv6PortsHeld::~Ipv6PortsHeld() = default;

bool Ipv6PortsHeld::contains(std::int64_t port) const {
  return impl_->ports.contains(port);
}

}  // namespace fennex::test
