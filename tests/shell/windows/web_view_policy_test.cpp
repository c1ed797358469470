/*
 * Checks the decisions behind the web view window as plain function calls, with no window or
 * browser running. Tables of inputs and expected answers cover which addresses may navigate and
 * send messages, how page files are served, and what follows a load or a process failure. The rest
 * covers focus, visibility and the start failure text.
 */
#include "shell/webview2/web_view_policy.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace fennex::shell::webview2 {
namespace {

// An array without a terminator, so sizeof gives exactly the 3 bytes the response must carry.
constexpr unsigned char kIndex[] = {'<', 'p', '>'};

TEST(WebViewPolicy, OnlyTheAppsOwnOriginNavigatesAndSpeaksToTheBridge) {
  struct Case {
    const char* uri;
    bool accepted;
  };
  // Scheme, host and the slash after the host must all match. That slash is what separates the
  // app's origin from a longer host such as fennex.invalid.example.com, and a port such as :444
  // makes it another origin.
  const Case cases[] = {
      {"https://fennex.invalid/index.html", true},
      {"https://fennex.invalid/", true},
      {"https://fennex.invalid/index.html?x=1#y", true},
      {"https://fennex.invalid", false},
      {"https://fennex.invalid.example.com/index.html", false},
      {"http://fennex.invalid/index.html", false},
      {"https://fennex.invalid:444/index.html", false},
      {"https://example.com/", false},
      {"about:blank", false},
      {"", false},
  };
  // Both functions are held to one table, so a page that may be navigated to is also one whose
  // messages are accepted, and no other is.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(allowNavigation(c.uri), c.accepted);
    EXPECT_EQ(acceptWebMessage(c.uri), c.accepted);
  }
}

TEST(WebViewPolicy, ResourceAnswersCarryThePagesFileAndItsGuardingHeaders) {
  const std::array files{PageFile{"/index.html", "text/html; charset=utf-8", kIndex}};
  // The bare root is answered with /index.html, the only file in the list.
  const ResourceResponse found = answerResourceRequest(files, "https://fennex.invalid/");
  EXPECT_EQ(found.status, 200);
  EXPECT_EQ(found.reason, L"OK");
  EXPECT_EQ(found.bytes.size(), sizeof kIndex);
  // Position 0 means Content-Type is the first header. The others are searched for with a leading
  // line break, which proves that each starts a line of its own.
  EXPECT_EQ(found.headers.find(L"Content-Type: text/html; charset=utf-8\r\n"), 0u);
  for (const wchar_t* header :
       {L"\r\nContent-Security-Policy: default-src 'self';", L"\r\nX-Content-Type-Options: nosniff",
        L"\r\nCache-Control: no-store"})
    EXPECT_NE(found.headers.find(header), std::wstring::npos) << header;
  EXPECT_FALSE(found.headers.ends_with(L"\r\n"));

  const ResourceResponse missing = answerResourceRequest(files, "https://fennex.invalid/none.js");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, L"Not Found");
}

TEST(WebViewPolicy, TheFirstLoadShowsTheWindowOrEndsTheStart) {
  struct Case {
    bool success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    bool shown;
    LoadOutcome outcome;
  };
  // The third column tells whether the window is already shown. Only a first success shows it, and
  // only a failure before that, other than a cancelled one, ends the start.
  const Case cases[] = {
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, false, LoadOutcome::showWindow},
      {true, COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN, true, LoadOutcome::nothing},
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, false, LoadOutcome::failStart},
      // Later failures (a reload after a crash that fails) leave the window as it is.
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, true, LoadOutcome::nothing},
      // A navigation refused by the window ends as cancelled, first load or not.
      {false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, false, LoadOutcome::nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.success << " " << c.status << " " << c.shown);
    EXPECT_EQ(loadOutcome(c.success, c.status, c.shown), c.outcome);
  }
}

TEST(WebViewPolicy, ARendererThatDiesIsOfferedAReloadTheBrowserEndsTheRun) {
  struct Case {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    ProcessFailureAction action;
  };
  // A frame's renderer is told apart from the page's own: its exit calls for no action.
  const Case cases[] = {
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED, ProcessFailureAction::offerReload},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE,
       ProcessFailureAction::offerReload},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED, ProcessFailureAction::end},
      {COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, ProcessFailureAction::nothing},
  };
  for (const Case& c : cases) EXPECT_EQ(processFailureAction(c.kind), c.action) << c.kind;
}

TEST(WebViewPolicy, FocusFollowsActivationAndTheWebViewHidesWhileMinimised) {
  // Laid out as in WM_ACTIVATE: the low word is the activation state, and a nonzero high word
  // means the window is minimised.
  EXPECT_TRUE(focusWebViewOnActivate(MAKEWPARAM(WA_ACTIVE, 0)));
  EXPECT_TRUE(focusWebViewOnActivate(MAKEWPARAM(WA_CLICKACTIVE, 0)));
  EXPECT_FALSE(focusWebViewOnActivate(MAKEWPARAM(WA_INACTIVE, 0)));
  // Activated while minimised (a taskbar click in progress): the restore activates it again.
  EXPECT_FALSE(focusWebViewOnActivate(MAKEWPARAM(WA_ACTIVE, 1)));

  EXPECT_FALSE(webViewVisibleAfterSize(SIZE_MINIMIZED));
  EXPECT_TRUE(webViewVisibleAfterSize(SIZE_RESTORED));
  EXPECT_TRUE(webViewVisibleAfterSize(SIZE_MAXIMIZED));
}

TEST(WebViewPolicy, StartFailuresReadAsTheUserSeesThem) {
  // The reason is passed as narrow text and comes back wide, unchanged behind the fixed prefix.
  EXPECT_EQ(startFailureText("the page failed to load (error 3)"),
            L"Fennex 无法启动: the page failed to load (error 3)");
}

}  // namespace
}  // namespace fennex::shell::webview2
