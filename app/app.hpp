#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "shell/shell.hpp"

namespace fennex {

namespace net {
class HttpServer;
}

// Settings fixed when the program starts (tests shorten the time limits).
struct AppSettings {
  std::string serviceUrl;  // base address of the parsing service, no trailing "/"
  std::chrono::milliseconds mediaTimeLimit{30'000};  // probe and proxy exchanges, body included
};

// The one application object. Every operation whose name starts with a capital letter is
// callable from the page (see operations.cpp); each runs on a worker thread of its own.
class App {
 public:
  explicit App(AppSettings settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up hook: runs on its own thread while the page loads; page calls wait for it.
  void startup(shell::Context& ctx);
  // Shut-down hook: on the main thread after the window has closed.
  void shutdown();

  // Parse-service client.
  Response SendHttpRequest(const std::string& link);
  bool IsReady();

  // Per-user data store.
  std::expected<void, std::string> SetApikey(const std::string& key);
  std::string GetApikey();
  std::expected<void, std::string> SaveHistory(const std::string& link);
  std::optional<std::vector<HistoryItem>> LoadHistory();
  std::expected<void, std::string> ClearHistory();

  // Media probe, loopback proxy and image inlining.
  bool IsVideoLink(const std::string& link);
  std::string ImageProxy(const std::string& link);
  std::int64_t GetAvailablePort();

  // Downloads.
  std::expected<void, std::string> DownloadFile(const std::string& link, std::int64_t number);
  void BatchDownloadFiles(const std::vector<std::string>& links);

 private:
  void emit(std::string_view event, nlohmann::ordered_json value);
  std::string serverAddr() const;

  const AppSettings settings_;

  // Written once by startup, read by any call: each published whole.
  std::atomic<shell::Context*> ctx_{nullptr};
  std::atomic<std::int64_t> port_{0};
  mutable std::mutex serverAddrMutex_;  // guards serverAddr_
  std::string serverAddr_;
  std::atomic<std::shared_ptr<net::HttpServer>> server_;

  // Guards apikey_ and the credentials file. Never held together with historyMutex_.
  std::mutex apikeyMutex_;
  std::string apikey_;
  // Guards history.json from read to write.
  std::mutex historyMutex_;
};

}  // namespace fennex
