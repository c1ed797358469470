/*
 * Creates a new file through a Win32 handle, writes to it in steps, closes it and moves files into
 * place. The handle sits in native_ as an integer, with kClosed marking that none is held.
 * Failures come back as text naming the path; creating and moving also tell whether the name was
 * taken.
 */
#include "platform/output_file.hpp"

#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/atomic_file.hpp"

namespace fennex::platform {
namespace {

HANDLE handleOf(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

// CreateFileW with CREATE_NEW reports the first code, MoveFileExW without replacement the second.
bool nameInUse(DWORD code) {
  return code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
}

}  // namespace

std::expected<OutputFile::Native, CreateFileError> OutputFile::openNative(
    const std::filesystem::path& path, const std::filesystem::path& shownAs) {
  // Readers (a preview, the file manager) may look while the file is written, and the user may
  // delete it meanwhile, as on Linux.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<Native>(file);
  const DWORD code = GetLastError();
  return std::unexpected(
      CreateFileError{.nameTaken = nameInUse(code),
                      .message = describeFileError("open", shownAs, static_cast<int>(code))});
}

std::expected<void, std::string> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    // WriteFile counts in a DWORD, so a span goes out in steps of at most 1 GiB: 2.5 GiB takes 1,
    // 1 and 0.5.
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(native_), bytes.data(), step, &written, nullptr)) {
      return std::unexpected(
          describeFileError("write", shownAs_, static_cast<int>(GetLastError())));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (native_ == kClosed) return {};
  // Marked closed even if CloseHandle fails, so a second call returns success without touching the
  // handle again.
  const BOOL closed = CloseHandle(handleOf(std::exchange(native_, kClosed)));
  // Read before DeleteFileW, which could overwrite the code.
  const DWORD code = GetLastError();
  if (removeOnClose_) DeleteFileW(path_.c_str());
  if (!closed) {
    return std::unexpected(describeFileError("close", shownAs_, static_cast<int>(code)));
  }
  return {};
}

std::expected<void, CreateFileError> moveFile(const std::filesystem::path& from,
                                              const std::filesystem::path& to, bool replace) {
  // Without MOVEFILE_COPY_ALLOWED, a move to another volume fails rather than becoming a copy.
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(from.c_str(), to.c_str(), flags)) return {};
  const DWORD code = GetLastError();
  return std::unexpected(
      CreateFileError{.nameTaken = nameInUse(code),
                      .message = describeFileError("rename", to, static_cast<int>(code))});
}

}  // namespace fennex::platform
