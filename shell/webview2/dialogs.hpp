#pragma once

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

#include "base/shell_context.hpp"

namespace fennex::shell::webview2 {

// The file dialogs run modally on the UI thread, whose COM apartment is single-threaded, and return
// when they close: the chosen path in UTF-8, an empty path when cancelled, or an error text when
// the dialog could not be shown.
std::expected<std::string, std::string> showSaveDialog(HWND owner,
                                                       const SaveDialogOptions& options);
std::expected<std::string, std::string> showFolderDialog(HWND owner,
                                                         const FolderDialogOptions& options);

}  // namespace fennex::shell::webview2
