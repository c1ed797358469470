#pragma once

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_set>

#include "net/http_client.hpp"

namespace fennex {

// Decides whether an address serves a video: by the answer's declared type, else by the leading
// bytes of its body. Asks for the first 512 bytes only, under the media time limit. An address
// whose answer declared a video type is remembered for the run and not asked again: a second
// click on a row then costs no round trip. Any thread may use it.
class MediaProbe {
 public:
  MediaProbe(net::HttpClient& client, std::chrono::milliseconds timeLimit);

  // `stop` ends the exchange early, which answers false.
  bool isVideoLink(const std::string& link, std::stop_token stop = {}) const;

 private:
  bool knownVideo(const std::string& link) const;
  void rememberVideo(const std::string& link) const;

  net::HttpClient& client_;
  const std::chrono::milliseconds timeLimit_;
  mutable std::mutex videosMutex_;  // guards videos_
  mutable std::unordered_set<std::string> videos_;
};

}  // namespace fennex
