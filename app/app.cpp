/*
 * Builds the services, wires them together and forwards the page's calls to the one that owns the
 * state concerned. After construction, startup publishes the shell context, loads the key, opens
 * the record and starts the media service, which shutdown stops again. A parse answer also passes
 * through the work catalog, which the downloads read later. A few methods do more than forward:
 * they translate naming words, turn missing paths into null or combine two services.
 */
#include "app/app.hpp"

#include <cstdio>
#include <utility>

#include "app/link_finder.hpp"
#include "base/utf8_path.hpp"

namespace fennex {

// settings_ is the first member, so it is filled before the services that read it. Their
// initialisers use settings_ and not the parameter, whose contents have been moved away.
App::App(AppSettings settings)
    : settings_(std::move(settings)),
      client_(settings_.http),
      store_(settings_.dataFolder, context_),
      record_(settings_.dataFolder),
      parser_(client_, store_, record_, context_),
      media_(client_, settings_.mediaTimeLimit, settings_.proxyToken, settings_.thumbnails),
      downloads_(client_, media_.probe(), context_, store_, works_, record_, settings_.downloads) {}

App::~App() = default;

void App::startup(Context& ctx) {
  // The context comes first because events emitted while the slot is empty are dropped, so one
  // raised by the steps below would be lost.
  context_.publish(ctx);
  store_.loadKey();
  record_.open();
  parser_.useService(settings_.serviceUrl);
  media_.start();
}

void App::shutdown() {
  media_.stop();
}

bool App::takeRecordDamageNotice() {
  return record_.takeDamageNotice();
}

void App::pageSubscribed(std::string_view event) {
  // The event name is tested first: taking the notice uses it up, so a subscription to another
  // event must not reach the second test.
  if (event == "AppError" && takeRecordDamageNotice())
    context_.emit("AppError", "下载记录已损坏, 已另存并重新开始");
}

Response App::SendHttpRequest(const std::string& link) {
  Response answer = parser_.parse(link);
  // The catalog learns the answer before the page does, so a download the page starts from this
  // answer comes after its work was remembered.
  works_.remember(answer);
  return answer;
}

bool App::IsReady() {
  return parser_.isReady();
}

std::expected<void, std::string> App::SetApikey(const std::string& key) {
  return store_.setApikey(key);
}

std::string App::GetApikey() {
  return store_.storedApikey();
}

std::expected<void, std::string> App::SaveHistory(const std::string& link) {
  return store_.saveHistory(link);
}

std::optional<std::vector<HistoryItem>> App::LoadHistory() {
  return store_.loadHistory();
}

std::expected<void, std::string> App::ClearHistory() {
  // The works leave the record first, then the history file is replaced. The returned error
  // concerns that file alone; by then the works have been dealt with.
  record_.clearParsedWorks();
  return store_.clearHistory();
}

bool App::IsVideoLink(const std::string& link) {
  return media_.probe().isVideoLink(link);
}

std::string App::ImageProxy(const std::string& link) {
  return media_.inlineImage(link);
}

std::int64_t App::GetAvailablePort() {
  return media_.port();
}

std::int64_t App::GetMediaSize(const std::string& link) {
  return media_.mediaSize(link);
}

std::expected<void, std::string> App::DownloadFile(const std::string& link, std::int64_t number) {
  return downloads_.downloadFile(link, number);
}

void App::BatchDownloadFiles(const std::vector<std::string>& links) {
  downloads_.batchDownloadFiles(links);
}

void App::CancelBatchDownload() {
  downloads_.cancelBatch();
}

void App::CancelDownload(std::int64_t row) {
  downloads_.cancelDownload(row);
}

void App::RetryFailedDownloads(const std::vector<std::int64_t>& rows) {
  downloads_.retryFailedDownloads(rows);
}

void App::RevealDownload(const std::string& link, std::int64_t row) {
  downloads_.revealDownload(link, row);
}

std::expected<void, std::string> App::SetFileNaming(const std::string& naming) {
  if (naming == "number") return store_.setFileNaming(FileNaming::number);
  if (naming == "work") return store_.setFileNaming(FileNaming::work);
  // Nothing is stored for an unknown word, so the earlier naming stays in force.
  return std::unexpected("unknown file naming \"" + naming + "\"");
}

std::string App::GetFileNaming() {
  return store_.fileNaming() == FileNaming::work ? "work" : "number";
}

void App::BatchDownloadSelected(const std::vector<std::string>& links,
                                const std::vector<std::int64_t>& numbers) {
  downloads_.batchDownloadSelected(links, numbers);
}

nlohmann::ordered_json App::GetSavedFiles(const std::vector<std::string>& links) {
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& saved : downloads_.savedFilesOf(links)) {
    if (saved) {
      answer.push_back(utf8FromPath(*saved));
    } else {
      // Null holds the row's position, so that the entry at index 2 still speaks for links[2] when
      // earlier rows have no file.
      answer.push_back(nullptr);
    }
  }
  return answer;
}

std::expected<void, std::string> App::SetSkipSaved(bool skip) {
  return store_.setSkipSaved(skip);
}

bool App::GetSkipSaved() {
  return store_.skipSaved();
}

std::expected<void, std::string> App::SetFolderPerWork(bool perWork) {
  return store_.setFolderPerWork(perWork);
}

bool App::GetFolderPerWork() {
  return store_.folderPerWork();
}

std::expected<void, std::string> App::SetReadClipboard(bool read) {
  return store_.setReadClipboard(read);
}

bool App::GetReadClipboard() {
  return store_.readClipboard();
}

std::vector<HistoryWork> App::LoadHistoryWorks() {
  const std::optional<std::vector<HistoryItem>> history = store_.loadHistory();
  // An unreadable history gives an empty list here, where LoadHistory returns nullopt.
  if (!history) return {};
  return historyWorks(*history, record_);
}

std::vector<std::string> App::ReadClipboardLinks() {
  Context* context = context_.get();
  // Until startup has published the context there is no clipboard to ask.
  if (context == nullptr) return {};
  const std::expected<std::string, std::string> text = context->readClipboardText();
  if (!text) {
    std::fprintf(stderr, "clipboard: not read: %s\n", text.error().c_str());
    return {};
  }
  return findLinks(*text);
}

}  // namespace fennex
