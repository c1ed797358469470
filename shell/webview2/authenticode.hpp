#pragma once

#include <windows.h>

#include <expected>
#include <filesystem>
#include <string>

namespace fennex::shell::webview2 {

inline constexpr const wchar_t* kMicrosoftOrganisation = L"Microsoft Corporation";

// Whether `file` carries a valid Authenticode signature (revocation checked along the whole chain)
// whose leaf signer's organisation is exactly Microsoft Corporation. On refusal, says why in a
// phrase that follows "The file " (for example "is not signed"). `open`, when given, is a handle
// to the same file that the caller holds against replacement until it has used the file.
std::expected<void, std::string> checkMicrosoftSignature(const std::filesystem::path& file,
                                                         HANDLE open = nullptr);

}  // namespace fennex::shell::webview2
