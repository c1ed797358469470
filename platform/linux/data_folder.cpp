/*
 * Picks the per-user folder from the environment and makes it with mode 0700. dataFolder only
 * computes a path and touches no disk; createPrivateFolder does the making and checking.
 */
#include "platform/data_folder.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/atomic_file.hpp"

namespace fennex::platform {
namespace {

const char* nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  // An empty variable counts as unset; otherwise the base would vanish and leave a path relative
  // to the working directory.
  return value != nullptr && *value != '\0' ? value : nullptr;
}

constexpr mode_t kPrivateFolder = 0700;

}  // namespace

std::filesystem::path dataFolder() {
  if (const char* appData = nonEmptyVariable("APPDATA")) {
    return std::filesystem::path(appData) / "Fennex";
  }
  if (const char* dataHome = nonEmptyVariable("XDG_DATA_HOME")) {
    return std::filesystem::path(dataHome) / "Fennex";
  }
  if (const char* home = nonEmptyVariable("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / "Fennex";
  }
  return "Fennex";
}

std::expected<std::filesystem::path, std::string> createPrivateFolder(
    const std::filesystem::path& folder) {
  // Walks down from the first missing ancestor so that every folder made here is private.
  std::filesystem::path partial;
  for (const std::filesystem::path& part : folder) {
    partial /= part;
    // Parents that exist answer EEXIST and keep their mode; only the final folder is narrowed
    // below.
    if (::mkdir(partial.c_str(), kPrivateFolder) == 0 || errno == EEXIST) continue;
    return std::unexpected(describeFileError("mkdir", partial, errno));
  }
  struct stat info {};
  // EEXIST also comes back for a plain file of that name, so the type still needs checking.
  if (::stat(folder.c_str(), &info) != 0) {
    return std::unexpected(describeFileError("stat", folder, errno));
  }
  if (!S_ISDIR(info.st_mode)) {
    return std::unexpected(describeFileError("mkdir", folder, ENOTDIR));
  }
  // Best effort: a folder we cannot narrow still works.
  if ((info.st_mode & 07777) != kPrivateFolder) ::chmod(folder.c_str(), kPrivateFolder);
  return folder;
}

}  // namespace fennex::platform
