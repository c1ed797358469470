#pragma once

// The single-instance guard: a named, per-user lock that marks one running Fennex process.
// On Windows it is a named mutex in the user's session; on Linux an exclusive flock on a file.
// Either way the system drops it when the process ends, even on a crash, so a stale lock never
// blocks a new start.

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace fennex::platform {

// Errors of createMutex that are not the system's own. The system's errors come in
// std::system_category() (errno values on Linux, GetLastError() codes on Windows), so
// error.message() is always the text to show.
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

// An open named mutex (Windows) or lock file (Linux). Destroying it closes the handle, which
// releases the lock if this handle holds it. It can be moved into a new one, not assigned.
class InstanceMutex {
 public:
  InstanceMutex(InstanceMutex&& other) noexcept;
  InstanceMutex(const InstanceMutex&) = delete;
  InstanceMutex& operator=(const InstanceMutex&) = delete;
  ~InstanceMutex();

 private:
  friend MutexResult createMutex(std::string_view name);
#ifdef _WIN32
  explicit InstanceMutex(void* handle) noexcept : handle_(handle) {}
  void* handle_;  // the mutex's HANDLE; null once moved from
#else
  explicit InstanceMutex(int fd) noexcept : fd_(fd) {}
  int fd_;
#endif
};

struct MutexResult {
  // Present when this process now holds the lock, and also when another process holds it (the
  // handle then keeps the mutex, or the file, open without owning the lock), as CreateMutexW
  // hands one out. Absent on a system error.
  std::optional<InstanceMutex> mutex;
  // Empty when this process holds the lock; MutexError::alreadyExists when another one does;
  // otherwise the system's error.
  std::error_code error;
};

// Takes the lock called `name` (UTF-8) without waiting.
// Windows: CreateMutexW with that name in the session's namespace; ERROR_ALREADY_EXISTS means
// another process made it first. An empty name is refused (it would make an unnamed mutex).
// Linux: $XDG_RUNTIME_DIR/<name>.lock, or, without a usable XDG_RUNTIME_DIR,
// <temp folder>/<name>-<uid>.lock. The file is created 0600 and never followed through a symbolic
// link; one that belongs to another user is refused. `name` must be a plain file name (no '/').
MutexResult createMutex(std::string_view name);

#ifndef _WIN32
// Where createMutex(name) keeps its lock file, for diagnostics and tests. A named mutex has no
// file, so Windows has no counterpart.
std::filesystem::path mutexLockPath(std::string_view name);
#endif

}  // namespace fennex::platform
