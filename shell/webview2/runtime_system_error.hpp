#pragma once

#include <windows.h>

#include <string>

namespace fennex::shell::webview2 {

// The system's text for an error code (a Win32 error or an HRESULT), in UTF-8 without the trailing
// line break; `messages` names a module with its own message table (winhttp.dll) when not null.
// Always ends with the code itself, so that a missing text still tells what happened.
std::string systemErrorText(DWORD code, HMODULE messages = nullptr);

}  // namespace fennex::shell::webview2
