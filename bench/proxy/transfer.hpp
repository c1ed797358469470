#pragma once

// The load generator's HTTP side: plain libcurl transfers that count the body and throw it away,
// so that the same client measures every relay.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace fennex::bench {

struct TransferRequest {
  std::string url;
  std::string range;  // "first-last" as in a Range header's bytes unit; empty: the whole body
};

struct TransferResult {
  std::string error;  // curl's message, empty when the exchange completed
  long status = 0;
  std::uint64_t bytes = 0;        // body bytes received
  double seconds = 0;             // the whole exchange
  double firstByteSeconds = 0;    // from the start of the exchange to the first answer byte
  bool reusedConnection = false;  // no new connection was opened for it

  bool ok(long expectedStatus, std::uint64_t expectedBytes) const {
    return error.empty() && status == expectedStatus && bytes == expectedBytes;
  }
};

struct TransferLimits {
  std::chrono::seconds timeLimit{120};   // per exchange, body included
  long receiveBufferBytes = 256 * 1024;  // curl's buffer for each transfer
};

// One client connection that later requests reuse, as a media element keeps its connection.
// Not thread-safe; one thread at a time.
class Client {
 public:
  explicit Client(TransferLimits limits = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // freshConnection: open a new connection for this request and close it afterwards.
  TransferResult get(const TransferRequest& request, bool freshConnection = false);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  TransferLimits limits_;
};

struct ConcurrentResult {
  std::vector<TransferResult> transfers;  // in request order
  double seconds = 0;                     // from the first start to the last end
};

// Runs every request at once, each on its own connection, from one thread; returns when all have
// ended or the time limit has cut them off.
ConcurrentResult getConcurrently(const std::vector<TransferRequest>& requests,
                                 TransferLimits limits = {});

// The text encodeURIComponent makes of `text`, as the page builds the proxy's link parameter.
std::string encodeUriComponent(const std::string& text);

}  // namespace fennex::bench
