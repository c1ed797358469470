#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/shell_context.hpp"

// A shell context for tests: it records every event and every dialog request, and answers the
// dialogs from queues of scripted answers. Safe to use from any number of threads.
namespace fennex::testing {

struct RecordedEvent {
  std::string name;
  nlohmann::ordered_json value;

  bool operator==(const RecordedEvent&) const = default;
};

// What a scripted dialog answers: a path (empty: cancelled) or an error text.
using DialogAnswer = std::expected<std::string, std::string>;

class RecordingContext : public Context {
 public:
  void emit(std::string_view event, nlohmann::ordered_json value) override;
  DialogAnswer saveFileDialog(const SaveDialogOptions& options) override;
  DialogAnswer chooseFolderDialog(const FolderDialogOptions& options) override;
  // Answers what putOnClipboard last put there: the empty text until then.
  DialogAnswer readClipboardText() override;

  // Answers for the next dialogs, in order. A dialog with no answer left answers an error.
  void answerSaveDialog(DialogAnswer answer);
  void answerFolderDialog(DialogAnswer answer);
  // What the clipboard answers from now on: a text, or an error text for a clipboard that cannot
  // be read.
  void putOnClipboard(DialogAnswer content);

  std::vector<RecordedEvent> events() const;
  std::vector<RecordedEvent> eventsNamed(std::string_view name) const;
  // Waits until at least `count` events have been recorded; false when the time runs out.
  bool waitForEvents(std::size_t count, std::chrono::milliseconds limit) const;

  std::vector<SaveDialogOptions> saveDialogRequests() const;
  std::vector<FolderDialogOptions> folderDialogRequests() const;

 private:
  mutable std::mutex mutex_;  // guards every field below
  mutable std::condition_variable eventArrived_;
  std::vector<RecordedEvent> events_;
  std::deque<DialogAnswer> saveAnswers_;
  std::deque<DialogAnswer> folderAnswers_;
  std::vector<SaveDialogOptions> saveRequests_;
  std::vector<FolderDialogOptions> folderRequests_;
  DialogAnswer clipboard_ = std::string();
};

}  // namespace fennex::testing
