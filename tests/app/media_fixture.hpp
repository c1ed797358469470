#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "app/media_service.hpp"
#include "net/http_client.hpp"
#include "support/loopback_client.hpp"

// What the media tests share: a client of their own never sent through a proxy of the environment
// (trusting the test authority on Linux, where the TLS test servers are), and the media service
// whose time limit a test may shorten.
namespace fennex::testing {

class MediaTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (media_) media_->stop();
    media_.reset();
  }

  // The proxy's secret in these tests.
  static constexpr const char* kToken = "00112233445566778899aabbccddeeff";

  // Built on first use; not started: enough for the probe and image inlining.
  MediaService& media(std::chrono::milliseconds timeLimit = std::chrono::seconds(30),
                      ThumbnailSettings thumbnails = {}) {
    if (!media_) media_ = std::make_unique<MediaService>(client_, timeLimit, kToken, thumbnails);
    return *media_;
  }

  net::HttpClient client_{test::loopbackClientSettings()};
  std::unique_ptr<MediaService> media_;
};

}  // namespace fennex::testing
