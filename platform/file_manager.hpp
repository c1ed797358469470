#pragma once

#include <filesystem>

#include "platform/reveal.hpp"

// Each system's own way of showing a file or folder: the file manager over the session bus on
// Linux, explorer on Windows. It may block; showInFileManager runs it on a thread of its own.
namespace fennex::platform::detail {

void openFileManager(RevealKind kind, const std::filesystem::path& path);

}  // namespace fennex::platform::detail
