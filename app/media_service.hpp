#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "app/media_probe.hpp"
#include "app/thumbnails.hpp"
#include "app/video_proxy.hpp"
#include "net/http_client.hpp"

namespace fennex {

// The media side: the video probe, the loopback server that streams videos to the page and serves
// thumbnails, image inlining and media sizes. Probe, proxy and size exchanges each end within
// `timeLimit`, body included; thumbnails have limits of their own.
class MediaService {
 public:
  // `proxyToken`: the run's secret that the page adds to every video and thumbnail address.
  MediaService(net::HttpClient& client, std::chrono::milliseconds timeLimit, std::string proxyToken,
               ThumbnailSettings thumbnails = {});
  MediaService(const MediaService&) = delete;
  MediaService& operator=(const MediaService&) = delete;

  // Start-up: binds the proxy to a loopback port the system picks, on 127.0.0.1 and [::1], with
  // the routes "/videoProxy" and "/thumbnail", and starts serving on threads of its own. The port
  // stays 0 when the bind fails.
  void start();
  // Stops the proxy gracefully: streams still running after three seconds are left to end with
  // the process.
  void stop();
  // The proxy's port; 0 before start-up.
  std::int64_t port() const { return port_.load(); }

  const MediaProbe& probe() const { return probe_; }
  // The address's body as a "data:image/jpeg;base64," URL, whatever its status; empty when the
  // exchange fails.
  std::string inlineImage(const std::string& link) const;
  // The file's size in bytes from one ranged GET; -1 when the answer does not tell it.
  std::int64_t mediaSize(const std::string& link) const;

 private:
  net::HttpClient& client_;
  const std::chrono::milliseconds timeLimit_;
  const std::string proxyToken_;
  const MediaProbe probe_;
  // Declared before the server, whose handlers use it: the server stops first.
  Thumbnails thumbnails_;

  // Written once by start, read by any call: each published whole.
  std::atomic<std::int64_t> port_{0};
  std::atomic<std::shared_ptr<VideoProxyServer>> server_;
};

}  // namespace fennex
