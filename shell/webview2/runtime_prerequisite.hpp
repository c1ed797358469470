#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "shell/webview2/webview2_loader.hpp"

// The start-up check that the WebView2 runtime is installed and recent enough, offering to install
// it with Microsoft's bootstrapper when it is not.
namespace fennex::shell::webview2 {

inline constexpr const wchar_t* kMinimumRuntimeVersion = L"94.0.992.31";
inline constexpr const char* kMicrosoftBootstrapperUrl =
    "https://go.microsoft.com/fwlink/p/?LinkId=2124703";
inline constexpr const char* kRuntimeNotInstalledText = "WebView2 runtime not installed";
inline constexpr const char* kRuntimeInstallFailedText =
    "The runtime failed to install correctly. Please try again.";

enum class RuntimeStatus { missing, outdated, current };

// What the loader reports about the installed runtime, compared with kMinimumRuntimeVersion. A
// version that cannot be compared counts as outdated: installing again is the way out.
RuntimeStatus runtimeStatus(const WebView2Loader& loader);

// The question of the "Missing Requirements" box for a runtime that is missing or outdated.
std::string installPrompt(RuntimeStatus status);

// Returns at once when a recent enough runtime is installed. Otherwise asks the user, and on OK
// downloads the bootstrapper from `bootstrapperUrl` (kMicrosoftBootstrapperUrl when empty) into
// the temporary folder, runs it when Microsoft signed it and waits. An installer that reports
// failure is shown but lets the start go on. Every error has been shown in an "Error" box already;
// the caller only reports the text.
std::expected<void, std::string> ensureWebView2Runtime(const WebView2Loader& loader,
                                                       std::string_view bootstrapperUrl);

}  // namespace fennex::shell::webview2
