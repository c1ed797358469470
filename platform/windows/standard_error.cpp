#include "platform/standard_error.hpp"

#include <windows.h>

#include <cstdio>

namespace fennex::platform {

void connectStandardError() {
  const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
  if (given != nullptr && given != INVALID_HANDLE_VALUE) return;  // redirected: already there
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from Explorer: nowhere to write
  std::FILE* ignored = nullptr;
  (void)freopen_s(&ignored, "CONOUT$", "w", stderr);
}

}  // namespace fennex::platform
