#include "platform/reveal.hpp"

#include <mutex>
#include <utility>

// The handler that tests replace; the file manager itself lives in each system's folder.
namespace fennex::platform {
namespace {

std::mutex handlerMutex;  // guards handler
RevealHandler handler;

void dispatch(RevealKind kind, const std::filesystem::path& path) {
  RevealHandler current;
  {
    std::lock_guard lock(handlerMutex);
    current = handler;
  }
  if (current) {
    current(kind, path);
  } else {
    showInFileManager(kind, path);
  }
}

}  // namespace

void revealFile(const std::filesystem::path& path) {
  dispatch(RevealKind::selectFile, path);
}

void revealFolder(const std::filesystem::path& path) {
  dispatch(RevealKind::openFolder, path);
}

RevealHandler replaceRevealHandler(RevealHandler replacement) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(handler, std::move(replacement));
}

}  // namespace fennex::platform
