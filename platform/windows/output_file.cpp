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

std::expected<std::intptr_t, CreateFileError> openFile(const std::filesystem::path& path,
                                                       DWORD disposition) {
  // Readers (a preview, the file manager) may look while the file is written, and the user may
  // delete it meanwhile, as on Linux.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) return reinterpret_cast<std::intptr_t>(file);
  const DWORD code = GetLastError();
  return std::unexpected(
      CreateFileError{.nameTaken = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS,
                      .message = describeFileError("open", path, static_cast<int>(code))});
}

}  // namespace

std::expected<OutputFile, CreateFileError> OutputFile::replace(const std::filesystem::path& path) {
  auto opened = openFile(path, CREATE_ALWAYS);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path);
}

std::expected<OutputFile, CreateFileError> OutputFile::createNew(
    const std::filesystem::path& path) {
  auto opened = openFile(path, CREATE_NEW);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path);
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : native_(std::exchange(other.native_, kClosed)),
      path_(std::move(other.path_)),
      removeOnClose_(other.removeOnClose_) {}

OutputFile::~OutputFile() {
  (void)close();
}

std::expected<void, std::string> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const DWORD step = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(native_), bytes.data(), step, &written, nullptr)) {
      return std::unexpected(describeFileError("write", path_, static_cast<int>(GetLastError())));
    }
    bytes = bytes.subspan(written);
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (native_ == kClosed) return {};
  const BOOL closed = CloseHandle(handleOf(std::exchange(native_, kClosed)));
  const DWORD code = GetLastError();
  if (removeOnClose_) DeleteFileW(path_.c_str());
  if (!closed) return std::unexpected(describeFileError("close", path_, static_cast<int>(code)));
  return {};
}

}  // namespace fennex::platform
