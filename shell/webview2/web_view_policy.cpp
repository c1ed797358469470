/*
 * Turns what the web view and the window report into decisions and texts, keeping no state of its
 * own. The caller passes in what it knows, such as whether the window has been shown, and carries
 * out the result. Origin checks and the lookup of page files are left to isPageOrigin and
 * answerPageRequest.
 */
#include "shell/webview2/web_view_policy.hpp"

#include "base/wide_text.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/page_serving.hpp"

namespace fennex::shell::webview2 {

bool allowNavigation(std::string_view uri) {
  return isPageOrigin(uri);
}

bool acceptWebMessage(std::string_view source) {
  return isPageOrigin(source);
}

ResourceResponse answerResourceRequest(std::span<const PageFile> files, std::string_view uri) {
  const PageAnswer answer = answerPageRequest(files, uri);
  ResourceResponse response;
  response.status = answer.status;
  response.reason = answer.status == 200 ? L"OK" : L"Not Found";
  response.headers = base::widen("Content-Type: " + std::string(answer.mimeType) +
                                 "\r\nContent-Security-Policy: " + kContentSecurityPolicy +
                                 "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-store");
  // Only the view is copied, so the bytes behind it must outlive the response.
  response.bytes = answer.bytes;
  return response;
}

LoadOutcome loadOutcome(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, bool shown) {
  // Tested before the rest: a navigation cancelled before the window is shown would otherwise come
  // out as failStart and end the run.
  if (!success && status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
    return LoadOutcome::nothing;
  if (shown) return LoadOutcome::nothing;
  return success ? LoadOutcome::showWindow : LoadOutcome::failStart;
}

ProcessFailureAction processFailureAction(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      return ProcessFailureAction::end;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      return ProcessFailureAction::offerReload;
    default:
      return ProcessFailureAction::nothing;
  }
}

bool focusWebViewOnActivate(WPARAM activation) {
  // The low word holds the activation state, the high word is non-zero while minimised: 0x00000001
  // gives true, 0x00010001 false.
  return LOWORD(activation) != WA_INACTIVE && HIWORD(activation) == 0;
}

bool webViewVisibleAfterSize(WPARAM sizeType) {
  // Restoring and maximising both give true, which brings the web view back after a minimise.
  return sizeType != SIZE_MINIMIZED;
}

std::wstring startFailureText(std::string_view reason) {
  return L"Fennex 无法启动: " + base::widen(reason);
}

}  // namespace fennex::shell::webview2
