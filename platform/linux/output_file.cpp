#include "platform/output_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.hpp"

namespace fennex::platform {
namespace {

std::expected<int, CreateFileError> openFile(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) return fd;
  const int code = errno;
  return std::unexpected(CreateFileError{.nameTaken = code == EEXIST,
                                         .message = describeFileError("open", path, code)});
}

}  // namespace

std::expected<OutputFile, CreateFileError> OutputFile::replace(const std::filesystem::path& path) {
  auto opened = openFile(path, O_TRUNC);
  if (!opened) return std::unexpected(std::move(opened.error()));
  return OutputFile(*opened, path);
}

std::expected<OutputFile, CreateFileError> OutputFile::createNew(
    const std::filesystem::path& path) {
  auto opened = openFile(path, O_EXCL);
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
