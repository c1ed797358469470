#pragma once

#include <windows.h>

#include <objbase.h>

#include <type_traits>
#include <utility>

// COM for callers that may run on any thread: one owner per interface pointer, and COM started on
// the calling thread for as long as a call needs it.
namespace fennex::platform::win32 {

// Owns one reference to a COM interface and releases it once.
template <class Interface>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(ComPtr&& other) noexcept : pointer_(std::exchange(other.pointer_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      pointer_ = std::exchange(other.pointer_, nullptr);
    }
    return *this;
  }
  // An interface is also a pointer to the interfaces it derives from (a frame is a bitmap source).
  template <class Derived>
  requires std::is_base_of_v<Interface, Derived> ComPtr(ComPtr<Derived>&& other)
  noexcept : pointer_(other.release()) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() { reset(); }

  Interface* get() const noexcept { return pointer_; }
  Interface* operator->() const noexcept { return pointer_; }
  explicit operator bool() const noexcept { return pointer_ != nullptr; }
  // For a call that hands out a new reference: whatever was held is released first.
  Interface** put() noexcept {
    reset();
    return &pointer_;
  }
  void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }
  Interface* release() noexcept { return std::exchange(pointer_, nullptr); }
  void reset() noexcept {
    if (Interface* pointer = std::exchange(pointer_, nullptr)) pointer->Release();
  }

 private:
  Interface* pointer_ = nullptr;
};

// COM on the calling thread for this object's life: the multithreaded apartment where the thread
// has none yet (balanced at the end, S_FALSE included); a thread already in a single-threaded
// apartment keeps it, since COM is usable there as it is.
class ComOnThisThread {
 public:
  ComOnThisThread() noexcept : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComOnThisThread(const ComOnThisThread&) = delete;
  ComOnThisThread& operator=(const ComOnThisThread&) = delete;
  ~ComOnThisThread() {
    if (SUCCEEDED(result_)) CoUninitialize();
  }

  bool usable() const noexcept { return SUCCEEDED(result_) || result_ == RPC_E_CHANGED_MODE; }
  HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace fennex::platform::win32
