#pragma once

// A small HTTP/1.1 server for the loopback interface, on Boost.Beast's synchronous API.
//
// Connections are taken and served by reusable worker threads (one per open connection, a few more
// waiting in accept()); serve() only holds the listener open. Requests are routed
// by exact path to handlers that answer through a ResponseWriter: set headers,
// writeHeader(status), then write() the body piece by piece straight to the socket.
// There are no read, write or idle time limits. shutdown() stops gracefully under a deadline.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include "net/http_headers.hpp"

namespace fennex::net {

// A request as the server hands it to a handler.
struct ServerRequest {
  std::string method;    // as sent, e.g. "GET"
  std::string target;    // the request target as sent: path and query
  std::string path;      // the target's path, percent-decoded; no query
  std::string rawQuery;  // the text after the first '?', still encoded; empty when none
  HttpHeaders headers;   // as sent, in order
  std::string body;      // the whole request body (bounded by ServerOptions::maxBodyBytes)
  std::string peer;      // the client's address and port, e.g. "127.0.0.1:50312"
};

// Errors of ResponseWriter::write that are not the socket's own. Socket errors (a client that went
// away) come back as they are, so error.message() is always the text to show.
enum class WriteError {
  bodyNotAllowed = 1,     // the status (204, 304) has no body
  contentLengthExceeded,  // more bytes than the declared Content-Length
};

const std::error_category& writeErrorCategory() noexcept;
std::error_code make_error_code(WriteError error) noexcept;

}  // namespace fennex::net

template <>
struct std::is_error_code_enum<fennex::net::WriteError> : std::true_type {};

namespace fennex::net {

// How a handler answers:
// - header() may be changed until writeHeader(); later changes are ignored.
// - writeHeader(status) fixes status and headers; a second call is ignored, and a status outside
//   200-999 answers 500. The header block goes out with the first body bytes, on flush(), or when
//   the handler returns. Transfer-Encoding is the server's to set; "Connection: close" is honoured.
// - write() sends its bytes to the socket before it returns (writeHeader(200) first if needed).
//   With a Content-Length header set, the body is sent with that length and the connection is
//   closed if the handler returns short of it; without one, the body is chunked. A write to a
//   client that has gone away returns the socket's error, and so does every later one.
// - A handler that writes nothing answers 200 with an empty body. For HEAD, writes succeed and
//   nothing of the body is sent.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  virtual HttpHeaders& header() = 0;
  virtual void writeHeader(int status) = 0;
  virtual std::error_code write(std::string_view bytes) = 0;
  // Sends the header block now if it is still waiting for body bytes.
  virtual std::error_code flush() = 0;
};

using Handler = std::function<void(const ServerRequest&, ResponseWriter&)>;

// Exact-path routing: "/videoProxy" matches that path only ("/videoProxy/" does not), for any
// method; the query is not part of the path.
class Router {
 public:
  Router& handle(std::string path, Handler handler);
  // The handler for the path, or nullptr.
  const Handler* find(std::string_view path) const;

 private:
  std::map<std::string, Handler, std::less<>> routes_;
};

// A short plain-text answer: `line` and a line break as the body, UTF-8 plain text, nosniff,
// framed by its Content-Length. Headers the handler set before stay.
void writePlainText(ResponseWriter& writer, int status, std::string_view line);

// The answer for a path without a route: 404, "404 page not found" and a line break, plain text,
// nosniff.
void writeNotFound(ResponseWriter& writer);

struct ServerOptions {
  // A request whose header block is larger gets 431 and the connection is closed.
  std::uint32_t maxHeaderBytes = 1 << 20;
  // A request whose body is larger gets 413 and the connection is closed.
  std::uint64_t maxBodyBytes = 1 << 20;
};

// Threads: serve() runs on the caller's thread and keeps the listener open. Worker threads that
// the server owns wait in accept() and serve the connection each one takes; a worker goes back to
// accept() when its connection ends, or ends itself when enough others already wait there (ended
// workers are joined as new ones start, the rest by the destructor). The destructor stops the
// listener, shuts every connection's socket (so a blocked read or write returns and every later
// write fails), waits for serve() to return and joins every worker; it therefore waits for running
// handlers to return, and a handler must return once its writes fail. Every method may be called
// from any thread.
class HttpServer {
 public:
  // address: "127.0.0.1:<port>" (an IPv4 or bracketed IPv6 literal and a port; 0 lets the system
  // pick the port). An IPv6 listener takes IPv6 connections only.
  HttpServer(std::string address, Router router, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Opens the listening socket now (serve() does it otherwise), so that a caller learns port()
  // before serving. The error text on failure.
  std::expected<void, std::string> listen();
  // The bound port, 0 while no listening socket is open.
  std::uint16_t port() const;
  // Connections being served now: accepted and not yet ended.
  std::size_t connectionsServed() const;

  // Listens if needed, then accepts connections until shutdown() or a listener failure. Blocks.
  // Success when shutdown() (or the destructor) ended it; otherwise what went wrong, e.g. the bind
  // failure.
  std::expected<void, std::string> serve();

  // Graceful stop: stops accepting at once, closes idle connections (those waiting for a next
  // request), lets exchanges in progress finish (their answers carry "Connection: close") and
  // waits for them until the deadline. True when everything had finished by then; otherwise the
  // remaining exchanges go on and the destructor joins them. serve() then returns success.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fennex::net
