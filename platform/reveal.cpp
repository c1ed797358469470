#include "platform/reveal.hpp"

#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/detached_thread.hpp"
#include "platform/file_manager.hpp"

// The handler that tests replace, and the thread each file manager call runs on; the call itself
// lives in each system's folder.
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

void showInFileManager(RevealKind kind, const std::filesystem::path& path) {
  try {
    base::startDetachedThread([kind, path] {
      try {
        detail::openFileManager(kind, path);
      } catch (const std::exception& fault) {
        std::fprintf(stderr, "file manager: %s\n", fault.what());
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: the file manager is a courtesy, the download is done either way.
  }
}

RevealHandler replaceRevealHandler(RevealHandler replacement) {
  std::lock_guard lock(handlerMutex);
  return std::exchange(handler, std::move(replacement));
}

}  // namespace fennex::platform
