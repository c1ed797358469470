#include "platform/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.hpp"

namespace fennex::platform {

std::expected<OutputFile::Native, CreateFileError> OutputFile::openNative(
    const std::filesystem::path& path, bool exclusive) {
  const int fd =
      ::open(path.c_str(), (exclusive ? O_EXCL : O_TRUNC) | O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int code = errno;
  return std::unexpected(CreateFileError{.nameTaken = code == EEXIST,
                                         .message = describeFileError("open", path, code)});
}

std::expected<void, std::string> OutputFile::write(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(static_cast<int>(native_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(describeFileError("write", path_, errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> OutputFile::close() {
  if (native_ == kClosed) return {};
  const int result = ::close(static_cast<int>(std::exchange(native_, kClosed)));
  const int code = errno;
  if (removeOnClose_) ::unlink(path_.c_str());
  if (result != 0) return std::unexpected(describeFileError("close", path_, code));
  return {};
}

}  // namespace fennex::platform
