#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

// Files the start-up check's tests work with: the SDK's WebView2Loader.dll (signed by Microsoft
// Corporation) and this test program (signed by no one).
namespace fennex::shell::webview2::test {

// The build names the SDK's loader by its host path, which Wine shows on drive Z:.
inline std::filesystem::path sdkLoaderDll() {
#ifdef FENNEX_WEBVIEW2_LOADER_PATH
  return std::filesystem::path(FENNEX_WEBVIEW2_LOADER_PATH).make_preferred();
#else
  return {};
#endif
}

inline std::filesystem::path thisProgram() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  return std::filesystem::path(std::wstring(buffer.data(), length));
}

}  // namespace fennex::shell::webview2::test
