#include "platform/window_lookup.hpp"

#include <string>

#include "platform/windows/win32.hpp"

namespace fennex::platform {
namespace {

static_assert(sizeof(HWND) <= sizeof(WindowHandle), "an HWND must fit a WindowHandle");

// GetWindowTextW's buffer: at most 255 units of title and the terminator.
constexpr int kTitleBuffer = 256;
// Class names are at most 256 units long.
constexpr int kClassBuffer = 257;

HWND toHwnd(WindowHandle window) {
  return reinterpret_cast<HWND>(window);
}

// Text a Win32 call wrote into `buffer`, up to its first terminator; empty when it wrote nothing.
std::u16string textOf(const wchar_t* buffer, int units) {
  if (units <= 0) return {};
  std::u16string text(buffer, buffer + units);
  return text.substr(0, text.find(u'\0'));
}

}  // namespace

WindowSearch findWindow(std::string_view className, std::string_view title) {
  const std::wstring wantedClass = win32::widen(className);
  const std::wstring wanted = win32::widen(title);
  if (HWND found = FindWindowW(wantedClass.c_str(), wanted.c_str())) {
    return reinterpret_cast<WindowHandle>(found);
  }
  return std::unexpected("no top-level window of class \"" + win32::narrow(wantedClass) +
                         "\" is titled \"" + win32::narrow(wanted) + "\"");
}

bool verifyWindowTitle(WindowHandle window, std::string_view className, std::string_view title) {
  wchar_t windowClass[kClassBuffer] = {};
  wchar_t text[kTitleBuffer] = {};
  const HWND hwnd = toHwnd(window);
  const WindowFacts facts{textOf(windowClass, GetClassNameW(hwnd, windowClass, kClassBuffer)),
                          textOf(text, GetWindowTextW(hwnd, text, kTitleBuffer))};
  return isInstanceWindow(facts, className, title);
}

void focusWindow(WindowHandle window) {
  const HWND hwnd = toHwnd(window);
  // Not shown yet: the shell shows it when the page has loaded, and brings it forward then.
  if (!IsWindowVisible(hwnd)) return;
  ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

}  // namespace fennex::platform
