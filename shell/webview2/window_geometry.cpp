/*
 * Works out the frameless window's rectangles and hit-test answers by plain arithmetic, keeping no
 * state. Sizes in device-independent pixels go through scaleForDpi first; the window and client
 * sizes passed in are used unscaled. webViewBounds and hitTest derive the same band, so the strip
 * the web view leaves free is the strip answered as a border.
 */
#include "shell/webview2/window_geometry.hpp"

#include <algorithm>

namespace fennex::shell::webview2 {

int scaleForDpi(int pixels, UINT dpi) {
  // MulDiv rounds to the nearest whole pixel: 6 at 120 dpi is 7.5 and gives 8.
  return MulDiv(pixels, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
}

RECT centredWindowRect(const RECT& workArea, int width, int height, UINT dpi) {
  const int areaWidth = workArea.right - workArea.left;
  const int areaHeight = workArea.bottom - workArea.top;
  const int w = std::min(scaleForDpi(width, dpi), areaWidth);
  const int h = std::min(scaleForDpi(height, dpi), areaHeight);
  const int left = workArea.left + (areaWidth - w) / 2;
  const int top = workArea.top + (areaHeight - h) / 2;
  return {left, top, left + w, top + h};
}

RECT webViewBounds(int width, int height, UINT dpi, WindowMode mode) {
  if (mode != WindowMode::normal) return {0, 0, width, height};
  const int band = scaleForDpi(kResizeBand, dpi);
  // A client area narrower than two bands gives an empty rectangle, not one whose right edge lies
  // left of its left.
  return {band, band, std::max(band, width - band), std::max(band, height - band)};
}

LRESULT hitTest(POINT point, int width, int height, UINT dpi, WindowMode mode) {
  if (mode != WindowMode::normal) return HTCLIENT;
  const int band = scaleForDpi(kResizeBand, dpi);
  const bool left = point.x < band, right = point.x >= width - band;
  const bool top = point.y < band, bottom = point.y >= height - band;
  // Corners go first, since each also lies in two edges.
  if (top && left) return HTTOPLEFT;
  if (top && right) return HTTOPRIGHT;
  if (bottom && left) return HTBOTTOMLEFT;
  if (bottom && right) return HTBOTTOMRIGHT;
  if (left) return HTLEFT;
  if (right) return HTRIGHT;
  if (top) return HTTOP;
  if (bottom) return HTBOTTOM;
  return HTCLIENT;
}

RECT clientArea(const RECT& window, WindowMode mode, SIZE frame) {
  if (mode != WindowMode::maximised) return window;
  return {window.left + frame.cx, window.top + frame.cy, window.right - frame.cx,
          window.bottom - frame.cy};
}

}  // namespace fennex::shell::webview2
