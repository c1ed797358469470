#pragma once

// Finding the running instance's window by its class and title and bringing it to the front.
//
// On Windows these are FindWindowW, GetClassNameW, GetWindowTextW, ShowWindow and
// SetForegroundWindow. On Linux these talk to the X server named by $DISPLAY (XWayland included),
// each call over a connection of its own that it closes before returning. While a call runs it
// replaces Xlib's process-wide error handler (the default one ends the process when a window
// vanishes between being listed and being read), so call them where no other Xlib or GDK code runs
// at the same time: from main, before the shell starts.
//
// The class keeps other programs' windows that carry the same title out: a file manager showing a
// folder named like the program is titled just like its window.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace fennex::platform {

// A top-level window: an X11 window id here, an HWND on Windows.
using WindowHandle = std::uintptr_t;

// The window found, or why none was: from findWindowWithRetry the text is empty when its last
// attempt found a window that failed the exact check (a title that differs only in letter case).
using WindowSearch = std::expected<WindowHandle, std::string>;

// What the lookup reads of a top-level window, in UTF-16 as Windows hands text over.
struct WindowFacts {
  std::u16string windowClass;  // Windows: its registered class; X11: the class half of WM_CLASS
  std::u16string title;        // up to its first NUL
};

// Whether a window the search found is the running instance's: its class is exactly `className`
// and its title, cut to its first 255 UTF-16 units as GetWindowTextW reads it, is exactly `title`
// (UTF-8), letter case included in both. A window without a title is never it.
bool isInstanceWindow(const WindowFacts& window, std::string_view className,
                      std::string_view title);

// The first top-level window of class `className` whose title equals `title` (UTF-8) regardless of
// letter case, whether shown or not. Windows: FindWindowW(className, title), which also ignores the
// class's letter case. Linux: the window manager's client list in its order, or, without an EWMH
// window manager, the root's children from top to bottom; the class is WM_CLASS's second string,
// compared exactly, and titles come from _NET_WM_NAME, else WM_NAME. None, with an error text, when
// nothing matches or (Linux) the display cannot be opened.
WindowSearch findWindow(std::string_view className, std::string_view title);

// Reads the window's class and title and applies isInstanceWindow. A window that is gone gives
// false.
bool verifyWindowTitle(WindowHandle window, std::string_view className, std::string_view title);

// Up to 5 rounds of findWindow and verifyWindowTitle, pausing 200 ms after each failed one (the
// fifth too, so a failed search takes about one second). The window, or none and the last round's
// error.
WindowSearch findWindowWithRetry(std::string_view className, std::string_view title);

// Restores the window and brings it to the front. Windows: ShowWindow(SW_RESTORE) and
// SetForegroundWindow. Linux: maps it, ends its minimised and maximised states, asks the window
// manager to activate it as a pager would (source indication 2) and raises it. A window its program
// has not shown yet (the shell shows it once the page has loaded) is left alone: showing it early
// would show it blank. Failures are ignored.
void focusWindow(WindowHandle window);

}  // namespace fennex::platform
