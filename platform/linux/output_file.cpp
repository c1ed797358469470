/*
 * Creates, writes, closes and renames files through Linux system calls, turning errno into a
 * described error. Creation and a move without replacing report an existing name as nameTaken,
 * which sets it apart from other failures. The descriptor stays in native_ until close() swaps in
 * kClosed, so writing has to come before that.
 */
#include "platform/output_file.hpp"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.hpp"

namespace fennex::platform {

std::expected<OutputFile::Native, CreateFileError> OutputFile::openNative(
    const std::filesystem::path& path, const std::filesystem::path& shownAs) {
  const int fd = ::open(path.c_str(), O_EXCL | O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int code = errno;
  return std::unexpected(CreateFileError{.nameTaken = code == EEXIST,
                                         .message = describeFileError("open", shownAs, code)});
}

std::expected<void, std::string> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0) {
      // A signal arrived before any byte was written, so the same span is tried again.
      if (errno == EINTR) continue;
      return std::unexpected(describeFileError("write", shownAs_, errno));
    }
    // The system may take only part: if 4 of 10 bytes go out, the next round sends the other 6.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (native_ == kClosed) return {};
  // kClosed is stored even if the call fails, so a second close() cannot hit a descriptor number
  // that has been reused.
  const int result = ::close(static_cast<int>(std::exchange(native_, kClosed)));
  // Saved now because unlink may overwrite errno.
  const int code = errno;
  if (removeOnClose_) ::unlink(path_.c_str());
  if (result != 0) return std::unexpected(describeFileError("close", shownAs_, code));
  return {};
}

std::expected<void, CreateFileError> moveFile(const std::filesystem::path& from,
                                              const std::filesystem::path& to, bool replace) {
  int code = 0;
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    code = errno;
  } else {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    code = errno;
    if (code == EINVAL || code == ENOSYS) {
      // A file system without the flag: a second link claims the name just as exclusively.
      if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return {};
      }
      code = errno;
    }
  }
  return std::unexpected(CreateFileError{.nameTaken = code == EEXIST,
                                         .message = describeFileError("rename", to, code)});
}

}  // namespace fennex::platform
