#include <chrono>
#include <thread>
#include <utility>

#include "base/wide_text.hpp"
#include "platform/window_lookup.hpp"

namespace fennex::platform {
namespace {

// The running instance may still be creating its window or setting its title.
constexpr int kAttempts = 5;
constexpr auto kPauseAfterAttempt = std::chrono::milliseconds(200);
// GetWindowTextW into 256 units keeps at most 255 and the terminator.
constexpr std::size_t kTitleUnits = 255;

}  // namespace

bool isInstanceWindow(const WindowFacts& window, std::string_view className,
                      std::string_view title) {
  if (window.title.empty() || window.windowClass != base::utf16FromUtf8(className)) return false;
  const std::u16string_view read = std::u16string_view(window.title).substr(0, kTitleUnits);
  return read == base::utf16FromUtf8(title);
}

WindowSearch findWindowWithRetry(std::string_view className, std::string_view title) {
  std::string lastError;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const WindowSearch found = findWindow(className, title);
    if (found && verifyWindowTitle(*found, className, title)) return found;
    lastError = found ? std::string() : found.error();
    std::this_thread::sleep_for(kPauseAfterAttempt);
  }
  return std::unexpected(std::move(lastError));
}

}  // namespace fennex::platform
