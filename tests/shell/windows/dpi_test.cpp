#include "shell/webview2/dpi.hpp"

#include <gtest/gtest.h>

namespace fennex::shell::webview2 {
namespace {

TEST(Dpi, AWindowAndTheSystemHaveADpiAndMetricsScaleWithIt) {
  const HWND window = CreateWindowExW(0, L"STATIC", L"dpi", WS_OVERLAPPED, 0, 0, 100, 100, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_GE(dpiForWindow(window), 96u);
  DestroyWindow(window);
  // Not a window: the system's DPI rather than 0, which would collapse every size to nothing.
  EXPECT_GE(dpiForWindow(nullptr), 96u);

  // Icons scale with the DPI; the sizing frame grows, though not in proportion.
  for (const int metric : {SM_CXICON, SM_CXSMICON}) {
    SCOPED_TRACE(metric);
    const int at100 = systemMetricForDpi(metric, 96);
    EXPECT_GT(at100, 0);
    EXPECT_NEAR(systemMetricForDpi(metric, 192), 2 * at100, 1);
  }
  EXPECT_GT(systemMetricForDpi(SM_CXFRAME, 192), systemMetricForDpi(SM_CXFRAME, 96));
}

}  // namespace
}  // namespace fennex::shell::webview2
