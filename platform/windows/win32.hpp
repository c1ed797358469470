#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "base/wide_text.hpp"

// What every Windows source of the platform layer needs: an owner for kernel handles and the
// UTF-8 / UTF-16 conversions at the system boundary.
namespace fennex::platform::win32 {

// Owns one kernel handle (file, process, thread, mutex) and closes it once. Both null and
// INVALID_HANDLE_VALUE mean none, since CreateFileW and CreateMutexW fail with different ones.
class Handle {
 public:
  Handle() noexcept = default;
  explicit Handle(HANDLE handle) noexcept : handle_(handle) {}
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  bool valid() const noexcept { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const noexcept { return valid(); }
  // Closes now; false (with GetLastError set) when closing failed, as a late write error can.
  bool close() noexcept {
    const HANDLE handle = std::exchange(handle_, nullptr);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
  }
  void reset() noexcept { (void)close(); }
  HANDLE release() noexcept { return std::exchange(handle_, nullptr); }

 private:
  HANDLE handle_ = nullptr;
};

// The conversions at the system boundary.
using base::narrow;
using base::widen;

}  // namespace fennex::platform::win32
