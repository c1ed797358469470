#include "app/downloads.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <semaphore>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/file_naming.hpp"
#include "base/detached_thread.hpp"
#include "base/utf8_path.hpp"
#include "platform/output_file.hpp"
#include "platform/reveal.hpp"

namespace fennex {
namespace {

constexpr const char* kBusy = "当前有一个批量下载任务在进行中, 请稍后再试";
constexpr const char* kBatchComplete = "批量下载完成";
constexpr const char* kDownloadFailed = "下载失败: ";
constexpr const char* kCreateFailed = "文件创建失败: ";
constexpr const char* kWriteFailed = "写入失败: ";

constexpr std::ptrdiff_t kTransfersAtOnce = 5;
// Bytes moved from the answer to the file per step: the only buffer a download holds, so memory
// stays the same whatever the size of the file. The size of the client's receive buffer; kept
// below malloc's mmap threshold so that each transfer reuses warm memory instead of faulting in
// fresh pages.
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
// Beyond this many " (n)" variants of a taken name the folder is hopeless; say so.
constexpr int kMaxNameVariants = 10'000;

using platform::OutputFile;

// A new file named `name` in `folder`, or "stem (1).ext", "stem (2).ext"... when that is taken.
std::expected<OutputFile, std::string> createUniqueFile(const std::filesystem::path& folder,
                                                        const std::string& name) {
  const std::filesystem::path plain = pathFromUtf8(name);
  const std::string stem = utf8FromPath(plain.stem());
  const std::string extension = utf8FromPath(plain.extension());
  for (int variant = 0;; ++variant) {
    const std::string candidate =
        variant == 0 ? name : stem + " (" + std::to_string(variant) + ")" + extension;
    auto file = OutputFile::createNew(folder / pathFromUtf8(candidate));
    if (file) return std::move(*file);
    if (!file.error().nameTaken || variant == kMaxNameVariants) {
      return std::unexpected(std::move(file.error().message));
    }
  }
}

// A plain GET. An answer other than 2xx is an error page, not the media.
std::expected<net::HttpResponse, std::string> fetch(net::HttpClient& client,
                                                    const std::string& link) {
  net::HttpRequest request;
  request.url = link;
  auto response = client.send(request);
  if (!response) return std::unexpected(response.error());
  if (response->status() < 200 || response->status() > 299) {
    return std::unexpected("HTTP " + std::to_string(response->status()));
  }
  return response;
}

// Why a copy stopped: the answer could not be read (a stall included) or the file not written.
struct CopyFailure {
  const char* what;  // kDownloadFailed or kWriteFailed
  std::string error;
};

std::expected<void, CopyFailure> copyBody(net::HttpResponse& response, OutputFile& file) {
  // Not zeroed: every byte written to the file has been read into it first.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
  const std::span<char> space(buffer.get(), kCopyBufferBytes);
  for (;;) {
    auto count = response.read(space);
    if (!count) return std::unexpected(CopyFailure{kDownloadFailed, count.error()});
    if (*count == 0) return {};
    if (auto written = file.write(space.first(*count)); !written) {
      return std::unexpected(CopyFailure{kWriteFailed, written.error()});
    }
  }
}

// What the transfers of one batch share. Lives as long as the last transfer holding it.
struct Batch {
  Batch(std::filesystem::path chosenFolder, std::size_t count)
      : folder(std::move(chosenFolder)), total(count) {}

  const std::filesystem::path folder;
  const std::size_t total;
  std::counting_semaphore<kTransfersAtOnce> slots{kTransfersAtOnce};
  std::atomic<std::int32_t> successes{0};

  void transferStarting() {
    std::lock_guard lock(mutex_);
    ++unfinished_;
  }
  void transferEnded() {
    {
      std::lock_guard lock(mutex_);
      --unfinished_;
    }
    ended_.notify_all();
  }
  void waitForAllTransfers() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [this] { return unfinished_ == 0; });
  }

 private:
  std::mutex mutex_;  // guards unfinished_
  std::condition_variable ended_;
  std::size_t unfinished_ = 0;
};

// Frees the transfer's slot and counts it as ended, last of all on every way out.
class TransferEnd {
 public:
  explicit TransferEnd(Batch& batch) : batch_(batch) {}
  ~TransferEnd() {
    batch_.slots.release();
    batch_.transferEnded();
  }
  TransferEnd(const TransferEnd&) = delete;
  TransferEnd& operator=(const TransferEnd&) = delete;

 private:
  Batch& batch_;
};

// One address of a batch, saved under the number position + 1.
void transfer(net::HttpClient& client, Batch& batch, std::size_t position, const std::string& link,
              bool video, const ContextSlot& context) {
  auto response = fetch(client, link);
  if (!response) return context.emit("AppError", kDownloadFailed + response.error());
  auto file = createUniqueFile(batch.folder,
                               defaultFileName(video, static_cast<std::int64_t>(position) + 1));
  if (!file) return context.emit("AppError", kCreateFailed + file.error());
  if (auto copied = copyBody(*response, *file); !copied) {
    file->removeOnClose();
    return context.emit("AppError", copied.error().what + copied.error().error);
  }
  // Counted only once closed: a late write-back error loses the file as surely as a failed write.
  if (auto closed = file->close(); !closed) {
    std::error_code ignored;
    std::filesystem::remove(file->path(), ignored);
    return context.emit("AppError", kWriteFailed + closed.error());
  }
  const std::int32_t successes = batch.successes.fetch_add(1) + 1;
  // In exactly this order, so that 1 of 3 is 33.33333333333333 as the page expects.
  const double progress = static_cast<double>(successes) / static_cast<double>(batch.total) * 100.0;
  context.emit("BatchDownloadProgress", progress);
}

}  // namespace

Downloads::Downloads(net::HttpClient& client, const MediaProbe& probe, const ContextSlot& context)
    : client_(client), probe_(probe), context_(context) {}

std::expected<void, std::string> Downloads::downloadFile(const std::string& link,
                                                         std::int64_t number) {
  try {
    return saveOne(link, number);
  } catch (const std::exception& fault) {
    std::fprintf(stderr, "download: %s\n", fault.what());
    context_.emit("AppError", kDownloadFailed + std::string(fault.what()));
    return std::unexpected(fault.what());
  }
}

std::expected<void, std::string> Downloads::saveOne(const std::string& link, std::int64_t number) {
  const std::string name = defaultFileName(probe_.isVideoLink(link), number);
  Context* ctx = context_.get();
  if (!ctx) return {};  // no shell to ask where the file goes
  auto chosen = ctx->saveFileDialog({.title = "保存文件",
                                     .defaultFileName = name,
                                     .defaultFolder = {},
                                     .filters = {{.displayName = "All Files", .pattern = "*"}},
                                     .confirmOverwrite = true});
  if (!chosen || chosen->empty()) return {};  // cancelled, or no dialog: nothing to do
  const std::filesystem::path path = pathFromUtf8(*chosen);

  // The page ignores this call's result, so each failure is also told as an event.
  auto fail = [this](const char* what, std::string error) -> std::expected<void, std::string> {
    context_.emit("AppError", what + error);
    return std::unexpected(std::move(error));
  };
  auto response = fetch(client_, link);
  if (!response) return fail(kDownloadFailed, response.error());
  auto file = OutputFile::replace(path);
  if (!file) return fail(kCreateFailed, file.error().message);
  auto copied = copyBody(*response, *file);
  platform::revealFile(path);  // a partial file is shown too: it is what the user has
  auto closed = file->close();
  if (!copied) return fail(copied.error().what, std::move(copied.error().error));
  if (!closed) return fail(kWriteFailed, closed.error());
  return {};
}

void Downloads::batchDownloadFiles(const std::vector<std::string>& links) {
  if (batchDownloadRunning_.exchange(true)) {
    context_.emit("AppError", kBusy);
    return;
  }
  struct ClearRunning {
    std::atomic<bool>& running;
    ~ClearRunning() { running.store(false); }
  } clearRunning{batchDownloadRunning_};

  Context* ctx = context_.get();
  if (!ctx) return;
  auto folder = ctx->chooseFolderDialog({.title = "选择下载目录", .defaultFolder = {}});
  if (!folder || folder->empty()) return;

  auto batch = std::make_shared<Batch>(pathFromUtf8(*folder), links.size());
  for (std::size_t position = 0; position < links.size(); ++position) {
    batch->transferStarting();
    batch->slots.acquire();
    // Nothing may leave this loop early: the transfers end before this call returns, so they may
    // use this service.
    try {
      base::startDetachedThread([this, batch, position, link = links[position]] {
        TransferEnd end(*batch);
        try {
          transfer(client_, *batch, position, link, probe_.isVideoLink(link), context_);
        } catch (const std::exception& fault) {
          std::fprintf(stderr, "batch download: %s\n", fault.what());
          context_.emit("AppError", kDownloadFailed + std::string(fault.what()));
        }
      });
    } catch (const std::exception& fault) {
      // The transfer never started, so nothing else gives back its slot and count.
      batch->slots.release();
      batch->transferEnded();
      context_.emit("AppError", kDownloadFailed + std::string(fault.what()));
    }
  }
  batch->waitForAllTransfers();
  context_.emit("BatchDownloadComplete", kBatchComplete);
  platform::revealFolder(batch->folder);
}

}  // namespace fennex
