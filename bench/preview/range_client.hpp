#pragma once

// The web view's side of a preview: HTTP/1.1 requests to a relay on loopback over one kept-alive
// connection, each body read up to a limit and then abandoned (the connection closed), as a
// video element drops a running range when it seeks.

#include <cstdint>
#include <memory>
#include <string>

namespace fennex::bench {

struct RangeRequest {
  std::string url;
  std::string range;            // "first-" or "first-last"; empty: no Range header
  std::uint64_t readLimit = 0;  // abandon the body after this many bytes; 0: read it all
};

struct RangeResult {
  std::string error;  // empty when the exchange completed or was abandoned as asked
  long status = 0;
  std::uint64_t bytes = 0;     // body bytes received
  std::string head;            // the body's first bytes (up to 16)
  double firstByteMs = 0;      // from the start of the request to the answer's first byte
  double totalMs = 0;          // to the end of the body or the abandon
  bool newConnection = false;  // a loopback connection was opened for it
};

class RangeClient {
 public:
  RangeClient();
  ~RangeClient();
  RangeClient(const RangeClient&) = delete;
  RangeClient& operator=(const RangeClient&) = delete;

  RangeResult get(const RangeRequest& request);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
};

}  // namespace fennex::bench
