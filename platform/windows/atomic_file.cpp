#include "platform/atomic_file.hpp"

#include <algorithm>
#include <atomic>
#include <cwctype>
#include <iterator>
#include <limits>
#include <string>

#include "base/utf8_path.hpp"
#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

// The system's text for an error code, as "access is denied": Windows writes "Access is
// denied.\r\n", which reads oddly after "open C:\x: ".
std::string systemText(DWORD code) {
  wchar_t buffer[512];
  DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                               code, 0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  while (units > 0 && (buffer[units - 1] == L'\r' || buffer[units - 1] == L'\n' ||
                       buffer[units - 1] == L' ' || buffer[units - 1] == L'.')) {
    --units;
  }
  if (units == 0) return "error " + std::to_string(code);
  buffer[0] = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(buffer[0])));
  return win32::narrow(std::wstring_view(buffer, units));
}

// Removes the temporary on every way out unless it has been moved into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) DeleteFileW(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

// A name no other writer of this folder uses: the process id, the time and a counter, tried
// afresh when a file of that name is already there.
std::filesystem::path temporaryName(const std::filesystem::path& target, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L".";
  name += target.filename().wstring();
  name += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter++) + L"-" +
          std::to_wstring(attempt);
  std::filesystem::path folder = target.parent_path();
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

bool writeAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(
        std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max() / 2));
    DWORD written = 0;
    if (WriteFile(file, data.data(), chunk, &written, nullptr) == 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

bool FileError::notFound() const {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

std::string describeFileError(std::string_view operation, const std::filesystem::path& path,
                              int code) {
  std::string text(operation);
  text += ' ';
  text += utf8FromPath(path);
  text += ": ";
  text += systemText(static_cast<DWORD>(code));
  return text;
}

std::expected<std::string, FileError> readWholeFile(const std::filesystem::path& path) {
  auto fail = [&](std::string_view operation) {
    const int code = static_cast<int>(GetLastError());
    return std::unexpected(FileError{code, describeFileError(operation, path, code)});
  };
  // Sharing delete as well lets a writer replace the file while we read the old one.
  const win32::Handle file(CreateFileW(path.c_str(), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return fail("open");
  std::string contents;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0) return fail("read");
    if (got == 0) break;
    contents.append(buffer, got);
  }
  return contents;
}

// `mode` is ignored: a Windows file has access rules, not permission bits, and the new file
// inherits the folder's, which are private in the data folder.
std::expected<void, std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       std::filesystem::perms /*mode*/) {
  auto fail = [&](std::string_view operation) {
    return std::unexpected(describeFileError(operation, target, static_cast<int>(GetLastError())));
  };
  win32::Handle file;
  std::filesystem::path temporaryPath;
  for (unsigned attempt = 0; !file; ++attempt) {
    temporaryPath = temporaryName(target, attempt);
    file = win32::Handle(CreateFileW(temporaryPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file && (GetLastError() != ERROR_FILE_EXISTS || attempt >= 100)) return fail("open");
  }
  TemporaryFile temporary(temporaryPath);

  if (!writeAll(file.get(), contents)) return fail("write");
  if (FlushFileBuffers(file.get()) == 0) return fail("sync");
  if (!file.close()) return fail("close");
  // Write-through: the call returns once the rename is on disk, as the folder flush does on Linux.
  if (MoveFileExW(temporary.path().c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
    return fail("rename");
  }
  temporary.release();
  return {};
}

}  // namespace fennex::platform
