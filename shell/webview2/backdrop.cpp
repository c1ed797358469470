#include "shell/webview2/backdrop.hpp"

#include <dwmapi.h>

namespace fennex::shell::webview2 {

namespace {

// Values of the DWM attributes newer than MinGW's headers.
constexpr DWORD kSystemBackdropType = 38;      // DWMWA_SYSTEMBACKDROP_TYPE
constexpr DWORD kTransientWindowBackdrop = 3;  // DWMSBT_TRANSIENTWINDOW: acrylic
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRoundCorners = 2;             // DWMWCP_ROUND
constexpr DWORD kFirstBuildWithBackdropType = 22621;

// The undocumented accent of Windows 10, reached through SetWindowCompositionAttribute.
struct AccentPolicy {
  int state;  // 3: ACCENT_ENABLE_BLURBEHIND
  int flags;
  DWORD gradientColor;
  int animationId;
};
struct CompositionData {
  int attribute;  // 19: WCA_ACCENT_POLICY
  void* data;
  SIZE_T size;
};
using SetCompositionAttribute = BOOL(WINAPI*)(HWND, CompositionData*);

void blurBehind(HWND window) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (!user32) return;
  const auto set = reinterpret_cast<SetCompositionAttribute>(
      reinterpret_cast<void*>(GetProcAddress(user32, "SetWindowCompositionAttribute")));
  if (!set) return;
  AccentPolicy accent{3, 0, 0, 0};
  CompositionData data{19, &accent, sizeof accent};
  set(window, &data);
}

}  // namespace

DWORD windowsBuildNumber() {
  using GetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const auto get = ntdll ? reinterpret_cast<GetVersion>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
                         : nullptr;
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!get || get(&info) != 0) return 0;
  return info.dwBuildNumber;
}

void applyBackdrop(HWND window) {
  // A one-pixel frame kept inside the window gives the system's shadow to a frameless window.
  const MARGINS shadow{0, 0, 0, 1};
  DwmExtendFrameIntoClientArea(window, &shadow);
  DwmSetWindowAttribute(window, kWindowCornerPreference, &kRoundCorners, sizeof kRoundCorners);
  if (windowsBuildNumber() >= kFirstBuildWithBackdropType) {
    // The backdrop shows through the whole window, which the frame must then cover.
    const MARGINS whole{-1, -1, -1, -1};
    DwmExtendFrameIntoClientArea(window, &whole);
    DwmSetWindowAttribute(window, kSystemBackdropType, &kTransientWindowBackdrop,
                          sizeof kTransientWindowBackdrop);
  } else {
    blurBehind(window);
  }
}

}  // namespace fennex::shell::webview2
