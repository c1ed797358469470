/*
 * Answers DPI questions through user32 functions looked up on first use and kept in function-local
 * statics, a null result included, with the screen's own DPI as the fallback.
 */
#include "shell/webview2/dpi.hpp"

namespace fennex::shell::webview2 {
namespace {

template <class Function>
Function user32Function(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(user32, name)))
                : nullptr;
}

UINT systemDpi() {
  UINT dpi = USER_DEFAULT_SCREEN_DPI;
  if (HDC screen = GetDC(nullptr)) {
    dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSX));
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? dpi : USER_DEFAULT_SCREEN_DPI;
}

}  // namespace

UINT dpiForWindow(HWND window) {
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = user32Function<GetDpi>("GetDpiForWindow");
  if (get) {
    // A null window also ends in the fallback below.
    if (const UINT dpi = get(window)) return dpi;  // 0: not a window
  }
  return systemDpi();
}

int systemMetricForDpi(int index, UINT dpi) {
  using GetMetric = int(WINAPI*)(int, UINT);
  static const auto get = user32Function<GetMetric>("GetSystemMetricsForDpi");
  if (get) return get(index, dpi);
  // A metric of 32 on a 96 DPI system, asked for 144, gives 32 * 144 / 96 = 48; MulDiv rounds to
  // the nearest integer.
  return MulDiv(GetSystemMetrics(index), static_cast<int>(dpi), static_cast<int>(systemDpi()));
}

}  // namespace fennex::shell::webview2
