#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace fennex::shell::webview2 {

// The name the bootstrapper is saved under in the temporary folder.
inline constexpr const wchar_t* kBootstrapperFileName = L"MicrosoftEdgeWebview2Setup.exe";

// Downloads the bootstrapper from `url` into `folder`, runs it only when Microsoft signed it, and
// deletes it afterwards whatever happened. The installer's exit status, or the error text for the
// user (download failed, refused signature, could not start). Shows nothing itself.
std::expected<DWORD, std::string> installWithBootstrapper(std::string_view url,
                                                          const std::filesystem::path& folder);

}  // namespace fennex::shell::webview2
