#include "platform/data_folder.hpp"

#include <cstdlib>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

bool isFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::unexpected<std::string> failure(std::string_view operation, const std::filesystem::path& path,
                                     DWORD code) {
  return std::unexpected(describeFileError(operation, path, static_cast<int>(code)));
}

}  // namespace

std::filesystem::path dataFolder() {
  // The wide environment: the narrow one is in the ANSI code page and garbles Chinese names.
  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (appData != nullptr && *appData != L'\0') return std::filesystem::path(appData) / L"Fennex";
  return L"Fennex";
}

// Folders under the user profile (where APPDATA points) inherit access rules that admit the user,
// the system and administrators only, so no access-control work is needed here.
std::expected<std::filesystem::path, std::string> createPrivateFolder(
    const std::filesystem::path& folder) {
  // Up to the first ancestor that exists: drive roots and network shares cannot be created and
  // give odd errors when one tries.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path part = folder; !part.empty(); part = part.parent_path()) {
    if (GetFileAttributesW(part.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) break;
    missing.push_back(part);
    if (part.parent_path() == part) break;
  }
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    if (CreateDirectoryW(part->c_str(), nullptr) != 0) continue;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS && isFolder(GetFileAttributesW(part->c_str()))) continue;
    return failure("mkdir", *part, error);
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return failure("stat", folder, GetLastError());
  if (!isFolder(attributes)) return failure("mkdir", folder, ERROR_ALREADY_EXISTS);
  return folder;
}

}  // namespace fennex::platform
