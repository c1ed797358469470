#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

// Whole-file reads and crash-safe whole-file replacement.
namespace fennex::platform {

struct FileError {
  int code = 0;         // the system's error number (errno on Linux, GetLastError() on Windows)
  std::string message;  // "open /x/history.json: permission denied"

  bool notFound() const;
};

// The error text of a failed file operation in the system's words, lower case as in
// "open /x/y: permission denied" (Linux) or "open C:\x\y: access is denied" (Windows, without the
// system's closing full stop). The path is written in UTF-8.
std::string describeFileError(std::string_view operation, const std::filesystem::path& path,
                              int code);

// Reads the whole file.
std::expected<std::string, FileError> readWholeFile(const std::filesystem::path& path);

// Replaces `target` with `contents` so that a reader, a crash or a full disk sees either the old
// file or the new one, never a mix: a temporary file in the same folder is written, flushed to
// disk, given exactly `mode` and renamed over the target, then the folder is flushed. On Windows
// the rename is MoveFileExW with write-through and `mode` has no meaning. On failure the old file
// is untouched, the temporary is gone and the error names the target.
std::expected<void, std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       std::filesystem::perms mode);

}  // namespace fennex::platform
