#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "net/http_client.hpp"
#include "support/recording_context.hpp"
#include "support/test_tls.hpp"

// What the media tests share: a private data folder with the key kept in a file (no keyring is
// asked), the shared client trusting the test authority and never sent through a proxy of the
// environment, and an App whose media time limit a test may shorten.
namespace fennex::testing {

class MediaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() /
            ("fennex-media-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    ::setenv("APPDATA", data_.c_str(), 1);
    ::setenv("FENNEX_KEY_STORE", "file", 1);
    net::HttpClient::shared().configure(
        {.noProxy = "127.0.0.1,localhost", .caFile = test::TestTls::instance().caFile()});
  }

  void TearDown() override {
    if (app_) app_->shutdown();
    app_.reset();
    std::filesystem::remove_all(data_);
  }

  // An App that has not run its start-up hook: enough for the probe and image inlining.
  App& app(std::chrono::milliseconds mediaTimeLimit = std::chrono::seconds(30)) {
    if (!app_) {
      app_ = std::make_unique<App>(
          AppSettings{.serviceUrl = "http://127.0.0.1:9", .mediaTimeLimit = mediaTimeLimit});
    }
    return *app_;
  }

  std::filesystem::path data_;
  RecordingContext ctx_;
  std::unique_ptr<App> app_;
};

}  // namespace fennex::testing
