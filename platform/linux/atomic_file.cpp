#include "platform/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace fennex::platform {
namespace {

// Owns one file descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a failing close (late write-back errors) can be reported.
  int close() { return ::close(std::exchange(fd_, -1)); }

 private:
  int fd_;
};

std::string errnoText(int code) {
  char buffer[256];
  std::string text = ::strerror_r(code, buffer, sizeof buffer);
  if (!text.empty()) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

// Removes the temporary on every way out unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

bool FileError::notFound() const {
  return code == ENOENT;
}

std::string describeFileError(std::string_view operation, const std::filesystem::path& path,
                              int code) {
  std::string text(operation);
  text += ' ';
  text += path.string();
  text += ": ";
  text += errnoText(code);
  return text;
}

std::expected<std::string, FileError> readWholeFile(const std::filesystem::path& path) {
  auto fail = [&](std::string_view operation) {
    int code = errno;
    return std::unexpected(FileError{code, describeFileError(operation, path, code)});
  };
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return fail("open");
  std::string contents;
  char buffer[16 * 1024];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail("read");
    }
    if (got == 0) break;
    contents.append(buffer, static_cast<std::size_t>(got));
  }
  return contents;
}

std::expected<void, std::string> replaceFileAtomically(const std::filesystem::path& target,
                                                       std::string_view contents,
                                                       std::filesystem::perms mode) {
  auto fail = [&](std::string_view operation) {
    return std::unexpected(describeFileError(operation, target, errno));
  };
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  // A dot name keeps the temporary out of sight; the X's make it unique among writers.
  std::string name = ".";  // built step by step: GCC 12 -O3 warns falsely on one concatenation
  name += target.filename().string();
  name += ".tmp-XXXXXX";
  std::string pattern = (folder / name).string();
  Fd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd.valid()) return fail("open");
  TemporaryFile temporary(pattern);

  if (!writeAll(fd.get(), contents)) return fail("write");
  if (::fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod");
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (fd.close() != 0) return fail("close");
  if (::rename(temporary.path().c_str(), target.c_str()) != 0) return fail("rename");
  temporary.release();

  // Makes the rename itself durable. The new file is already in place, so a folder that cannot
  // be flushed (some file systems refuse) is not reported as a failed write.
  Fd folderFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folderFd.valid()) ::fsync(folderFd.get());
  return {};
}

}  // namespace fennex::platform
