#pragma once

#include <windows.h>

#include <functional>
#include <future>
#include <memory>
#include <utility>

// Work handed to the window's thread from any thread, through the window's own message queue.
namespace fennex::shell::webview2 {

inline constexpr UINT kRunWorkMessage = WM_APP + 1;

using UiWork = std::function<void()>;

// Queues `work` for the window's thread; false when the window is gone (the work is dropped).
inline bool postToUi(HWND window, UiWork work) {
  auto owned = std::make_unique<UiWork>(std::move(work));
  if (!window || !PostMessageW(window, kRunWorkMessage, 0, reinterpret_cast<LPARAM>(owned.get())))
    return false;
  (void)owned.release();  // the window procedure takes it back
  return true;
}

// In the window procedure, for kRunWorkMessage.
inline void runPostedWork(LPARAM message) {
  const std::unique_ptr<UiWork> work(reinterpret_cast<UiWork*>(message));
  (*work)();
}

// Runs `work` on the window's thread and waits for its result; `fallback` when the window is gone.
template <class Result>
Result runOnUiAndWait(HWND window, std::function<Result()> work, Result fallback) {
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  const bool posted = postToUi(window, [promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  if (!posted) return fallback;
  return future.get();
}

}  // namespace fennex::shell::webview2
