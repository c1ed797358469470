#pragma once

#include <memory>

// One owner for a C library's handle: UniqueHandle<CURL, curl_easy_cleanup>,
// UniqueHandle<GError, g_error_free>. The release function runs once, never on null.
namespace fennex::base {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* handle) const noexcept {
    if (handle != nullptr) Release(handle);
  }
};

template <class T, auto Release>
using UniqueHandle = std::unique_ptr<T, ReleaseWith<Release>>;

}  // namespace fennex::base
