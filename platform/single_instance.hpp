#pragma once

// The single-instance guard: a named, per-user lock that marks one running Fennex process.
// On Linux it is an exclusive flock on a file; the kernel drops it when the process ends, even
// on a crash, so a stale lock never blocks a new start.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace fennex::platform {

// Errors of createMutex that are not the system's own. The system's errors come as errno values in
// std::system_category(), so error.message() is always the text to show.
enum class MutexError {
  alreadyExists = 1,  // another process holds the lock (Windows' ERROR_ALREADY_EXISTS)
};

const std::error_category& mutexCategory() noexcept;
std::error_code make_error_code(MutexError error) noexcept;

}  // namespace fennex::platform

template <>
struct std::is_error_code_enum<fennex::platform::MutexError> : std::true_type {};

namespace fennex::platform {

struct MutexResult;

// An open lock file. Destroying it closes the file, which releases the lock if this handle holds
// it. Move-only.
class InstanceMutex {
 public:
  InstanceMutex(InstanceMutex&& other) noexcept;
  InstanceMutex& operator=(InstanceMutex&& other) noexcept;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  ~InstanceMutex();

 private:
  friend MutexResult createMutex(std::string_view name);
  explicit InstanceMutex(int fd) noexcept : fd_(fd) {}
  int fd_;
};

struct MutexResult {
  // Present when this process now holds the lock, and also when another process holds it (the
  // handle then keeps the file open without the lock), as a Windows named mutex would be.
  // Absent on a system error.
  std::optional<InstanceMutex> mutex;
  // Empty when this process holds the lock; MutexError::alreadyExists when another one does;
  // otherwise the system's error.
  std::error_code error;
};

// Takes the lock called `name` without waiting: $XDG_RUNTIME_DIR/<name>.lock, or, without a usable
// XDG_RUNTIME_DIR, <temp folder>/<name>-<uid>.lock. The file is created 0600 and never followed
// through a symbolic link; one that belongs to another user is refused. `name` must be a plain file
// name (no '/').
MutexResult createMutex(std::string_view name);

// Where createMutex(name) keeps its lock file, for diagnostics and tests.
std::filesystem::path mutexLockPath(std::string_view name);

}  // namespace fennex::platform
