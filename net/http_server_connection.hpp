#pragma once

// One accepted connection of the server: reads requests one after another, hands each to its
// route's handler and frames the answer, until the client closes, an answer must close the
// connection, or the server stops. Internal to the server.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <mutex>
#include <string>
#include <string_view>

#include "net/http_server.hpp"

namespace fennex::net::detail {

class ServerConnection {
 public:
  // router, options and stopping belong to the server and outlive the connection; peer is the
  // client's address as accept() gave it.
  ServerConnection(boost::asio::ip::tcp::socket socket, const boost::asio::ip::tcp::endpoint& peer,
                   const Router& router, const ServerOptions& options,
                   const std::atomic<bool>& stopping);
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // The connection thread's body: serves until the end, then closes the socket. Never throws.
  void run() noexcept;

  // From any thread. Both wake a read or write blocked on the socket (shutDownAndWake); they act
  // only while the connection thread has not closed the socket, so a reused descriptor is never
  // touched.
  void closeIfIdle();     // only while the connection waits for a next request
  void shutdownSocket();  // whatever it is doing

 private:
  void serveRequests();
  // One exchange. True when the connection may carry another request.
  bool serveOne(boost::beast::flat_buffer& buffer);
  bool beginExchange();
  bool becomeIdle();
  void answerReadError(const boost::system::error_code& error);
  void answerError(int status, std::string_view detail);
  void drainBeforeClose();
  void closeSocket();

  // Used by the connection thread; shut down or closed by others only under mutex_.
  boost::asio::ip::tcp::socket socket_;
  const Router& router_;
  const ServerOptions& options_;
  const std::atomic<bool>& stopping_;
  std::string peer_;

  std::mutex mutex_;  // guards open_ and idle_, and closing socket_
  bool open_ = true;
  bool idle_ = true;  // waiting for the first byte of a next request
};

}  // namespace fennex::net::detail
