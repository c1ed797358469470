#include "platform/window_lookup.hpp"

#include <string>

#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

static_assert(sizeof(HWND) <= sizeof(WindowHandle), "an HWND must fit a WindowHandle");

// GetWindowTextW's buffer: at most 255 units of title and the terminator.
constexpr int kTitleBuffer = 256;

HWND toHwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

}  // namespace

WindowSearch findWindow(std::string_view title) {
  const std::wstring wanted = win32::widen(title);
  // Any class: the shell's window class is its own business.
  if (HWND found = FindWindowW(nullptr, wanted.c_str())) {
    return {reinterpret_cast<WindowHandle>(found), {}};
  }
  return {std::nullopt, "no top-level window is titled \"" + win32::narrow(wanted) + "\""};
}

bool verifyWindowTitle(WindowHandle window, std::string_view title) {
  wchar_t text[kTitleBuffer] = {};
  const int units = GetWindowTextW(toHwnd(window), text, kTitleBuffer);
  if (units <= 0) return false;  // gone, or no title
  return std::wstring_view(text, static_cast<std::size_t>(units)) == win32::widen(title);
}

void focusWindow(WindowHandle window) {
  const HWND hwnd = toHwnd(window);
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

}  // namespace fennex::platform
