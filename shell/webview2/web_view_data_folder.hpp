#pragma once

#include <string>
#include <string_view>

namespace fennex::shell::webview2 {

// Where the web view keeps its profile: a folder named after the executable's file name
// ("fennex.exe") under the folder the AppData variable names. Empty when either is unknown: the
// runtime then picks its own place beside the executable.
std::wstring webViewDataFolderFor(std::wstring_view appData, std::wstring_view executablePath);

// The same for this process.
std::wstring webViewDataFolder();

}  // namespace fennex::shell::webview2
