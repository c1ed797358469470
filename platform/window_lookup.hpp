#pragma once

// Finding the running instance's window by its title and bringing it to the front.
//
// On Windows these are FindWindowW, GetWindowTextW, ShowWindow and SetForegroundWindow.
// On Linux these talk to the X server named by $DISPLAY (XWayland included), each call over a
// connection of its own that it closes before returning. While a call runs it replaces Xlib's
// process-wide error handler (the default one ends the process when a window vanishes between
// being listed and being read), so call them where no other Xlib or GDK code runs at the same
// time: from main, before the shell starts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennex::platform {

// A top-level window: an X11 window id here, an HWND on Windows.
using WindowHandle = std::uintptr_t;

struct WindowSearch {
  std::optional<WindowHandle> window;
  // Why no window came back. Empty when one did, and, from findWindowWithRetry, also when its last
  // attempt found a window whose title differs from the one asked for only in letter case.
  std::string error;
};

// The first top-level window whose title equals `title` (UTF-8) regardless of letter case.
// Windows: FindWindowW with any class. Linux: the window manager's client list in its order, or,
// without an EWMH window manager, the root's children from top to bottom; titles come from
// _NET_WM_NAME, else WM_NAME. None, with an error text, when nothing matches or (Linux) the display
// cannot be opened.
WindowSearch findWindow(std::string_view title);

// Whether the window's title, cut to its first 255 UTF-16 units as Windows reads it, equals
// `title` exactly, letter case included. A window that is gone or has no title gives false.
bool verifyWindowTitle(WindowHandle window, std::string_view title);

// Up to 5 rounds of findWindow and verifyWindowTitle, pausing 200 ms after each failed one (the
// fifth too, so a failed search takes about one second). The window, or none and the last round's
// error.
WindowSearch findWindowWithRetry(std::string_view title);

// Restores the window and brings it to the front. Windows: ShowWindow(SW_RESTORE) and
// SetForegroundWindow. Linux: maps it, ends its minimised and maximised states, asks the window
// manager to activate it as a pager would (source indication 2) and raises it. Failures are
// ignored.
void focusWindow(WindowHandle window);

}  // namespace fennex::platform
