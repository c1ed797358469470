#include "net/http_server_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
// Beast 1.74's parser trips g++ 12's maybe-uninitialized analysis (a boost::optional it fills
// before use) once inlined with sanitizers on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/beast/http/read.hpp>
#pragma GCC diagnostic pop
#include <boost/asio/error.hpp>
#include <chrono>
#include <optional>

#include "base/ascii.hpp"
#include "base/percent.hpp"
#include "net/http_server_log.hpp"
#include "net/http_server_response.hpp"
#include "net/system_sockets.hpp"

namespace fennex::net::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// How long a connection that is being closed for a bad request keeps reading what the client still
// sends, so that the error answer is not lost to a reset.
constexpr auto kDrainTime = std::chrono::milliseconds(500);
constexpr auto kDrainQuiet = std::chrono::milliseconds(100);  // the client has stopped sending
constexpr std::size_t kFirstReadSize = 4096;

// Splits a request target (origin form "/p?q", absolute form "http://h/p?q", or "*") into the
// decoded path and the raw query. False for anything else or a malformed escape in the path.
bool splitTarget(std::string_view target, ServerRequest& request) {
  if (target == "*") {
    request.path = "*";
    return true;
  }
  std::string_view rest = target;
  if (base::startsWithIgnoringCase(rest, "http://") ||
      base::startsWithIgnoringCase(rest, "https://")) {
    rest.remove_prefix(rest.find("//") + 2);
    auto pathStart = rest.find_first_of("/?");
    rest = pathStart == std::string_view::npos ? std::string_view{} : rest.substr(pathStart);
  } else if (!rest.starts_with('/')) {
    return false;
  }
  auto question = rest.find('?');
  std::string_view rawPath = rest.substr(0, question);
  if (question != std::string_view::npos) request.rawQuery = std::string(rest.substr(question + 1));
  // A '+' in a path is a plus, not a blank.
  auto path = base::percentDecode(rawPath, false);
  if (!path) return false;
  request.path = path->empty() ? "/" : std::move(*path);
  return true;
}

std::string describe(const tcp::endpoint& endpoint) {
  auto address = endpoint.address();
  std::string host = address.to_string();
  if (address.is_v6()) host = "[" + host + "]";
  return host + ":" + std::to_string(endpoint.port());
}

}  // namespace

ServerConnection::ServerConnection(tcp::socket socket, const tcp::endpoint& peer,
                                   const Router& router, const ServerOptions& options,
                                   const std::atomic<bool>& stopping)
    : socket_(std::move(socket)),
      router_(router),
      options_(options),
      stopping_(stopping),
      peer_(describe(peer)) {}

void ServerConnection::run() noexcept {
  try {
    serveRequests();
  } catch (const std::exception& error) {
    logServerLine("http: connection from " + peer_ + " failed: " + error.what());
  } catch (...) {
    logServerLine("http: connection from " + peer_ + " failed");
  }
  closeSocket();
}

void ServerConnection::serveRequests() {
  boost::system::error_code error;
  // Header blocks and small chunks must not wait for the client's delayed acknowledgement.
  socket_.set_option(tcp::no_delay(true), error);
  beast::flat_buffer buffer;
  for (;;) {
    if (buffer.size() == 0) {
      // Idle: a graceful stop may close the connection while it waits here.
      auto received = socket_.read_some(buffer.prepare(kFirstReadSize), error);
      if (error) return;
      buffer.commit(received);
    }
    if (!beginExchange()) return;
    if (!serveOne(buffer)) return;
    if (!becomeIdle()) return;
  }
}

bool ServerConnection::serveOne(beast::flat_buffer& buffer) {
  http::request_parser<http::string_body> parser;
  parser.header_limit(options_.maxHeaderBytes);
  parser.body_limit(options_.maxBodyBytes);
  boost::system::error_code error;
  http::read_header(socket_, buffer, parser, error);
  if (error) {
    answerReadError(error);
    return false;
  }
  const unsigned version = parser.get().version();  // 10 or 11: Beast refuses others
  if (!parser.is_done()) {
    if (version >= 11 &&
        base::equalsIgnoringCase(parser.get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      asio::write(socket_, asio::buffer(kContinue.data(), kContinue.size()), error);
      if (error) return false;
    }
    http::read(socket_, buffer, parser, error);
    if (error) {
      answerReadError(error);
      return false;
    }
  }
  auto message = parser.release();

  ServerRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  if (!splitTarget(request.target, request)) {
    answerError(400, "malformed request target");
    return false;
  }
  if (version >= 11) {
    auto hosts = message.count(http::field::host);
    if (hosts != 1) {
      answerError(400, hosts == 0 ? "missing required Host header" : "too many Host headers");
      return false;
    }
  }
  for (const auto& field : message) {
    request.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  request.body = std::move(message.body());
  request.peer = peer_;

  AnswerContext context;
  context.headRequest = message.method() == http::verb::head;
  context.http11 = version >= 11;
  context.clientWantsClose = !message.keep_alive();
  context.stopping = &stopping_;
  StreamingResponseWriter writer(socket_, context);
  try {
    if (const Handler* handler = router_.find(request.path)) {
      (*handler)(request, writer);
    } else {
      writeNotFound(writer);
    }
  } catch (const std::exception& thrown) {
    // The answer may be half sent: closing the connection is the only clean end.
    logServerLine("http: handler for " + request.path + " from " + peer_ +
                  " threw: " + thrown.what());
    return false;
  } catch (...) {
    logServerLine("http: handler for " + request.path + " from " + peer_ + " threw");
    return false;
  }
  return writer.finish();
}

bool ServerConnection::beginExchange() {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;  // no new exchange once a stop has begun
  idle_ = false;
  return true;
}

bool ServerConnection::becomeIdle() {
  std::lock_guard lock(mutex_);
  if (stopping_.load()) return false;
  idle_ = true;
  return true;
}

void ServerConnection::answerReadError(const boost::system::error_code& error) {
  if (error == http::error::header_limit) {
    answerError(431, "");
  } else if (error == http::error::body_limit) {
    answerError(413, "");
  } else if (error.category() == http::make_error_code(http::error::bad_method).category() &&
             error != http::error::end_of_stream && error != http::error::partial_message) {
    answerError(400, "");
  }
  // Otherwise the client went away mid-request: nobody to answer.
}

void ServerConnection::answerError(int status, std::string_view detail) {
  http::response<http::string_body> answer{http::int_to_status(static_cast<unsigned>(status)), 11};
  answer.body() = std::to_string(status) + " " + std::string(answer.reason());
  if (!detail.empty()) answer.body() += ": " + std::string(detail);
  answer.set(http::field::content_type, "text/plain; charset=utf-8");
  answer.keep_alive(false);
  answer.prepare_payload();
  boost::system::error_code error;
  http::write(socket_, answer, error);
  if (!error) drainBeforeClose();
}

void ServerConnection::drainBeforeClose() {
  // Closing with unread bytes would send a reset that can destroy the answer in flight; end our
  // side first and read what the client still sends, until it stops or for a short while.
  boost::system::error_code error;
  socket_.shutdown(tcp::socket::shutdown_send, error);
  if (error) return;
  // Reads below must never block past the deadline, even after a spurious wake-up.
  socket_.non_blocking(true, error);
  if (error) return;
  const auto until = std::chrono::steady_clock::now() + kDrainTime;
  std::array<char, 16384> sink{};
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const auto seen = waitForSocket(socket_, false, std::min(left, kDrainQuiet));
    if (!seen.readable) return;
    socket_.read_some(asio::buffer(sink), error);
    if (error == asio::error::would_block || error == asio::error::try_again ||
        error == asio::error::interrupted) {
      continue;
    }
    if (error) return;  // the client's close (eof) or a reset
  }
}

void ServerConnection::closeSocket() {
  std::lock_guard lock(mutex_);
  open_ = false;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void ServerConnection::closeIfIdle() {
  std::lock_guard lock(mutex_);
  if (open_ && idle_) shutDownAndWake(socket_);
}

void ServerConnection::shutdownSocket() {
  std::lock_guard lock(mutex_);
  if (open_) shutDownAndWake(socket_);
}

}  // namespace fennex::net::detail
