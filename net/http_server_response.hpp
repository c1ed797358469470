#pragma once

// The server's ResponseWriter: streams one answer onto a connection's socket through Beast's
// serializer. Internal to the server; handlers see only ResponseWriter.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/serializer.hpp>
#include <cstdint>
#include <optional>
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
  enum class BodyRule {
    refused,  // the status has no body (204, 304): writes fail
    dropped,  // HEAD: writes succeed and send nothing
    sent,     // chunked, length-delimited, or until the close for HTTP/1.0
  };

  void frame(int status);
  // Writes the header block if it is still owed, then (unless headerOnly) what the serializer makes
  // of the body's current buffer. Records the first failure.
  std::error_code send(bool headerOnly);

  boost::asio::ip::tcp::socket& socket_;
  const AnswerContext context_;
  HttpHeaders headers_;
  boost::beast::http::response<boost::beast::http::buffer_body> response_;
  boost::beast::http::response_serializer<boost::beast::http::buffer_body> serializer_{response_};
  bool headerFixed_ = false;  // writeHeader has run
  BodyRule bodyRule_ = BodyRule::sent;
  std::optional<std::uint64_t> lengthLeft_;  // what the declared Content-Length still owes
  bool closeAfter_ = false;
  std::error_code failure_;  // the first socket error; every later write returns it
};

// The HTTP date of now, e.g. "Sun, 06 Nov 1994 08:49:37 GMT" (independent of the locale). The
// text stays valid until the calling thread's next call.
std::string_view httpDateNow();

}  // namespace fennex::net::detail
