#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// A raw TCP client on 127.0.0.1 (or [::1]) for tests that speak to a server byte by byte: connect,
// send, receive with a time limit (so that a faulty server fails a test instead of hanging it),
// half-close and close. The same on Linux and Windows (Boost.Asio underneath).
//
//   fennex::test::LoopbackSocket client(port);
//   ASSERT_TRUE(client.connected());
//   client.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
//   auto head = client.receive(2s);  // Received::Kind::data, with head.bytes
namespace fennex::test {

class LoopbackSocket {
 public:
  struct Received {
    enum class Kind {
      data,     // `bytes` holds what arrived (never empty)
      timeout,  // nothing arrived within the limit; the connection is still usable
      closed,   // the peer ended its side in order (FIN)
      reset,    // the connection failed (a reset, or closed by us)
    };
    Kind kind = Kind::timeout;
    std::string bytes;
  };

  enum class Address { ipv4, ipv6 };  // 127.0.0.1 or [::1]

  // Connects at once; connected() tells whether it worked.
  explicit LoopbackSocket(std::uint16_t port, Address address = Address::ipv4);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool connected() const { return connected_; }

  // Sends every byte; false once the connection has failed.
  bool send(std::string_view bytes);
  // Waits up to `limit` for at most `maxBytes` bytes.
  Received receive(std::chrono::milliseconds limit, std::size_t maxBytes = 64 * 1024);
  // Reads until `count` bytes have come, the peer closes, or `limit` passes; what came.
  std::string receiveUpTo(std::size_t count, std::chrono::milliseconds limit);
  // Ends our sending side (the peer reads end of stream); receiving still works.
  void shutdownSend();
  // Closes the connection; unread bytes make the system send a reset. Idempotent.
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool connected_ = false;
};

// A port on 127.0.0.1 that nothing listens on: bound by the system once, then released.
std::uint16_t unusedLoopbackPort();

// Ports on [::1] that the system chose, listened on as another program would, while it lives.
class Ipv6PortsHeld {
 public:
  explicit Ipv6PortsHeld(int count);
  ~Ipv6PortsHeld();
  Ipv6PortsHeld(const Ipv6PortsHeld&) = delete;
  Ipv6PortsHeld& operator=(const Ipv6PortsHeld&) = delete;

  bool contains(std::int64_t port) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennex::test
