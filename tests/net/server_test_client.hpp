#pragma once

// Helpers for the loopback server's tests: a server running on its own thread, and a plain TCP
// client whose every read has a time limit, so that a faulty server fails a test instead of
// hanging it. The client parses answers with Beast's parser, independently of the server's code.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
// Beast 1.74's parser trips g++ 12's maybe-uninitialized analysis once inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/parser.hpp>
#pragma GCC diagnostic pop
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gtest/gtest.h"
#include "net/http_server.hpp"
#include "support/loopback_socket.hpp"

namespace fennex::net::testing {

using namespace std::chrono_literals;

// An HttpServer on 127.0.0.1 with a system-chosen port, serving on a thread of its own.
class RunningServer {
 public:
  explicit RunningServer(Router router, ServerOptions options = {})
      : server_("127.0.0.1:0", std::move(router), options) {
    auto listening = server_.listen();
    EXPECT_TRUE(listening) << listening.error();
    port_ = server_.port();
    thread_ = std::thread([this] { result_ = server_.serve(); });
  }
  ~RunningServer() {
    server_.shutdown(std::chrono::steady_clock::now() + 2s);
    if (thread_.joinable()) thread_.join();
  }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;

  HttpServer& server() { return server_; }
  std::uint16_t port() const { return port_; }
  // Waits for serve() to return and gives its result.
  std::expected<void, std::string> joinServe() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }

 private:
  HttpServer server_;
  std::uint16_t port_ = 0;
  std::expected<void, std::string> result_;
  std::thread thread_;
};

// The first value of a header, or an empty text.
inline std::string headerValue(const HttpHeaders& headers, std::string_view name) {
  const std::string* value = headers.find(name);
  return value != nullptr ? *value : std::string();
}

struct ParsedResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;
  bool keepAlive = false;

  std::string header(std::string_view name) const { return headerValue(headers, name); }
  bool hasHeader(std::string_view name) const { return headers.find(name) != nullptr; }
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(port) {}

  bool connected() const { return socket_.connected(); }

  bool send(std::string_view bytes) { return socket_.send(bytes); }

  // The next bytes: nullopt when nothing arrived in time, an empty text when the server closed.
  std::optional<std::string> readSome(std::chrono::milliseconds timeout) {
    if (!pending_.empty()) return std::exchange(pending_, {});
    auto received = socket_.receive(timeout);
    if (received.kind == Received::Kind::timeout) return std::nullopt;
    return std::move(received.bytes);
  }

  // Reads until the text has arrived; false when the server closed or time ran out first.
  bool readUntilContains(std::string_view text, std::string& seen,
                         std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (seen.find(text) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      auto more = readSome(left);
      if (!more || more->empty()) return false;
      seen += *more;
    }
    return true;
  }

  enum class Closing { no, orderly, reset };

  // Whether and how the server closes the connection within the limit: an orderly close (FIN,
  // recv gives 0) or a reset (recv fails). Bytes that arrive before the close are discarded.
  Closing waitForClose(std::chrono::milliseconds limit) {
    pending_.clear();
    auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return Closing::no;
      switch (socket_.receive(left).kind) {
        case Received::Kind::timeout:
          return Closing::no;
        case Received::Kind::closed:
          return Closing::orderly;
        case Received::Kind::reset:
          return Closing::reset;
        case Received::Kind::data:
          break;
      }
    }
  }

  bool closedByServer(std::chrono::milliseconds limit) {
    return waitForClose(limit) != Closing::no;
  }

  // One whole answer, or nullopt when it is malformed or incomplete within the limit.
  std::optional<ParsedResponse> readResponse(std::chrono::milliseconds limit = 5000ms,
                                             bool headRequest = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.eager(true);
    parser.skip(headRequest);
    parser.body_limit(boost::none);
    auto until = std::chrono::steady_clock::now() + limit;
    while (!parser.is_done()) {
      boost::system::error_code error;
      if (!pending_.empty()) {
        auto used = parser.put(boost::asio::buffer(pending_), error);
        pending_.erase(0, used);
        if (error && error != http::error::need_more) return std::nullopt;
        if (parser.is_done()) break;
        if (!error && used > 0) continue;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto received = socket_.receive(left);
      if (received.kind == Received::Kind::timeout) return std::nullopt;
      if (received.kind != Received::Kind::data) {
        parser.put_eof(error);  // ends a body delimited by the close, fails anything else
        if (error) return std::nullopt;
        break;
      }
      pending_ += received.bytes;
    }
    auto message = parser.release();
    ParsedResponse response;
    response.status = static_cast<int>(message.result_int());
    for (const auto& field : message) {
      response.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    response.body = std::move(message.body());
    response.keepAlive = message.keep_alive();
    return response;
  }

 private:
  using Received = test::LoopbackSocket::Received;

  test::LoopbackSocket socket_;
  std::string pending_;  // received but not yet consumed
};

// A GET of the target with the headers the tests need, as a client would send it.
inline std::string getRequest(std::string_view target, std::string_view extraHeaders = "") {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
         std::string(extraHeaders) + "\r\n";
}

}  // namespace fennex::net::testing
