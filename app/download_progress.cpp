/*
 * Turns the byte counts of a transfer into DownloadProgress events for the page. FileProgress
 * stores the newest counts, asks ProgressThrottle whether they may go out now, and hands them to
 * emitFileState, which builds the JSON. Counts held back are kept: arrived() sends them if no
 * report has shown them yet, and ended() repeats the stored counts with the final state.
 */
#include "app/download_progress.hpp"

#include <nlohmann/json.hpp>

namespace fennex {

const char* nameOf(FileState state) {
  switch (state) {
    case FileState::waiting:
      return "waiting";
    case FileState::running:
      return "running";
    case FileState::done:
      return "done";
    case FileState::failed:
      return "failed";
    case FileState::cancelled:
      return "cancelled";
    case FileState::skipped:
      return "skipped";
  }
  return "failed";
}

void emitFileState(const ContextSlot& context, DownloadKind kind, std::int64_t row, FileState state,
                   std::int64_t received, std::int64_t total, const std::string& error) {
  nlohmann::ordered_json value;
  value["kind"] = kind == DownloadKind::single ? "single" : "batch";
  value["row"] = row;
  value["state"] = nameOf(state);
  value["received"] = received;
  value["total"] = total;
  if (state == FileState::failed) value["error"] = error;
  context.emit("DownloadProgress", std::move(value));
}

bool ProgressThrottle::due(Clock::time_point now) {
  // sentAny_ lets the first report through whatever the clock reads. After a report at 0 ms, a
  // call at 100 ms is refused and one at 125 ms passes.
  if (sentAny_ && now - last_ < kGap) return false;
  sentAny_ = true;
  last_ = now;
  return true;
}

FileProgress::FileProgress(const ContextSlot& context, DownloadKind kind, std::int64_t row)
    : context_(context), kind_(kind), row_(row) {}

void FileProgress::running(std::int64_t received, std::int64_t total) {
  if (received != received_ || total != total_) reportedLatest_ = false;
  received_ = received;
  total_ = total;
  if (throttle_.due(ProgressThrottle::Clock::now())) report(received, total);
}

void FileProgress::arrived(std::int64_t received, std::int64_t total) {
  if (received != received_ || total != total_) reportedLatest_ = false;
  received_ = received;
  total_ = total;
  // When running() stored 1000 of 1000 but the throttle held it back, the flag is still false and
  // the report goes out here.
  if (!reportedLatest_) report(received, total);
}

void FileProgress::ended(FileState state, const std::string& error) {
  emitFileState(context_, kind_, row_, state, received_, total_, error);
}

void FileProgress::report(std::int64_t received, std::int64_t total) {
  emitFileState(context_, kind_, row_, FileState::running, received, total);
  reportedLatest_ = true;
}

}  // namespace fennex
