#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/batch_plan.hpp"
#include "app/batch_record.hpp"
#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "app/library_record.hpp"
#include "app/media_probe.hpp"
#include "app/running_downloads.hpp"
#include "app/saved_files.hpp"
#include "app/transfer.hpp"
#include "app/work_catalog.hpp"
#include "net/http_client.hpp"

namespace fennex {

struct DownloadSettings {
  RetrySchedule retries{};
};

// Saving media: one address to a file the user names, or every address of a work into a folder
// the user picks, five transfers at a time. Each file's state goes to the page as it changes;
// the page may cancel a batch or a row's single downloads, run a batch's failed rows again and
// have a saved file shown. There is one per process, so its batch flag is the process's one.
class Downloads {
 public:
  // `store` tells how files are named, `works` which work an address came from; every file saved
  // goes into `record`.
  Downloads(net::HttpClient& client, const MediaProbe& probe, const ContextSlot& context,
            const DataStore& store, const WorkCatalog& works, LibraryRecord& record,
            DownloadSettings settings = {});
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;
  ~Downloads();

  // Asks where to save "download_NNN.mp4" (or .jpg, or the work's name), fetches the address
  // there and shows the file. Cancelling the dialog or the download is no error; every failure is
  // also raised as AppError.
  std::expected<void, std::string> downloadFile(const std::string& link, std::int64_t number);
  // Saves every row of the page's list into a folder it asks for, rows saved before aside when the
  // user skips them, and an address listed twice once; returns once every transfer has ended.
  // When every row was saved before it asks nothing and says so.
  void batchDownloadFiles(const std::vector<std::string>& links);
  // The same for the rows with these list numbers (from 1) alone, each named by its number.
  void batchDownloadSelected(const std::vector<std::string>& links,
                             const std::vector<std::int64_t>& numbers);
  // For each row of the page's list, the file saved for it that is still there.
  std::vector<std::optional<std::filesystem::path>> savedFilesOf(
      const std::vector<std::string>& links) const;
  // Runs rows of the last batch again into its folder (an empty list: every failed row).
  void retryFailedDownloads(const std::vector<std::int64_t>& numbers);

  // Each returns once the transfers it stopped have ended; at once when none runs.
  void cancelBatch();
  void cancelDownload(std::int64_t number);

  // Shows the file last saved for this address and row in this run, else the one the record holds
  // for the address; nothing when there is none.
  void revealDownload(const std::string& link, std::int64_t number) const;

 private:
  struct RunningBatch;

  std::expected<void, std::string> saveOne(const std::string& link, std::int64_t number);
  // Takes the batch flag for `run`, or says a batch is running.
  template <class Run>
  void asTheBatch(Run run);
  void saveRows(const std::vector<std::string>& links,
                std::optional<std::vector<std::int64_t>> selection);
  // What the record holds for each row, as the list's works place them.
  std::vector<std::optional<SavedFileFound>> recordedFor(
      const std::vector<std::string>& links,
      const std::vector<std::optional<ListedMedia>>& listings) const;
  // Runs `rows.toSave` into `folder`; each row skipped as sameAddress ends as the row that saves
  // its address does, the others skipped as saved before.
  void runBatch(const std::filesystem::path& folder, const BatchSelection& rows);
  void transferRow(RunningBatch& batch, const BatchRow& row);
  // Ends the rows that wait for `saver`'s address as it ended.
  void endFollowers(RunningBatch& batch, const BatchRow& saver, FileState state,
                    std::int64_t received, std::int64_t total, const std::string& error,
                    const std::filesystem::path& saved, bool video);
  // The name of a row's file: by number, or after its work when that is chosen and known.
  // A file without a folder yet (a single's dialog) is given no room limit.
  std::string fileNameFor(FileNaming naming, const std::optional<WorkInfo>& work,
                          std::int64_t number, bool video, const std::string& contentType,
                          const std::filesystem::path& folder) const;

  net::HttpClient& client_;
  const MediaProbe& probe_;
  const ContextSlot& context_;
  const DataStore& store_;
  const WorkCatalog& works_;
  LibraryRecord& record_;
  const DownloadSettings settings_;

  // One batch at a time; taken by one atomic test-and-set.
  std::atomic<bool> batchDownloadRunning_{false};
  // The batch whose transfers run, for a cancel to stop; empty otherwise.
  std::mutex runningBatchMutex_;  // guards runningBatch_
  std::shared_ptr<RunningBatch> runningBatch_;

  RunningDownloads singles_;
  BatchRecord lastBatch_;
  SavedFiles saved_;
};

}  // namespace fennex
