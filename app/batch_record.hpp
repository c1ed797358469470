#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/download_progress.hpp"
#include "app/file_naming.hpp"
#include "app/media_place.hpp"

namespace fennex {

// One file of a batch: its address, the number its name carries, the work it was listed under
// (none when unknown) and its place there, the folder of its own inside the batch's folder, and
// how it stands.
struct BatchRow {
  std::string address;
  std::int64_t number = 0;
  std::optional<WorkInfo> work;
  MediaPlace place{};      // number 0 when the work is unknown
  std::string workFolder;  // the work's folder's name; empty: the batch's folder itself
  FileState state = FileState::waiting;
};

// Rows to run as a batch into a folder.
struct BatchPlan {
  std::filesystem::path folder;
  std::vector<BatchRow> rows;
};

// The last batch's folder and rows, so that its failed rows can run again into the same folder
// under their own numbers. A rerun settles the same rows, so the record keeps telling which of
// the batch's files are still missing. Any thread may use it.
class BatchRecord {
 public:
  // A new batch replaces the record.
  void start(const BatchPlan& plan);
  void settle(std::int64_t number, FileState state);
  // The rows with these numbers, or with an empty list every failed row; nothing when there was
  // no batch or no row matches.
  std::optional<BatchPlan> rowsToRetry(const std::vector<std::int64_t>& numbers) const;

 private:
  mutable std::mutex mutex_;  // guards plan_
  BatchPlan plan_;
  bool started_ = false;  // guarded by mutex_
};

}  // namespace fennex
