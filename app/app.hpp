#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "app/downloads.hpp"
#include "app/history_works.hpp"
#include "app/library_record.hpp"
#include "app/media_service.hpp"
#include "app/parse_client.hpp"
#include "app/records.hpp"
#include "app/work_catalog.hpp"
#include "base/shell_context.hpp"
#include "net/http_client.hpp"

namespace fennex {

// Settings fixed when the program starts (tests shorten the time limits).
struct AppSettings {
  std::string serviceUrl;            // base address of the parsing service, no trailing "/"
  std::filesystem::path dataFolder;  // holds "credentials", "history.json" and "library.db"
  std::chrono::milliseconds mediaTimeLimit{30'000};  // probe and proxy exchanges, body included
  net::HttpClientSettings http{};                    // the one client every service shares
  std::string proxyToken{};        // the run's secret for the loopback proxy (see proxy_token.hpp)
  DownloadSettings downloads{};    // how often and after which pauses a failed transfer is retried
  ThumbnailSettings thumbnails{};  // the loopback server's thumbnails: limits and memory
};

// The one application object. Every operation whose name starts with a capital letter is
// callable from the page (see operations.cpp); each runs on a worker thread of its own and
// forwards to the service that owns its state.
class App {
 public:
  explicit App(AppSettings settings);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Start-up hook: runs on its own thread while the page loads; page calls wait for it.
  void startup(Context& ctx);
  // Shut-down hook: on the main thread after the window has closed.
  void shutdown();
  // Whether start-up found the record of saved files damaged and started a new one; true once, for
  // the page to be told ("下载记录已损坏, 已另存并重新开始") once it listens.
  bool takeRecordDamageNotice();
  // The page has subscribed to `event` for the first time: once it listens for "AppError", it is
  // told of a damaged record. Any thread.
  void pageSubscribed(std::string_view event);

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
  // The media file's size in bytes; -1 when its host does not tell.
  std::int64_t GetMediaSize(const std::string& link);

  // Downloads.
  std::expected<void, std::string> DownloadFile(const std::string& link, std::int64_t number);
  void BatchDownloadFiles(const std::vector<std::string>& links);
  void CancelBatchDownload();
  void CancelDownload(std::int64_t row);
  void RetryFailedDownloads(const std::vector<std::int64_t>& rows);
  void RevealDownload(const std::string& link, std::int64_t row);
  // "number" or "work"; any other value is an error.
  std::expected<void, std::string> SetFileNaming(const std::string& naming);
  std::string GetFileNaming();
  // Saving only what was not saved before: the rows ticked, each row's saved file, and the
  // settings of skipping saved files, a folder per work and reading the clipboard.
  void BatchDownloadSelected(const std::vector<std::string>& links,
                             const std::vector<std::int64_t>& numbers);
  // One entry per row of the page's list: the saved file's path, or null.
  nlohmann::ordered_json GetSavedFiles(const std::vector<std::string>& links);
  std::expected<void, std::string> SetSkipSaved(bool skip);
  bool GetSkipSaved();
  std::expected<void, std::string> SetFolderPerWork(bool perWork);
  bool GetFolderPerWork();
  std::expected<void, std::string> SetReadClipboard(bool read);
  bool GetReadClipboard();

  // What the record and the clipboard add to the history and the input.
  // The platform, author and title of each history link whose work the record holds.
  std::vector<HistoryWork> LoadHistoryWorks();
  // The distinct links in the clipboard's text by the page's rule (see link_finder.hpp); none when
  // it holds no text or cannot be read. The text itself is neither kept nor logged.
  std::vector<std::string> ReadClipboardLinks();

 private:
  const AppSettings settings_;
  // Declared in the order they depend on each other, so that each is built before its users and
  // outlives them.
  net::HttpClient client_;  // one connection pool for every exchange
  ContextSlot context_;
  DataStore store_;
  LibraryRecord record_;  // opened by the start-up hook
  ParseClient parser_;
  WorkCatalog works_;  // fed by every parse answer, read by the downloads
  MediaService media_;
  Downloads downloads_;
};

}  // namespace fennex
