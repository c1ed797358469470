#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// What the back-end sees of the desktop shell: events to the page and the native dialogs. The shell
// implements it; the app is handed one and never includes the shell.
namespace fennex {

struct FileFilter {
  std::string displayName;
  std::string pattern;
};

struct SaveDialogOptions {
  std::string title;
  std::string defaultFileName;
  std::string defaultFolder;  // empty: the dialog's own choice
  std::vector<FileFilter> filters;
  bool confirmOverwrite = true;
};

struct FolderDialogOptions {
  std::string title;
  std::string defaultFolder;  // empty: the dialog's own choice
};

class Context {
 public:
  virtual ~Context() = default;

  // Sends a named event with one value to the page. Callable from any thread; dropped when the
  // page has no listener.
  virtual void emit(std::string_view event, nlohmann::ordered_json value) = 0;

  // Both dialogs block the calling worker thread until the user answers. A cancelled dialog
  // answers an empty path; a dialog that could not be shown answers an error text.
  virtual std::expected<std::string, std::string> saveFileDialog(
      const SaveDialogOptions& options) = 0;
  virtual std::expected<std::string, std::string> chooseFolderDialog(
      const FolderDialogOptions& options) = 0;

  // The text on the system clipboard; empty when it holds none. Blocks the calling worker thread
  // briefly; an error text when the clipboard could not be read. The text is the user's: never
  // logged or kept.
  virtual std::expected<std::string, std::string> readClipboardText() = 0;
};

}  // namespace fennex
