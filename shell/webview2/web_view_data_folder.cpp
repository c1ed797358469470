/*
 * Builds the path of the web view's profile folder from the AppData variable and the executable's
 * file name, without creating it.
 */
#include "shell/webview2/web_view_data_folder.hpp"

#include <windows.h>

#include <cstdlib>

namespace fennex::shell::webview2 {

std::wstring webViewDataFolderFor(std::wstring_view appData, std::wstring_view executablePath) {
  const auto slash = executablePath.find_last_of(L"\\/");
  // "C:\Apps\fennex.exe" has its last slash at 7, so the name is "fennex.exe"; with "D:\Data" the
  // result is "D:\Data\fennex.exe".
  const std::wstring_view name =
      slash == std::wstring_view::npos ? executablePath : executablePath.substr(slash + 1);
  if (appData.empty() || name.empty()) return {};
  std::wstring folder(appData);
  if (folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  return folder + std::wstring(name);
}

std::wstring webViewDataFolder() {
  std::wstring executable(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        GetModuleFileNameW(nullptr, executable.data(), static_cast<DWORD>(executable.size()));
    if (length == 0) return {};
    // A path that does not fit is cut and reported with the full buffer size, so only a smaller
    // length is a whole path; otherwise 260 characters become 520, and so on.
    if (length < executable.size()) {
      executable.resize(length);
      break;
    }
    executable.resize(executable.size() * 2);
  }
  const wchar_t* appData = _wgetenv(L"AppData");
  return webViewDataFolderFor(appData ? appData : L"", executable);
}

}  // namespace fennex::shell::webview2
