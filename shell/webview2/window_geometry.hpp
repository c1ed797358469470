#pragma once

#include <windows.h>

// The frameless window's geometry, free of any window: where it opens, where the web view sits
// and what each point of the window is for the system's move and resize.
namespace fennex::shell::webview2 {

// Width of the resize bands along each edge, in device-independent pixels.
inline constexpr int kResizeBand = 6;

enum class WindowMode {
  normal,
  maximised,
  fullscreen,  // a page element fills the monitor the window is on
};

// The styles of the frameless window: a caption and a sizing frame keep the system's shadow,
// snapping and the minimise and maximise animations, but no WS_SYSMENU: without it the system draws
// no caption buttons of its own, which on Windows 11 would appear under the page's over the
// extended frame.
inline constexpr DWORD kWindowStyle = WS_OVERLAPPEDWINDOW & ~WS_SYSMENU;

// Device-independent pixels at `dpi` (96 is 100 %).
int scaleForDpi(int pixels, UINT dpi);

// A window of width x height device-independent pixels at `dpi`, centred in `workArea`, and never
// larger than it.
RECT centredWindowRect(const RECT& workArea, int width, int height, UINT dpi);

// The web view's place in a client area of `width` x `height`: inset by the resize band on every
// side, so that the window itself (not the web view, which would swallow them) sees the pointer
// there; the whole area when maximised or fullscreen, where there is nothing to resize.
RECT webViewBounds(int width, int height, UINT dpi, WindowMode mode);

// The system's hit-test answer for a point of the client area (HTLEFT, HTTOPRIGHT, ... or
// HTCLIENT).
LRESULT hitTest(POINT point, int width, int height, UINT dpi, WindowMode mode);

// The client area within the window's rectangle (WM_NCCALCSIZE): the whole window, frameless;
// maximised, the system places the sizing frame (`frame` on each side) outside the monitor, so the
// client area steps in by that much.
RECT clientArea(const RECT& window, WindowMode mode, SIZE frame);

}  // namespace fennex::shell::webview2
