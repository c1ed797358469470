#pragma once

#include <windows.h>

#include <WebView2.h>

#include <span>
#include <string>
#include <string_view>

#include "shell/page_files.hpp"

// What the window does with the web view's requests and events, free of COM and windows, so that
// each decision can be tested without a web view.
namespace fennex::shell::webview2 {

// Navigations and web messages are accepted from the app's own origin only.
bool allowNavigation(std::string_view uri);
bool acceptWebMessage(std::string_view source);

// The answer to a request the web view hands to the window (the page's files, from the
// executable), ready for CreateWebResourceResponse.
struct ResourceResponse {
  int status = 404;
  std::wstring reason;   // "OK" or "Not Found"
  std::wstring headers;  // CRLF-separated, no trailing line break
  std::span<const unsigned char> bytes;
};
ResourceResponse answerResourceRequest(std::span<const PageFile> files, std::string_view uri);

// After a navigation ends: show the window on the first load, end the run when the first load
// failed, and otherwise leave things be (a navigation we refused ends as cancelled).
enum class LoadOutcome { nothing, showWindow, failStart };
LoadOutcome loadOutcome(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, bool shown);

// A web view process ended: the page's renderer can be reloaded, the browser process cannot
// (nothing is left to reload into); other helpers (GPU, utilities) restart on their own.
enum class ProcessFailureAction { nothing, offerReload, end };
ProcessFailureAction processFailureAction(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

// WM_ACTIVATE: keyboard focus goes into the web view whenever the window becomes active and is not
// minimised (otherwise it stays on the frameless parent, and typing goes nowhere).
bool focusWebViewOnActivate(WPARAM activation);

// WM_SIZE: the web view is kept visible except while the window is minimised, as WebView2 asks.
bool webViewVisibleAfterSize(WPARAM sizeType);

// The message box text when the window or the web view cannot start.
std::wstring startFailureText(std::string_view reason);

}  // namespace fennex::shell::webview2
