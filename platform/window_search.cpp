#include <chrono>
#include <thread>
#include <utility>

#include "platform/window_lookup.hpp"

namespace fennex::platform {
namespace {

// The running instance may still be creating its window or setting its title.
constexpr int kAttempts = 5;
constexpr auto kPauseAfterAttempt = std::chrono::milliseconds(200);

}  // namespace

WindowSearch findWindowWithRetry(std::string_view title) {
  WindowSearch last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    last = findWindow(title);
    if (last.window && verifyWindowTitle(*last.window, title)) return last;
    std::this_thread::sleep_for(kPauseAfterAttempt);
  }
  return {std::nullopt, std::move(last.error)};
}

}  // namespace fennex::platform
