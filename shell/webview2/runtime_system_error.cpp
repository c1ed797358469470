/*
 * Turns an error code into one line of text for the user: FormatMessageW supplies the words, their
 * tail is trimmed and the code is appended.
 */
#include "shell/webview2/runtime_system_error.hpp"

#include <cstdio>
#include <string_view>

#include "base/unique_handle.hpp"
#include "base/wide_text.hpp"

namespace fennex::shell::webview2 {

std::string systemErrorText(DWORD code, HMODULE messages) {
  wchar_t* buffer = nullptr;
  // The width mask turns the message's own line breaks into spaces, and inserts such as %1 stay as
  // they are because no arguments are passed.
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK;
  // With both flags set the module's table is searched first, then the system's.
  if (messages != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  const DWORD length =
      FormatMessageW(flags, messages, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  const base::UniqueHandle<void, LocalFree> owned(buffer);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  // The full stop goes too, since the code follows in brackets and callers add their own.
  while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n' ||
                           text.back() == L'.')) {
    text.remove_suffix(1);
  }
  char number[32];
  // 5 is written as "5", the HRESULT 0x80070005 in hexadecimal.
  std::snprintf(number, sizeof number, code > 0xFFFF ? "0x%08lX" : "%lu",
                static_cast<unsigned long>(code));
  if (text.empty()) return std::string("error ") + number;
  return base::narrow(text) + " (error " + number + ")";
}

}  // namespace fennex::shell::webview2
