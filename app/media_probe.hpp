#pragma once

#include <chrono>
#include <stop_token>
#include <string>

#include "net/http_client.hpp"

namespace fennex {

// Decides whether an address serves a video: by the answer's declared type, else by the leading
// bytes of its body. Asks for the first 512 bytes only, under the media time limit.
class MediaProbe {
 public:
  MediaProbe(net::HttpClient& client, std::chrono::milliseconds timeLimit);

  // `stop` ends the exchange early, which answers false.
  bool isVideoLink(const std::string& link, std::stop_token stop = {}) const;

 private:
  net::HttpClient& client_;
  const std::chrono::milliseconds timeLimit_;
};

}  // namespace fennex
