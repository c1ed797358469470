#pragma once

#include <windows.h>

namespace fennex::shell::webview2 {

// The translucent, frameless look: the system's shadow and rounded corners, and the acrylic
// backdrop (Windows 11 22621 and later) or the blur-behind accent (earlier systems). What a system
// does not offer is skipped.
void applyBackdrop(HWND window);

// Windows' real build number (GetVersionEx lies to programs without a matching manifest entry).
DWORD windowsBuildNumber();

}  // namespace fennex::shell::webview2
