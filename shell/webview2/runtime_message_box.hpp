#pragma once

#include <string_view>

// The message boxes of the start-up checks, shown before any window exists (no owner).
namespace fennex::shell::webview2 {

// "Error" with the error icon and an OK button.
void showStartupError(std::string_view text);

// "Missing Requirements" with OK and Cancel; true when the user chose OK.
bool askToInstallRuntime(std::string_view text);

}  // namespace fennex::shell::webview2
