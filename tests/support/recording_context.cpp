/*
 * Plays the shell for code under test: that code emits events and opens dialogs through the
 * Context interface, while the test scripts the answers and reads the records. Both sides meet in
 * fields guarded by one mutex, and the getters return copies, so a result stays valid while other
 * threads go on recording. A dialog's answer must be queued before the dialog is asked for, since
 * no dialog method waits for one.
 */
#include "support/recording_context.hpp"

#include <utility>

namespace fennex::testing {
namespace {

// The caller must hold the mutex, because the queue is changed in place.
DialogAnswer nextAnswer(std::deque<DialogAnswer>& answers, std::string_view dialog) {
  if (answers.empty()) {
    return std::unexpected("test context: no scripted answer for the " + std::string(dialog));
  }
  DialogAnswer answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}

}  // namespace

void RecordingContext::emit(std::string_view event, nlohmann::ordered_json value) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(value)});
  }
  // Notified after the lock is released, so that a woken waiter can take the mutex at once.
  eventArrived_.notify_all();
}

DialogAnswer RecordingContext::saveFileDialog(const SaveDialogOptions& options) {
  std::lock_guard lock(mutex_);
  // Recorded before the answer is looked up, so a request with no scripted answer still shows.
  saveRequests_.push_back(options);
  return nextAnswer(saveAnswers_, "save dialog");
}

DialogAnswer RecordingContext::chooseFolderDialog(const FolderDialogOptions& options) {
  std::lock_guard lock(mutex_);
  folderRequests_.push_back(options);
  return nextAnswer(folderAnswers_, "folder dialog");
}

DialogAnswer RecordingContext::readClipboardText() {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void RecordingContext::putOnClipboard(DialogAnswer content) {
  std::lock_guard lock(mutex_);
  clipboard_ = std::move(content);
}

void RecordingContext::answerSaveDialog(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  saveAnswers_.push_back(std::move(answer));
}

void RecordingContext::answerFolderDialog(DialogAnswer answer) {
  std::lock_guard lock(mutex_);
  folderAnswers_.push_back(std::move(answer));
}

std::vector<RecordedEvent> RecordingContext::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingContext::eventsNamed(std::string_view name) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> named;
  for (const RecordedEvent& event : events_) {
    if (event.name == name) named.push_back(event);
  }
  return named;
}

bool RecordingContext::waitForEvents(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The condition is tested before any waiting, so events recorded earlier count too.
  return eventArrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
}

std::vector<SaveDialogOptions> RecordingContext::saveDialogRequests() const {
  std::lock_guard lock(mutex_);
  return saveRequests_;
}

std::vector<FolderDialogOptions> RecordingContext::folderDialogRequests() const {
  std::lock_guard lock(mutex_);
  return folderRequests_;
}

}  // namespace fennex::testing
