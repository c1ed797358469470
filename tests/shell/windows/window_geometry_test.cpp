#include <gtest/gtest.h>

#include "shell/webview2/window_geometry.hpp"

namespace fennex::shell::webview2 {
namespace {

TEST(WindowGeometry, OpensCentredAtTheMonitorsScaleAndNeverLargerThanItsWorkArea) {
  struct Case {
    RECT workArea;
    UINT dpi;
    RECT expected;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1040}, 96, {310, 136, 1610, 904}},
      {{0, 0, 3840, 2100}, 144, {945, 474, 2895, 1626}},    // 150 %: 1950 x 1152
      {{0, 0, 2560, 1400}, 192, {0, 0, 2560, 1400}},        // 200 % on a small screen: cut to fit
      {{-1920, 40, 0, 1080}, 96, {-1610, 176, -310, 944}},  // a monitor left of the primary
  };
  for (const Case& c : cases) {
    const RECT r = centredWindowRect(c.workArea, 1300, 768, c.dpi);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST(WindowGeometry, EdgesResizeInTheirDirectionAndTheWebViewLeavesThemFree) {
  struct Case {
    POINT point;
    UINT dpi;
    LRESULT expected;
  };
  // A 1300 x 768 client area; the band is 6 px at 100 %, 12 px at 200 %.
  const Case cases[] = {
      {{0, 0}, 96, HTTOPLEFT},          {{1299, 0}, 96, HTTOPRIGHT}, {{0, 767}, 96, HTBOTTOMLEFT},
      {{1299, 767}, 96, HTBOTTOMRIGHT}, {{5, 300}, 96, HTLEFT},      {{6, 300}, 96, HTCLIENT},
      {{1294, 300}, 96, HTRIGHT},       {{1293, 300}, 96, HTCLIENT}, {{600, 5}, 96, HTTOP},
      {{600, 762}, 96, HTBOTTOM},       {{600, 384}, 96, HTCLIENT},  {{11, 300}, 192, HTLEFT},
      {{12, 300}, 192, HTCLIENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.point.x << "," << c.point.y << " at " << c.dpi);
    EXPECT_EQ(hitTest(c.point, 1300, 768, c.dpi, WindowMode::normal), c.expected);
    // Every point the window answers as an edge lies outside the web view.
    const RECT view = webViewBounds(1300, 768, c.dpi, WindowMode::normal);
    const bool inView = c.point.x >= view.left && c.point.x < view.right && c.point.y >= view.top &&
                        c.point.y < view.bottom;
    EXPECT_EQ(inView, c.expected == HTCLIENT);
  }
  // Maximised or fullscreen: no bands, and the web view fills the window.
  for (const WindowMode mode : {WindowMode::maximised, WindowMode::fullscreen}) {
    EXPECT_EQ(hitTest({0, 0}, 1300, 768, 96, mode), HTCLIENT);
    EXPECT_EQ(hitTest({1299, 767}, 1300, 768, 96, mode), HTCLIENT);
    const RECT full = webViewBounds(1300, 768, 96, mode);
    EXPECT_EQ(full.left, 0);
    EXPECT_EQ(full.top, 0);
    EXPECT_EQ(full.right, 1300);
    EXPECT_EQ(full.bottom, 768);
  }
}

TEST(WindowGeometry, OnlyTheMaximisedWindowsClientAreaStepsInsideTheFrame) {
  struct Case {
    WindowMode mode;
    RECT window;
    RECT client;
  };
  const SIZE frame{8, 8};
  const Case cases[] = {
      {WindowMode::normal, {310, 136, 1610, 904}, {310, 136, 1610, 904}},
      // The system puts a maximised window's frame outside the monitor's work area.
      {WindowMode::maximised, {-8, -8, 1928, 1048}, {0, 0, 1920, 1040}},
      // Fullscreen covers the whole monitor, the taskbar's place included, and nothing more.
      {WindowMode::fullscreen, {-1920, 0, 0, 1080}, {-1920, 0, 0, 1080}},
  };
  for (const Case& c : cases) {
    const RECT r = clientArea(c.window, c.mode, frame);
    EXPECT_EQ(r.left, c.client.left);
    EXPECT_EQ(r.top, c.client.top);
    EXPECT_EQ(r.right, c.client.right);
    EXPECT_EQ(r.bottom, c.client.bottom);
  }
}

}  // namespace
}  // namespace fennex::shell::webview2
