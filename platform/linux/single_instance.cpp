#include "platform/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>

namespace fennex::platform {

namespace {

std::error_code systemError(int value) {
  return {value, std::system_category()};
}

bool isPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::filesystem::path tempFolder() {
  std::error_code error;
  auto folder = std::filesystem::temp_directory_path(error);
  return error ? std::filesystem::path("/tmp") : folder;
}

}  // namespace

InstanceMutex::InstanceMutex(InstanceMutex&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceMutex::~InstanceMutex() {
  if (fd_ >= 0) ::close(fd_);
}

std::filesystem::path mutexLockPath(std::string_view name) {
  // The runtime folder is private to the user's session, so the bare name is enough there. The
  // shared temp folder needs the user id in the name to keep users apart.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::filesystem::path(runtime) / (std::string(name) + ".lock");
  }
  return tempFolder() / (std::string(name) + "-" + std::to_string(::geteuid()) + ".lock");
}

MutexResult createMutex(std::string_view name) {
  if (!isPlainFileName(name)) return {std::nullopt, systemError(EINVAL)};
  const auto path = mutexLockPath(name);

  int fd = -1;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return {std::nullopt, systemError(errno)};
  InstanceMutex handle(fd);

  // In the shared temp folder another user could have planted the file first; trusting it would
  // let that user hold our lock.
  struct stat status {};
  if (::fstat(fd, &status) != 0) return {std::nullopt, systemError(errno)};
  if (!S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
    return {std::nullopt, systemError(EACCES)};
  }

  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return {std::move(handle), MutexError::alreadyExists};
    return {std::nullopt, systemError(error)};
  }
  return {std::move(handle), {}};
}

}  // namespace fennex::platform
