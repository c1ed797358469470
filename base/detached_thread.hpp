#pragma once

#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <process.h>

#include <cerrno>
#endif

namespace fennex::base {

// Runs `work` on a thread of its own that nobody waits for (page calls, transfers, Explorer
// starts); throws std::system_error when no thread can be started.
inline void startDetachedThread(std::function<void()> work) {
#ifdef _WIN32
  // MinGW's std::thread::detach races with the new thread's start: under Wine, some of many
  // detached threads never ran their work or crashed reading it. A C runtime thread started with
  // _beginthread closes its own handle when it ends.
  using Work = std::function<void()>;
  auto owned = std::make_unique<Work>(std::move(work));
  const auto run = [](void* data) {
    const std::unique_ptr<Work> mine(static_cast<Work*>(data));
    (*mine)();
  };
  if (_beginthread(run, 0, owned.get()) == static_cast<std::uintptr_t>(-1))
    throw std::system_error(errno, std::generic_category(), "cannot start a thread");
  (void)owned.release();  // the thread owns it now
#else
  std::thread(std::move(work)).detach();
#endif
}

}  // namespace fennex::base
