// Runs one download through the application's back-end as the page would ask for it, with the
// dialogs answered in advance, and reports how it went:
//   fennex_downloads_bench_driver batch <folder> <address>...   BatchDownloadFiles into <folder>
//   fennex_downloads_bench_driver single <file> <address>       DownloadFile saved as <file>
//   fennex_downloads_bench_driver cancel <folder> <address>...  a batch, cancelled mid-transfer
//   fennex_downloads_bench_driver free-port                     prints a free loopback port
// Prints "seconds <s>" (the operation alone, from the call to its return) and "peak_rss_kib <n>"
// on standard output; exits 0 only when every transfer succeeded. The cancel run starts the batch,
// waits until each of its first transfers (up to five) has written bytes, calls
// CancelBatchDownload and prints "cancel_ms <ms>", the time from that call to its return; it
// exits 0 when the batch ended cancelled, without an error and with no ".part" left. Set APPDATA to
// a scratch folder and FENNEX_KEY_STORE=file so that no keyring is touched.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app.hpp"
#include "base/shell_context.hpp"
#include "platform/data_folder.hpp"
#include "platform/reveal.hpp"

namespace {

// The shell as the driver needs it: both dialogs answer with the path given on the command
// line, and events are counted.
class AnsweringContext final : public fennex::Context {
 public:
  explicit AnsweringContext(std::string answer) : answer_(std::move(answer)) {}

  void emit(std::string_view event, nlohmann::ordered_json value) override {
    std::lock_guard lock(mutex_);
    if (event == "BatchDownloadProgress") {
      ++progress_;
    } else if (event == "AppError") {
      ++errors_;
      std::cerr << "downloads driver: " << value.get<std::string>() << '\n';
    } else if (event == "AppSuccess") {
      successText_ = value.get<std::string>();
    } else if (event == "DownloadProgress" && value["state"] == "running" &&
               value["received"].get<std::int64_t>() > 0) {
      rowsWriting_.insert(value["row"].get<std::int64_t>());
      changed_.notify_all();
    }
  }
  // Waits until `rows` transfers have written bytes.
  void waitForRowsWriting(std::size_t rows) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return rowsWriting_.size() >= rows; });
  }
  std::string successText() {
    std::lock_guard lock(mutex_);
    return successText_;
  }
  std::expected<std::string, std::string> saveFileDialog(
      const fennex::SaveDialogOptions&) override {
    return answer_;
  }
  std::expected<std::string, std::string> chooseFolderDialog(
      const fennex::FolderDialogOptions&) override {
    return answer_;
  }
  std::expected<std::string, std::string> readClipboardText() override { return std::string(); }

  int progress() {
    std::lock_guard lock(mutex_);
    return progress_;
  }
  int errors() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  const std::string answer_;
  std::mutex mutex_;  // guards the counts, the rows and the text
  std::condition_variable changed_;
  int progress_ = 0;
  int errors_ = 0;
  std::set<std::int64_t> rowsWriting_;
  std::string successText_;
};

int printFreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0;
  ::close(fd);
  if (!bound) return 1;
  std::cout << ntohs(address.sin_port) << '\n';
  return 0;
}

int usage() {
  std::cerr << "usage: fennex_downloads_bench_driver batch <folder> <address>...\n"
               "       fennex_downloads_bench_driver single <file> <address>\n"
               "       fennex_downloads_bench_driver cancel <folder> <address>...\n"
               "       fennex_downloads_bench_driver free-port\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "free-port") return printFreePort();
  if (args.size() < 2 || (args[0] != "batch" && args[0] != "single" && args[0] != "cancel") ||
      (args[0] == "single" && args.size() != 3)) {
    return usage();
  }

  // Opening a file manager is not part of what is measured (and there is no desktop here).
  fennex::platform::replaceRevealHandler(
      [](fennex::platform::RevealKind, const std::filesystem::path&) {});
  fennex::App app(
      fennex::AppSettings{.serviceUrl = {}, .dataFolder = fennex::platform::dataFolder()});
  AnsweringContext context(args[1]);
  app.startup(context);

  bool succeeded = false;
  const auto started = std::chrono::steady_clock::now();
  if (args[0] == "single") {
    auto result = app.DownloadFile(args[2], 1);
    succeeded = result.has_value() && context.errors() == 0;
  } else if (args[0] == "cancel") {
    const std::vector<std::string> links(args.begin() + 2, args.end());
    std::thread batch([&] { app.BatchDownloadFiles(links); });
    context.waitForRowsWriting(std::min<std::size_t>(links.size(), 5));
    const auto asked = std::chrono::steady_clock::now();
    app.CancelBatchDownload();
    const std::chrono::duration<double, std::milli> cancelTook =
        std::chrono::steady_clock::now() - asked;
    batch.join();
    std::printf("cancel_ms %.1f\n", cancelTook.count());
    bool partLeft = false;
    for (const auto& entry : std::filesystem::directory_iterator(args[1])) {
      partLeft = partLeft || entry.path().extension() == ".part";
    }
    succeeded =
        context.errors() == 0 && !partLeft && context.successText().starts_with("已取消批量下载");
  } else {
    const std::vector<std::string> links(args.begin() + 2, args.end());
    app.BatchDownloadFiles(links);
    succeeded = context.errors() == 0 && context.progress() == static_cast<int>(links.size());
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  app.shutdown();

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds %.6f\npeak_rss_kib %ld\n", took.count(), usage.ru_maxrss);
  return succeeded ? 0 : 1;
}
