#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A small HTTP/1.1 server on 127.0.0.1 for tests, whose every answer is written by the test: any
// status, headers and body, bodies sent slowly or in pieces, delays, connections dropped half-way,
// declared lengths that the body never reaches, byte ranges, redirects. Plain or TLS (with the
// throw-away authority of support/test_tls.hpp; Linux only). Built on Boost.Asio's blocking
// sockets, independent of the program's own server.
//
//   fennex::test::ScriptedServer server([](fennex::test::ScriptedExchange& exchange) {
//     if (exchange.request().path == "/old") return (void)exchange.redirect(302, "/new");
//     exchange.reply(200, {{"Content-Type", "text/plain"}}, "hello");
//   });
//   client.send({.url = server.url("/old")});
//   EXPECT_EQ(server.requests().size(), 2u);
namespace fennex::test {

using ScriptedHeaders = std::vector<std::pair<std::string, std::string>>;

// One request as it arrived.
struct ScriptedRequest {
  std::string method{};
  std::string target{};  // as on the request line: the path and any query
  std::string path{};    // the target before "?"
  std::string query{};   // the target after "?", empty when none
  std::string version{};
  ScriptedHeaders headers{};   // names as received, in order, repeated fields kept
  std::string body{};          // decoded from Content-Length or chunked framing
  std::size_t connection = 0;  // 1-based number of the connection it came on, in accept order
  std::size_t sequence = 0;    // 1-based position among that connection's requests

  // The first value of a header, compared without regard to case; nullptr when absent.
  const std::string* header(std::string_view name) const;
};

class ScriptedServer;

// The handler's side of one exchange. Every sending call returns false once the peer is gone (or
// the server is stopping), so a handler can stop; nothing throws.
//
// After the handler returns, the connection stays open for the next request when the answer was
// framed (Content-Length, chunked, or a status without a body) and neither side asked to close;
// otherwise it is closed. A handler that sent nothing produces 200 with an empty body.
class ScriptedExchange {
 public:
  const ScriptedRequest& request() const { return request_; }

  // A whole answer: status line, `headers`, Content-Length (unless `headers` declare a length or
  // a transfer coding) and `body`.
  bool reply(int status, const ScriptedHeaders& headers = {}, std::string_view body = {});
  // A redirect with an empty body.
  bool redirect(int status, std::string_view location);
  // `blob` with byte ranges: a single "bytes=first-last", "bytes=first-" or "bytes=-suffix"
  // range gives 206 with Content-Range, no Range (or `honourRange` false) gives 200 with the
  // whole blob, an unsatisfiable range 416. Content-Type `contentType` when not empty.
  bool serveRange(std::string_view blob, std::string_view contentType, bool honourRange = true);

  // Building blocks. `sendHead` writes the status line and exactly the given headers.
  bool sendHead(int status, const ScriptedHeaders& headers);
  bool sendBody(std::string_view bytes);
  bool sendChunk(std::string_view bytes);  // one chunk of a "Transfer-Encoding: chunked" body
  bool endChunks();
  // Body bytes in pieces of `pieceSize`, pausing `gap` before each piece after the first.
  bool sendSlowly(std::string_view bytes, std::size_t pieceSize, std::chrono::milliseconds gap);
  bool sendRaw(std::string_view bytes);  // anything at all; the connection closes afterwards
  // Sleeps; returns false early when the server is stopping.
  bool wait(std::chrono::milliseconds delay);
  // Closes the connection once the handler returns, whatever was sent (a body cut short).
  void dropConnection() { drop_ = true; }

  // Bytes written to the socket so far for this exchange (head included).
  std::uint64_t bytesSent() const { return bytesSent_; }

 private:
  friend class ScriptedServer;
  struct Connection;
  ScriptedExchange(ScriptedServer& server, Connection& connection, ScriptedRequest request);
  bool write(std::string_view bytes);

  ScriptedServer& server_;
  Connection& connection_;
  ScriptedRequest request_;
  bool headSent_ = false;
  bool framed_ = false;      // the answer's end can be told without closing the connection
  bool closeAfter_ = false;  // the answer asked for the connection to close
  bool drop_ = false;
  bool broken_ = false;  // a write failed
  std::uint64_t bytesSent_ = 0;
};

// Runs until destroyed. The handler runs on the connection's own thread, so it is called
// concurrently for concurrent connections and must be thread-safe.
class ScriptedServer {
 public:
  using Handler = std::function<void(ScriptedExchange&)>;
  struct Options {
    bool tls =
        false;  // speak HTTPS with the certificate of TestTls (Linux only: throws on Windows)
  };

  explicit ScriptedServer(Handler handler);
  ScriptedServer(Handler handler, Options options);
  // Stops accepting, wakes every connection (blocked reads, writes and waits) and joins them.
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string origin() const;
  // The origin followed by `target`, which starts with "/".
  std::string url(std::string_view target) const;

  // Every request received so far, in arrival order.
  std::vector<ScriptedRequest> requests() const;
  std::size_t requestCount() const;
  // Waits until at least `count` requests have arrived; false on time-out.
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

  std::size_t connectionsAccepted() const;
  // Connections the server still holds open (closed by either side counts as closed once the
  // server has noticed).
  std::size_t openConnections() const;
  bool waitForOpenConnections(std::size_t count, std::chrono::milliseconds limit) const;

 private:
  friend class ScriptedExchange;
  using Connection = ScriptedExchange::Connection;
  struct Listener;

  void acceptLoop();
  void serve(std::shared_ptr<Connection> connection);
  bool stopping() const { return stopping_.load(); }
  bool sleepUnlessStopping(std::chrono::milliseconds delay);

  Handler handler_;
  Options options_;
  std::unique_ptr<Listener> listener_;  // closed by the destructor after the accept thread ended
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::vector<ScriptedRequest> requests_;
  std::size_t accepted_ = 0;
  std::list<std::shared_ptr<Connection>> open_;
  std::vector<std::thread> threads_;  // one per connection; joined by the destructor

  std::thread acceptThread_;  // last, so that it starts after everything above exists
};

}  // namespace fennex::test
