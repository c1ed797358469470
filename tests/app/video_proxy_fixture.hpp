#pragma once

// The video proxy tests' fixture: the media service started on a port of its own, and a page's
// client that fetches through it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "app/video_proxy.hpp"
#include "media_fixture.hpp"
#include "net/http_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/uri_component.hpp"

namespace fennex::video_proxy_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/144.0.0.0 Safari/537.36";

struct Fetched {
  int status = 0;
  net::HttpHeaders headers;
  std::expected<std::string, std::string> body;

  std::string header(std::string_view name) const {
    const std::string* value = headers.find(name);
    return value != nullptr ? *value : std::string("<absent>");
  }
};

class VideoProxyTest : public testing::MediaTest {
 protected:
  // Runs the start-up hook and waits until the proxy accepts connections.
  void startProxy(std::chrono::milliseconds timeLimit = 30s, ThumbnailSettings thumbnails = {}) {
    media(timeLimit, std::move(thumbnails)).start();
    port_ = media_->port();
    ASSERT_GT(port_, 0);
    const auto deadline = Clock::now() + 10s;
    while (!test::LoopbackSocket(static_cast<std::uint16_t>(port_)).connected()) {
      ASSERT_LT(Clock::now(), deadline) << "the proxy never listened";
      std::this_thread::sleep_for(10ms);
    }
  }

  // `address`: the host the request is sent to; the page's is localhost.
  std::string proxyUrl(std::string_view target, std::string_view address = "localhost") const {
    return "http://" + std::string(address) + ":" + std::to_string(port_) + std::string(target);
  }
  // The address as the page builds it: the link, then the run's token.
  static std::string linkTo(std::string_view address) {
    return "/videoProxy?link=" + test::encodeUriComponent(address) + "&token=" + kToken;
  }

  // A GET as the page's video element sends it, answered as the proxy frames it.
  Fetched fetch(std::string_view target, net::HttpHeaders headers = {},
                std::string_view address = "localhost") {
    net::HttpRequest request;
    request.url = proxyUrl(target, address);
    request.headers = std::move(headers);
    request.redirects = net::RedirectMode::manual;
    request.timeLimit = 60s;
    auto answer = page_.send(request);
    if (!answer) return {0, {}, std::unexpected(answer.error())};
    return {answer->status(), answer->headers(), answer->readAll()};
  }

  void expectPlainTextError(const Fetched& got, int status, const std::string& message) {
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.body.value_or("<failed>"), message + "\n");
    EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
  }

  std::int64_t port_ = 0;
  net::HttpClient page_{{.noProxy = "127.0.0.1,::1,localhost"}};
};

}  // namespace fennex::video_proxy_test
