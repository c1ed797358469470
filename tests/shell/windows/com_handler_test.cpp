/*
 * Checks what a COM callback built by ComHandler returns to the web view. An exception must not
 * cross the COM boundary, so Invoke() turns it into E_UNEXPECTED and reports its text; otherwise
 * the callback's own result is passed on.
 */
#include "shell/webview2/com_handler.hpp"

#include <gtest/gtest.h>

#include <WebView2.h>

#include <stdexcept>
#include <string>

namespace fennex::shell::webview2 {
namespace {

using ScriptDone = ComHandler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>;

TEST(ComHandler, AnExceptionStopsAtTheHandlersEdgeAndIsReported) {
  std::string reported;
  const auto throwing = ScriptDone::make(
      [](HRESULT, LPCWSTR) -> HRESULT { throw std::runtime_error("the page vanished"); },
      [&](const std::string& what) { reported = what; });
  EXPECT_EQ(throwing->Invoke(S_OK, L"null"), E_UNEXPECTED);
  EXPECT_EQ(reported, "the page vanished");

  // Without a fault handler the line goes to standard error; the web view still gets an error.
  const auto unreported = ScriptDone::make([](HRESULT, LPCWSTR) -> HRESULT { throw 42; });
  EXPECT_EQ(unreported->Invoke(S_OK, L"null"), E_UNEXPECTED);

  int calls = 0;
  // E_ABORT is returned unchanged, which tells a passed-on result apart from the E_UNEXPECTED of a
  // caught exception.
  const auto fine = ScriptDone::make([&](HRESULT result, LPCWSTR) {
    ++calls;
    return result;
  });
  EXPECT_EQ(fine->Invoke(E_ABORT, L"null"), E_ABORT);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace fennex::shell::webview2
