#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "net/http_headers.hpp"

namespace fennex::net {

enum class RedirectMode {
  follow,  // curl follows up to ten redirects; the answer is the last hop's
  manual,  // a 3xx answer comes back as it is, with the address it points to
};

struct HttpRequest {
  std::string method = "GET";
  std::string url{};
  HttpHeaders headers{};  // sent on every hop, in addition to curl's Host and Accept
  std::string body{};     // sent as is for POST and other methods that carry one
  std::optional<std::chrono::milliseconds> timeLimit{};  // whole exchange, body included
  RedirectMode redirects = RedirectMode::follow;
  // Asking it to stop ends the exchange at once, waiting for headers or body alike; the exchange
  // then fails with kExchangeStopped.
  std::stop_token stop{};
};

// The error text of an exchange whose stop token was triggered.
inline constexpr std::string_view kExchangeStopped = "the exchange was stopped";

// The error text of pipe() when its sink refused a piece of the body.
inline constexpr std::string_view kBodySinkStopped = "the body's reader stopped";

// Why an exchange failed, for callers that decide whether another try could help.
enum class HttpFailure {
  connection,  // no connection was made, or it was cut, reset, or fell silent (a time limit)
  stopped,     // the request's stop token asked for it
  other,       // the address, the protocol, TLS verification, redirects, the request itself
};

struct HttpError {
  HttpFailure kind = HttpFailure::other;
  std::string text;  // curl's own message, or kExchangeStopped
};

class ConnectionPool;
struct CurlChannel;
struct Exchange;

// The final answer of an exchange, whose body is pulled by the caller. Status and headers are
// complete on arrival; the body arrives as `read` asks for it, so a reader that stops reading
// stops the transfer (the server is held back by TCP flow control, memory stays bounded).
// Destroying the answer before the end of the body abandons the transfer and closes its
// connection; after the end the connection goes back to the pool for reuse. An answer belongs
// to one thread at a time.
class HttpResponse {
 public:
  HttpResponse(HttpResponse&&) noexcept;
  ~HttpResponse();

  int status() const { return status_; }
  // Fields of the final answer only, names as received, every value of repeated fields.
  const HttpHeaders& headers() const { return headers_; }
  // With RedirectMode::manual, the absolute address a 3xx answer points to (empty otherwise).
  const std::string& redirectUrl() const { return redirectUrl_; }

  // Copies up to `into.size()` bytes that have arrived, waiting only while none have. Returns 0
  // at the end of the body, or the transfer's error text (a time limit, a connection cut short).
  std::expected<std::size_t, std::string> read(std::span<char> into);
  // The kind of the failure that `read` reported; meaningless before one.
  HttpFailure failure() const;
  // Hands the rest of the body to `sink` as it arrives, gathered into pieces of up to 64 KiB (one
  // copy; curl delivers 16 KiB at a time). While the sink runs nothing more is received, so a sink
  // that blocks holds the server back by TCP flow control and memory stays bounded. Success at the
  // end of the body; otherwise the transfer's error text, or kBodySinkStopped once the sink
  // returned false (the transfer is then abandoned). The sink must not throw.
  std::expected<void, std::string> pipe(const std::function<bool(std::string_view)>& sink);
  // Reads the rest of the body; for bodies known to be small.
  std::expected<std::string, std::string> readAll();

 private:
  friend class HttpClient;
  HttpResponse(std::shared_ptr<ConnectionPool> pool, std::unique_ptr<CurlChannel> channel,
               std::unique_ptr<Exchange> exchange);
  void release() noexcept;

  std::shared_ptr<ConnectionPool> pool_;
  std::unique_ptr<CurlChannel> channel_;
  std::unique_ptr<Exchange> exchange_;
  int status_ = 0;
  HttpHeaders headers_;
  std::string redirectUrl_;
};

struct HttpClientSettings {
  // Hosts that bypass proxies named by the environment (CURLOPT_NOPROXY); empty: the
  // environment decides alone. Tests set "127.0.0.1,localhost".
  std::string noProxy{};
  // Certificate authorities to trust (CURLOPT_CAINFO); empty: the system's store.
  std::string caFile{};
  // An exchange fails when the answer stops arriving for this long (curl's low-speed limit of 1
  // byte per second over this time; curl averages over the last few seconds, so a stall after a
  // burst is noticed up to five seconds later), so that a host that goes silent with the
  // connection open cannot hold a caller for ever. A reader that pauses the transfer is not
  // counted as a stall.
  std::chrono::seconds stallLimit{60};
};

// An HTTP/1.1 client on libcurl. Exchanges run on the caller's thread; any number of threads may
// send at once. Each exchange borrows an idle curl channel (a multi handle driving one easy
// handle) from the client's pool and returns it when its answer is released, so that the live
// connections it holds are reused by the next exchange: one that last spoke to the same origin
// when there is one, since only it can skip a new TCP and TLS handshake. DNS answers and TLS
// sessions are shared by all channels. Only http and https are spoken, on the first request and
// on every redirect.
class HttpClient {
 public:
  explicit HttpClient(HttpClientSettings settings = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Returns once the final answer's status line and headers have arrived, or the error text
  // (curl's own message for the failure).
  std::expected<HttpResponse, std::string> send(const HttpRequest& request);
  // As send, telling what kind of failure it was.
  std::expected<HttpResponse, HttpError> fetch(const HttpRequest& request);

 private:
  std::shared_ptr<ConnectionPool> pool_;
};

}  // namespace fennex::net
