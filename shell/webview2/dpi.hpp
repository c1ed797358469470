#pragma once

#include <windows.h>

// Per-monitor DPI where the system has it (Windows 10 1607 and later), the system's DPI before
// that. Both functions are looked up at run time: imported by name they would keep the program
// from loading at all on older systems, before the runtime check could say anything.
namespace fennex::shell::webview2 {

// GetDpiForWindow, else the screen's LOGPIXELSX.
UINT dpiForWindow(HWND window);

// GetSystemMetricsForDpi, else GetSystemMetrics scaled from the system's DPI to `dpi`.
int systemMetricForDpi(int index, UINT dpi);

}  // namespace fennex::shell::webview2
