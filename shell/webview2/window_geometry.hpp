#pragma once

#include <windows.h>

// The frameless window's geometry, free of any window: where it opens, where the web view sits
// and what each point of the window is for the system's move and resize.
namespace fennex::shell::webview2 {

// Width of the resize bands along each edge, in device-independent pixels.
inline constexpr int kResizeBand = 6;

// Device-independent pixels at `dpi` (96 is 100 %).
int scaleForDpi(int pixels, UINT dpi);

// A window of width x height device-independent pixels at `dpi`, centred in `workArea`, and never
// larger than it.
RECT centredWindowRect(const RECT& workArea, int width, int height, UINT dpi);

// The web view's place in a client area of `width` x `height`: inset by the resize band on every
// side, so that the window itself (not the web view, which would swallow them) sees the pointer
// there; the whole area when maximised, where there is nothing to resize.
RECT webViewBounds(int width, int height, UINT dpi, bool maximised);

// The system's hit-test answer for a point of the client area (HTLEFT, HTTOPRIGHT, ... or
// HTCLIENT).
LRESULT hitTest(POINT point, int width, int height, UINT dpi, bool maximised);

}  // namespace fennex::shell::webview2
