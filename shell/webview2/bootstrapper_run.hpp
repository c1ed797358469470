#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>

namespace fennex::shell::webview2 {

// What the WebView2 bootstrapper is started with: install without asking anything.
inline constexpr const wchar_t* kBootstrapperArguments = L"/silent /install";

// Starts exactly `installer` (no search) with kBootstrapperArguments and waits for it to end;
// its exit status, or the error text for the user when it could not be started.
std::expected<DWORD, std::string> runBootstrapper(const std::filesystem::path& installer);

}  // namespace fennex::shell::webview2
