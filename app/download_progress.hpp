#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "app/context_slot.hpp"

// Each file's state as the page's rows show it, told by the event "DownloadProgress":
// {kind, row, state, received, total, error}, "error" only for a failed file.
namespace fennex {

enum class DownloadKind { single, batch };
// skipped: a batch row not saved because the file was saved before.
enum class FileState { waiting, running, done, failed, cancelled, skipped };

const char* nameOf(FileState state);

// Sends one DownloadProgress event. `total` is -1 when the size is unknown.
void emitFileState(const ContextSlot& context, DownloadKind kind, std::int64_t row, FileState state,
                   std::int64_t received, std::int64_t total, const std::string& error = {});

// When running reports may go out: the first at once, then one per gap, so that a fast file costs
// the page no more than a few events a second.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  // Eight a second: with the final report that every file adds, never more than ten in a second.
  static constexpr std::chrono::milliseconds kGap{125};

  // Whether a report at `now` is due; a due report counts as sent.
  bool due(Clock::time_point now);

 private:
  bool sentAny_ = false;
  Clock::time_point last_{};
};

// The running reports and the end of one file. Used by the one thread that moves the file.
class FileProgress {
 public:
  FileProgress(const ContextSlot& context, DownloadKind kind, std::int64_t row);

  // The bytes so far, reported when the throttle lets it.
  void running(std::int64_t received, std::int64_t total);
  // The whole body has arrived: always reported, so that the last running report shows it all.
  void arrived(std::int64_t received, std::int64_t total);
  // The file's end: done, failed (with the same text as its AppError) or cancelled.
  void ended(FileState state, const std::string& error = {});
  // The bytes last told.
  std::int64_t received() const { return received_; }
  std::int64_t total() const { return total_; }

 private:
  void report(std::int64_t received, std::int64_t total);

  const ContextSlot& context_;
  const DownloadKind kind_;
  const std::int64_t row_;
  ProgressThrottle throttle_;
  std::int64_t received_ = 0;
  std::int64_t total_ = -1;
  bool reportedLatest_ = false;  // the last report sent shows received_ and total_
};

}  // namespace fennex
