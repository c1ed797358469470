#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8_path.hpp"
#include "platform/atomic_file.hpp"

// The system's words for the file errors the tests provoke. Linux's are spelled out; Windows'
// come from the system's message table for the code Windows gives.
namespace fennex::test {

// A path that goes through a plain file as if it were a folder.
inline std::string notAFolderError(std::string_view operation, const std::filesystem::path& path) {
#ifdef _WIN32
  constexpr int kPathNotFound = 3;  // ERROR_PATH_NOT_FOUND
  return platform::describeFileError(operation, path, kPathNotFound);
#else
  return std::string(operation) + " " + utf8FromPath(path) + ": not a directory";
#endif
}

// A file that cannot replace a folder of the same name.
inline std::string isAFolderError(std::string_view operation, const std::filesystem::path& path) {
#ifdef _WIN32
  constexpr int kAccessDenied = 5;  // ERROR_ACCESS_DENIED
  return platform::describeFileError(operation, path, kAccessDenied);
#else
  return std::string(operation) + " " + utf8FromPath(path) + ": is a directory";
#endif
}

}  // namespace fennex::test
