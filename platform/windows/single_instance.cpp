#include "platform/single_instance.hpp"

#include <string>
#include <utility>

#include "platform/windows/win32.hpp"

namespace fennex::platform {

namespace {

std::error_code systemError(DWORD code) {
  return {static_cast<int>(code), std::system_category()};
}

}  // namespace

InstanceMutex::InstanceMutex(InstanceMutex&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

InstanceMutex::~InstanceMutex() {
  const win32::Handle owned(handle_);
}

MutexResult createMutex(std::string_view name) {
  // An empty name would make an unnamed mutex that nobody else can ever see.
  if (name.empty()) return {std::nullopt, systemError(ERROR_INVALID_NAME)};
  const std::wstring wide = win32::widen(name);
  // Not owned initially: holding the handle is what marks the running instance, as the named
  // object lives while any handle to it is open.
  win32::Handle handle(CreateMutexW(nullptr, FALSE, wide.c_str()));
  const DWORD error = GetLastError();
  if (!handle) return {std::nullopt, systemError(error)};
  InstanceMutex mutex(handle.release());
  if (error == ERROR_ALREADY_EXISTS) return {std::move(mutex), MutexError::alreadyExists};
  return {std::move(mutex), {}};
}

}  // namespace fennex::platform
