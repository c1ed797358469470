#pragma once

// What the loopback servers do differently on each system: waking a thread blocked on a socket,
// waiting for a socket, binding a port for ourselves alone, and accept() failures without a
// portable name. net/linux/ and net/windows/ each hold one implementation.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>

namespace fennex::net {

// Makes a thread blocked in accept() on `acceptor` return at once. Call it under the lock that
// guards closing the acceptor. Linux: shutdown() (closing would not wake the thread), and the
// acceptor's owner closes it. Windows: closes it (shutdown() does not wake the thread).
void wakeBlockedAccept(boost::asio::ip::tcp::acceptor& acceptor);

// Ends both directions of `socket` (the peer sees a FIN), makes a thread blocked in a read or
// write on it return and every later one fail. Call it under the lock that guards closing the
// socket. Linux: shutdown() does all of it. Windows: shutdown() wakes neither a blocked recv nor a
// blocked send, so the socket is closed as well.
void shutDownAndWake(boost::asio::ip::tcp::socket& socket);

// What waitForSocket saw; nothing set when the time ran out.
struct SocketReadiness {
  bool readable = false;  // bytes, or the peer's close, wait to be read
  bool writable = false;  // the socket takes more bytes (only when asked for)
  bool broken = false;  // an error or hang-up is pending, the socket is closed, or the wait failed
};

// Waits up to `limit` until `socket` can be read or, with `orWritable`, written. A signal does not
// end the wait early. Linux: poll(); Windows: WSAPoll().
SocketReadiness waitForSocket(boost::asio::ip::tcp::socket& socket, bool orWritable,
                              std::chrono::milliseconds limit);

// Makes the port that `acceptor` (open, not yet bound) binds its own. Windows:
// SO_EXCLUSIVEADDRUSE (SO_REUSEADDR there would let another socket bind the same port and take
// connections meant for us). Linux: SO_REUSEADDR, so that a port whose last connections linger in
// TIME_WAIT can be listened on again at once; it never lets a second listener share the port.
void bindExclusively(boost::asio::ip::tcp::acceptor& acceptor);

// accept() failures that concern one connection only and have no portable name (Linux:
// EHOSTDOWN, ENONET; Windows: none).
bool isSystemTransientAcceptError(const boost::system::error_code& error);

}  // namespace fennex::net
