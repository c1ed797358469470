#pragma once

// The server's ResponseWriter: frames and streams one answer onto a connection's socket.
// Internal to the server; handlers see only ResponseWriter.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "net/http_server.hpp"

namespace fennex::net::detail {

// What the request says about how its answer may be framed.
struct AnswerContext {
  bool headRequest = false;       // HEAD: headers only, body writes are swallowed
  bool http11 = true;             // HTTP/1.0 clients get no chunked bodies and no keep-alive
  bool clientWantsClose = false;  // the request asked to close the connection afterwards
  const std::atomic<bool>* stopping = nullptr;  // the server is shutting down: close afterwards
};

class StreamingResponseWriter final : public ResponseWriter {
 public:
  StreamingResponseWriter(boost::asio::ip::tcp::socket& socket, AnswerContext context);

  HttpHeaders& header() override { return headers_; }
  void writeHeader(int status) override;
  std::error_code write(std::string_view bytes) override;
  std::error_code flush() override;

  // Called once the handler has returned: sends what is still owed (the header block, the last
  // chunk). True when the connection may carry another request.
  bool finish();

 private:
  enum class Framing {
    none,        // no body allowed (1xx, 204, 304)
    discard,     // HEAD: writes succeed and are dropped
    length,      // Content-Length declared
    chunked,     // HTTP/1.1 without a length
    untilClose,  // HTTP/1.0 without a length: the body ends when the connection closes
  };

  void frame();
  std::error_code send(std::string_view body, bool lastChunk);

  boost::asio::ip::tcp::socket& socket_;
  const AnswerContext context_;
  HttpHeaders headers_;
  int status_ = 0;
  bool headerFixed_ = false;  // writeHeader has run
  std::string headerBlock_;   // the serialized header, while not yet sent
  Framing framing_ = Framing::chunked;
  std::uint64_t declaredLength_ = 0;
  std::uint64_t written_ = 0;
  bool closeAfter_ = false;
  std::error_code failure_;  // the first socket error; every later write returns it
};

// The HTTP date of now, e.g. "Sun, 06 Nov 1994 08:49:37 GMT" (independent of the locale).
std::string httpDateNow();

}  // namespace fennex::net::detail
