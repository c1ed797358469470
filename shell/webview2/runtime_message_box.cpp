/*
 * Shows the start-up message boxes, each blocking its caller until the user has answered.
 */
#include "shell/webview2/runtime_message_box.hpp"

#include <windows.h>

#include <string>

#include "base/wide_text.hpp"

namespace fennex::shell::webview2 {

void showStartupError(std::string_view text) {
  const std::wstring wide = base::widen(text);
  MessageBoxW(nullptr, wide.c_str(), L"Error", MB_OK | MB_ICONERROR);
}

bool askToInstallRuntime(std::string_view text) {
  const std::wstring wide = base::widen(text);
  // Esc and the box's close button give IDCANCEL, and a box that cannot be shown gives 0: both
  // count as a refusal.
  return MessageBoxW(nullptr, wide.c_str(), L"Missing Requirements",
                     MB_OKCANCEL | MB_ICONWARNING) == IDOK;
}

}  // namespace fennex::shell::webview2
