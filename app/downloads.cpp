/*
 * Saves media to disk, either one address through a save dialog or many rows into a chosen folder,
 * and tells the page how each row fares. A batch passes from asTheBatch, which admits one at a
 * time, through planBatch to runBatch, which starts one detached thread per row as places come
 * free. Those threads and cancelBatch meet in a shared RunningBatch that holds the stop source,
 * the success count and the number of transfers in flight. Results go to lastBatch_ for retries,
 * and saved files to saved_ and the library record for later lookups.
 */
#include "app/downloads.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "app/download_progress.hpp"
#include "app/file_naming.hpp"
#include "base/detached_thread.hpp"
#include "base/utf8_path.hpp"
#include "platform/reveal.hpp"
#include "platform/system_limits.hpp"

namespace fennex {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBusy = "当前有一个批量下载任务在进行中, 请稍后再试";
constexpr const char* kBatchComplete = "批量下载完成";
constexpr const char* kSkippedSaved = " 个已保存的文件";
constexpr const char* kAllSaved = " 个文件都已保存过, 已跳过";

constexpr std::size_t kTransfersAtOnce = 5;

std::string cancelledBatchText(std::int32_t completed) {
  return "已取消批量下载, 已完成 " + std::to_string(completed) + " 个文件";
}

// The record's entry of a saved file. A file of no known work still has its kind, as the probe
// saw it, at no number.
SavedFileEntry savedFileEntry(const std::string& address, const std::optional<WorkInfo>& work,
                              MediaPlace place, bool video, const fs::path& saved) {
  // The error_code overload does not throw, so a file whose size can't be read is still recorded,
  // with size 0.
  std::error_code error;
  const std::uintmax_t size = fs::file_size(saved, error);
  return {
      .work = work.value_or(WorkInfo{}),
      .place = work ? place
                    : MediaPlace{.kind = video ? MediaKind::video : MediaKind::image, .number = 0},
      .address = address,
      .path = saved,
      .size = error ? 0 : static_cast<std::int64_t>(size)};
}

}  // namespace

// What the transfers of one batch share. Lives as long as the last party holding it: the batch
// call, its transfers and a cancel waiting for it.
struct Downloads::RunningBatch {
  RunningBatch(fs::path chosenFolder, std::size_t count, FileNaming chosenNaming,
               std::map<std::int64_t, std::vector<BatchRow>> waitingRows)
      : folder(std::move(chosenFolder)),
        total(count),
        naming(chosenNaming),
        followers(std::move(waitingRows)) {}

  const fs::path folder;
  // Rows skipped or waiting for another row's address are not counted, which makes this the
  // divisor for the batch's percentage.
  const std::size_t total;  // the rows that transfer
  const FileNaming naming;  // as set when the batch started, for every file of it
  // By the number of the row that saves their address, the rows that wait for it.
  const std::map<std::int64_t, std::vector<BatchRow>> followers;
  std::stop_source stop;
  std::atomic<std::int32_t> successes{0};

  // Waits for one of the five places for a transfer; false once the batch is cancelled.
  bool takePlace() {
    std::unique_lock lock(mutex_);
    // The stop token wakes this wait by itself, so cancelBatch needs no notify. When woken that
    // way, wait() returns the predicate's value, which can be true after a cancel; hence the
    // second check of the token.
    const std::stop_token cancelled = stop.get_token();
    // A cancel wins over a place that its own stopped transfers have just freed.
    if (!changed_.wait(lock, cancelled, [this] { return inFlight_ < kTransfersAtOnce; }) ||
        cancelled.stop_requested()) {
      return false;
    }
    // Counted by the batch's own thread before the transfer's thread exists, so
    // waitForAllTransfers can't see zero while a transfer is about to start.
    ++inFlight_;
    return true;
  }
  void transferEnded() {
    {
      std::lock_guard lock(mutex_);
      --inFlight_;
    }
    // Three different conditions wait on this one variable, so all waiters are woken; a single
    // wake could go to one whose condition still doesn't hold.
    changed_.notify_all();
  }
  void waitForAllTransfers() {
    std::unique_lock lock(mutex_);
    // Called by the thread that also takes the places, so once the count is zero it can't rise
    // again behind the caller's back.
    changed_.wait(lock, [this] { return inFlight_ == 0; });
  }
  // The batch has told the page how it ended.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    changed_.notify_all();
  }
  void waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // finished_ never returns to false, so a cancel that gets here after the batch has ended
    // passes straight through.
    changed_.wait(lock, [this] { return finished_; });
  }

 private:
  std::mutex mutex_;  // guards inFlight_ and finished_
  std::condition_variable_any changed_;
  std::size_t inFlight_ = 0;
  bool finished_ = false;
};

Downloads::Downloads(net::HttpClient& client, const MediaProbe& probe, const ContextSlot& context,
                     const DataStore& store, const WorkCatalog& works, LibraryRecord& record,
                     DownloadSettings settings)
    : client_(client),
      probe_(probe),
      context_(context),
      store_(store),
      works_(works),
      record_(record),
      settings_(std::move(settings)) {}

Downloads::~Downloads() = default;

std::string Downloads::fileNameFor(FileNaming naming, const std::optional<WorkInfo>& work,
                                   std::int64_t number, bool video, const std::string& contentType,
                                   const fs::path& folder) const {
  // Naming by work needs a known work; without one the numbered name is used, which goes by
  // `video` alone and ignores the content type. With a work, "image/png" gives ".png", while an
  // empty or unlisted type falls back to ".mp4" or ".jpg".
  if (naming == FileNaming::work) {
    if (work) {
      std::string extension = extensionForContentType(contentType);
      if (extension.empty()) extension = video ? ".mp4" : ".jpg";
      const std::size_t room = folder.empty() ? std::numeric_limits<std::size_t>::max()
                                              : fileNameRoom(folder, platform::longestPathUnits());
      return workFileName(*work, number, extension, room);
    }
  }
  return defaultFileName(video, number);
}

// ---- single downloads ----------------------------------------------------------------------

std::expected<void, std::string> Downloads::downloadFile(const std::string& link,
                                                         std::int64_t number) {
  try {
    return saveOne(link, number);
  } catch (const std::exception& fault) {
    // The event carries the kDownloadFailed prefix, while the caller gets the bare text. saveOne
    // keeps the same split between result.error and result.reason.
    std::fprintf(stderr, "download: %s\n", fault.what());
    context_.emit("AppError", kDownloadFailed + std::string(fault.what()));
    return std::unexpected(fault.what());
  }
}

std::expected<void, std::string> Downloads::saveOne(const std::string& link, std::int64_t number) {
  // Naming, listing and the video check are settled before the dialog opens, so what changes while
  // the user is choosing doesn't affect this file.
  const FileNaming naming = store_.fileNaming();
  const std::optional<ListedMedia> listed = works_.listingOf(link);
  const std::optional<WorkInfo> work =
      listed ? std::optional(listed->work) : std::optional<WorkInfo>();
  const bool video = probe_.isVideoLink(link);
  // Nothing has been requested yet, so there is no content type and no folder: the extension comes
  // from `video` and the name gets no room limit.
  const std::string name = fileNameFor(naming, work, number, video, {}, {});
  Context* ctx = context_.get();
  if (!ctx) return {};  // no shell to ask where the file goes
  auto chosen = ctx->saveFileDialog({.title = "保存文件",
                                     .defaultFileName = name,
                                     .defaultFolder = {},
                                     .filters = {{.displayName = "All Files", .pattern = "*"}},
                                     .confirmOverwrite = true});
  if (!chosen || chosen->empty()) return {};  // cancelled, or no dialog: nothing to do
  const fs::path path = pathFromUtf8(*chosen);

  // Entered only after the dialog, so cancelDownload has nothing to stop while the user is still
  // choosing. The ticket is declared before the progress and outlives the transfer that uses its
  // stop token.
  const auto ticket = singles_.enter(number);
  FileProgress progress(context_, DownloadKind::single, number);
  // The throttle passes a first report at once, so the page shows the row as running before any
  // byte arrives.
  progress.running(0, -1);
  // The user has already named the file and confirmed any overwrite, so the response headers have
  // no say in the path and an existing file is replaced.
  const TransferPlan plan{.targetFor = [&](const net::HttpHeaders&) { return path; },
                          .replace = true};
  TransferResult result =
      runTransfer(client_, link, plan, settings_.retries, ticket.stopToken(), progress);
  switch (result.state) {
    case FileState::done:
      // Both lookups are filled before the "done" event goes out, so a page that answers it with
      // revealDownload finds the file.
      saved_.remember(link, number, result.saved);
      record_.recordSavedFile(
          savedFileEntry(link, work, listed ? listed->place : MediaPlace{}, video, result.saved));
      progress.ended(FileState::done);
      platform::revealFile(result.saved);
      return {};
    case FileState::cancelled:
      progress.ended(FileState::cancelled);
      return {};
    default:
      break;
  }
  // The page ignores this call's result, so the failure is also told as an event.
  context_.emit("AppError", result.error);
  progress.ended(FileState::failed, result.error);
  return std::unexpected(std::move(result.reason));
}

void Downloads::cancelDownload(std::int64_t number) {
  singles_.cancel(number);
}

void Downloads::revealDownload(const std::string& link, std::int64_t number) const {
  // Memory of this run is asked first, by address and row number. Only then is the record queried,
  // with the work and place added when the address is listed, and its answer counts only if the
  // file is still on disk.
  if (auto saved = saved_.find(link, number)) return platform::revealFile(*saved);
  const std::optional<ListedMedia> listed = works_.listingOf(link);
  const auto recorded = record_.savedFileFor({.address = link,
                                              .work = listed ? listed->work : WorkInfo{},
                                              .place = listed ? listed->place : MediaPlace{}});
  if (recorded && stillOnDisk(*recorded)) platform::revealFile(recorded->path);
}

std::vector<std::optional<SavedFileFound>> Downloads::recordedFor(
    const std::vector<std::string>& links,
    const std::vector<std::optional<ListedMedia>>& listings) const {
  std::vector<SavedFileQuery> queries;
  queries.reserve(links.size());
  for (std::size_t row = 0; row < links.size(); ++row) {
    // `listings` may be shorter than `links`; a row beyond its end is queried by address alone.
    // Each link yields one query, in order, so answers can be matched to rows by index.
    const bool listed = row < listings.size() && listings[row];
    queries.push_back({.address = links[row],
                       .work = listed ? listings[row]->work : WorkInfo{},
                       .place = listed ? listings[row]->place : MediaPlace{}});
  }
  return record_.savedFilesFor(queries);
}

std::vector<std::optional<fs::path>> Downloads::savedFilesOf(
    const std::vector<std::string>& links) const {
  const auto recorded = recordedFor(links, works_.listingsOfRows(links));
  std::vector<std::optional<fs::path>> files;
  files.reserve(recorded.size());
  for (const auto& found : recorded) {
    // A missing file leaves an empty entry instead of being dropped, so that index and row stay in
    // step.
    files.push_back(found && stillOnDisk(*found) ? std::optional(found->path) : std::nullopt);
  }
  return files;
}

// ---- batches ---------------------------------------------------------------------------------

template <class Run>
void Downloads::asTheBatch(Run run) {
  // exchange() sets the flag and returns its old value in one step, so of two calls arriving
  // together just one sees false and runs.
  if (batchDownloadRunning_.exchange(true)) {
    context_.emit("AppError", kBusy);
    return;
  }
  // Clears the flag on every way out of run(), early returns and exceptions included; otherwise
  // one failed batch would block all later ones.
  struct ClearRunning {
    std::atomic<bool>& running;
    ~ClearRunning() { running.store(false); }
  } clearRunning{batchDownloadRunning_};
  run();
}

void Downloads::batchDownloadFiles(const std::vector<std::string>& links) {
  saveRows(links, std::nullopt);
}

void Downloads::batchDownloadSelected(const std::vector<std::string>& links,
                                      const std::vector<std::int64_t>& numbers) {
  saveRows(links, numbers);
}

void Downloads::saveRows(const std::vector<std::string>& links,
                         std::optional<std::vector<std::int64_t>> selection) {
  // The flag is held from here on, so a second batch is refused even while the folder dialog is
  // open.
  asTheBatch([&] {
    Context* ctx = context_.get();
    if (!ctx) return;
    // Before the dialog, while the list is still the one the page shows.
    const std::optional<std::size_t> pathLimit = platform::longestPathUnits();
    // With a path limit of 300 units, a work's folder name may take 100; without a limit it is
    // unbounded.
    BatchRequest request{
        .links = links,
        .listings = works_.listingsOfRows(links),
        .selection = std::move(selection),
        .recorded = {},
        .skipSaved = store_.skipSaved(),
        .folderPerWork = store_.folderPerWork(),
        // A third of the longest path, so that the chosen folder and the file's name keep the rest.
        .folderNameRoom = pathLimit ? *pathLimit / 3 : std::numeric_limits<std::size_t>::max()};
    if (request.skipSaved) request.recorded = recordedFor(request.links, request.listings);
    const BatchSelection chosen = planBatch(request, stillOnDisk);
    // Nothing is left to transfer, so the rows are marked and the user is told without a folder
    // being asked for. lastBatch_ stays as it was.
    if (chosen.toSave.empty() && !chosen.skipped.empty()) {
      for (const SkippedRow& skipped : chosen.skipped) {
        emitFileState(context_, DownloadKind::batch, skipped.row.number, FileState::skipped, 0, -1);
      }
      context_.emit("AppSuccess", std::to_string(chosen.skipped.size()) + kAllSaved);
      return;
    }
    auto folder = ctx->chooseFolderDialog({.title = "选择下载目录", .defaultFolder = {}});
    // Leaving here keeps lastBatch_ untouched, so after a dismissed dialog the previous batch can
    // still be retried.
    if (!folder || folder->empty()) return;
    BatchPlan plan{.folder = pathFromUtf8(*folder), .rows = chosen.toSave};
    // Rows waiting for another row's address belong to the plan too, because they can fail along
    // with it and be retried. Rows saved before are left out.
    for (const SkippedRow& skipped : chosen.skipped) {
      if (skipped.reason == SkipReason::sameAddress) plan.rows.push_back(skipped.row);
    }
    lastBatch_.start(plan);
    runBatch(plan.folder, chosen);
  });
}

void Downloads::retryFailedDownloads(const std::vector<std::int64_t>& numbers) {
  asTheBatch([&] {
    if (auto plan = lastBatch_.rowsToRetry(numbers)) {
      // Failed rows may share an address, so they are split again into one row that saves it and
      // the rows that follow. The folder is the earlier one; no dialog is shown.
      runBatch(plan->folder, splitRepeatedAddresses(std::move(plan->rows)));
    }
  });
}

void Downloads::cancelBatch() {
  std::shared_ptr<RunningBatch> batch;
  {
    std::lock_guard lock(runningBatchMutex_);
    // The pointer is copied and the lock released before waiting. runBatch needs this mutex to
    // clear runningBatch_ before it calls finish(), so holding it during the wait would deadlock.
    // The copy also keeps the batch alive if runBatch returns first.
    batch = runningBatch_;
  }
  if (!batch) return;
  batch->stop.request_stop();
  batch->waitUntilFinished();
}

void Downloads::runBatch(const fs::path& folder, const BatchSelection& rows) {
  std::map<std::int64_t, std::vector<BatchRow>> followers;
  std::size_t savedBefore = 0;
  // Every row's first state, in list order.
  std::vector<std::pair<std::int64_t, FileState>> firstStates;
  for (const BatchRow& row : rows.toSave) firstStates.emplace_back(row.number, FileState::waiting);
  for (const SkippedRow& skipped : rows.skipped) {
    // If rows 1 and 3 have the same address and row 1 saves it, followers becomes {1: [3]}. Row 3
    // shows as waiting until endFollowers gives it row 1's outcome.
    if (skipped.reason == SkipReason::sameAddress) {
      followers[skipped.savedBy].push_back(skipped.row);
      firstStates.emplace_back(skipped.row.number, FileState::waiting);
    } else {
      ++savedBefore;
      firstStates.emplace_back(skipped.row.number, FileState::skipped);
    }
  }
  // Rows to save and skipped rows were added as two groups; sorting by number merges them, so 1, 4
  // and 2, 3 become 1, 2, 3, 4.
  std::ranges::stable_sort(firstStates, {}, &std::pair<std::int64_t, FileState>::first);

  auto batch = std::make_shared<RunningBatch>(folder, rows.toSave.size(), store_.fileNaming(),
                                              std::move(followers));
  {
    std::lock_guard lock(runningBatchMutex_);
    // Until this point cancelBatch finds no batch and returns at once. It is set before the first
    // event, so a cancel prompted by one reaches this batch.
    runningBatch_ = batch;
  }
  // On every way out: the transfers have ended before this call returns, so they may use this
  // service, and a cancel waiting for the batch is let go.
  struct BatchEnd {
    Downloads& downloads;
    RunningBatch& batch;
    ~BatchEnd() {
      // The order matters: threads still use `downloads`, so they must end first, and
      // runningBatch_ is cleared before finish() so that a released cancel no longer finds this
      // batch. On the normal path the wait has already been done below and returns immediately; it
      // counts when an exception leaves runBatch.
      batch.waitForAllTransfers();
      {
        std::lock_guard lock(downloads.runningBatchMutex_);
        downloads.runningBatch_.reset();
      }
      batch.finish();
    }
  } end{*this, *batch};

  for (const auto& [number, state] : firstStates) {
    emitFileState(context_, DownloadKind::batch, number, state, 0, -1);
  }
  const std::vector<BatchRow>& plan = rows.toSave;
  std::size_t started = 0;
  // `started` grows only after a row got its place. With 8 rows and a cancel while the sixth
  // waits, it stays at 5, and the loop below drops rows six to eight.
  for (; started < plan.size() && batch->takePlace(); ++started) {
    const BatchRow& row = plan[started];
    try {
      // The thread holds its own reference to the batch and its own copy of the row. `this` is a
      // bare pointer, valid because runBatch doesn't return before the transfers have ended.
      base::startDetachedThread([this, batch, row] {
        // Gives the place back even when transferRow throws. Being declared outside the try block,
        // it runs after the error event has been sent, so the batch's closing events can't
        // overtake that one.
        struct TransferEnd {
          RunningBatch& batch;
          ~TransferEnd() { batch.transferEnded(); }
        } ended{*batch};
        try {
          transferRow(*batch, row);
        } catch (const std::exception& fault) {
          std::fprintf(stderr, "batch download: %s\n", fault.what());
          context_.emit("AppError", kDownloadFailed + std::string(fault.what()));
        }
      });
    } catch (const std::exception& fault) {
      // The transfer never started, so nothing else gives back its place.
      batch->transferEnded();
      // Settled as failed so that a retry can pick the row up; the loop then goes on with the next
      // row.
      lastBatch_.settle(row.number, FileState::failed);
      const std::string error = kDownloadFailed + std::string(fault.what());
      context_.emit("AppError", error);
      emitFileState(context_, DownloadKind::batch, row.number, FileState::failed, 0, -1, error);
      endFollowers(*batch, row, FileState::failed, 0, -1, error, {}, false);
    }
  }
  // A cancel drops the rows still waiting.
  for (std::size_t dropped = started; dropped < plan.size(); ++dropped) {
    lastBatch_.settle(plan[dropped].number, FileState::cancelled);
    emitFileState(context_, DownloadKind::batch, plan[dropped].number, FileState::cancelled, 0, -1);
    endFollowers(*batch, plan[dropped], FileState::cancelled, 0, -1, {}, {}, false);
  }
  // The success count is final only once no transfer is left, so it must not be read earlier.
  batch->waitForAllTransfers();
  if (batch->stop.stop_requested()) {
    context_.emit("AppSuccess", cancelledBatchText(batch->successes.load()));
    return;
  }
  // Sent also when some rows failed, since those failures have been reported row by row. Only a
  // cancel changes how the batch ends.
  context_.emit("BatchDownloadComplete", kBatchComplete);
  platform::revealFolder(batch->folder);
  if (savedBefore > 0) {
    context_.emit("AppSuccess", "已跳过 " + std::to_string(savedBefore) + kSkippedSaved);
  }
}

void Downloads::endFollowers(RunningBatch& batch, const BatchRow& saver, FileState state,
                             std::int64_t received, std::int64_t total, const std::string& error,
                             const fs::path& saved, bool video) {
  // The map is const from construction on, so transfer threads look things up in it without taking
  // the lock.
  const auto waiting = batch.followers.find(saver.number);
  if (waiting == batch.followers.end()) return;
  for (const BatchRow& row : waiting->second) {
    lastBatch_.settle(row.number, state);
    if (state == FileState::done) {
      // Remembered under the follower's own number, because revealDownload looks files up by
      // address and row together.
      saved_.remember(row.address, row.number, saved);
      // Under its own work too, so that a later list of that work finds the file by its place.
      if (row.work) {
        record_.recordSavedFile(savedFileEntry(row.address, row.work, row.place, video, saved));
      }
    }
    emitFileState(context_, DownloadKind::batch, row.number, state, received, total, error);
  }
}

void Downloads::transferRow(RunningBatch& batch, const BatchRow& row) {
  FileProgress progress(context_, DownloadKind::batch, row.number);
  progress.running(0, -1);
  const std::stop_token stop = batch.stop.get_token();
  const bool video = probe_.isVideoLink(row.address, stop);
  // A row without a work folder goes straight into the folder the user picked. Only a work's
  // subfolder is created on demand, through makeFolder below.
  const fs::path folder =
      row.workFolder.empty() ? batch.folder : batch.folder / pathFromUtf8(row.workFolder);
  const TransferPlan plan{
      .targetFor =
          [&](const net::HttpHeaders& headers) {
            // The path is chosen once the response headers are there, because the extension may
            // depend on the content type. Existing files are not replaced, so the code below uses
            // result.saved and not this path.
            const std::string* type = headers.find("Content-Type");
            return folder / pathFromUtf8(fileNameFor(batch.naming, row.work, row.number, video,
                                                     type ? *type : std::string(), folder));
          },
      .replace = false,
      .makeFolder = !row.workFolder.empty()};
  TransferResult result =
      runTransfer(client_, row.address, plan, settings_.retries, stop, progress);
  lastBatch_.settle(row.number, result.state);
  switch (result.state) {
    case FileState::done: {
      saved_.remember(row.address, row.number, result.saved);
      record_.recordSavedFile(
          savedFileEntry(row.address, row.work, row.place, video, result.saved));
      progress.ended(FileState::done);
      endFollowers(batch, row, FileState::done, progress.received(), progress.total(), {},
                   result.saved, video);
      // fetch_add returns the count before the addition, so adding 1 gives each transfer a number
      // of its own even when several end together. Followers don't count: 4 rows with one repeated
      // address have a total of 3 and reach 100 after 3 successes.
      const std::int32_t successes = batch.successes.fetch_add(1) + 1;
      // In exactly this order, so that 1 of 3 is 33.33333333333333 as the page expects.
      const double percent =
          static_cast<double>(successes) / static_cast<double>(batch.total) * 100.0;
      context_.emit("BatchDownloadProgress", percent);
      return;
    }
    case FileState::cancelled:
      // A cancel is no error, so no AppError is sent; runBatch tells the user once, with the
      // number of files completed.
      progress.ended(FileState::cancelled);
      endFollowers(batch, row, FileState::cancelled, progress.received(), progress.total(), {}, {},
                   video);
      return;
    default:
      context_.emit("AppError", result.error);
      progress.ended(FileState::failed, result.error);
      // Each follower's row shows the same error text, but AppError was raised just once for the
      // address.
      endFollowers(batch, row, FileState::failed, progress.received(), progress.total(),
                   result.error, {}, video);
      return;
  }
}

}  // namespace fennex
