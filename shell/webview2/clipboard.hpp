#pragma once

#include <expected>
#include <string>

// The Windows clipboard's text, for the back-end's look for copied links.
namespace fennex::shell::webview2 {

// The clipboard's text (CF_UNICODETEXT) as UTF-8; empty when it holds no text. Another program
// may hold the clipboard open for a moment, so opening it is retried briefly before this fails.
// Any thread; never keeps the clipboard open past its return.
std::expected<std::string, std::string> readClipboardText();

}  // namespace fennex::shell::webview2
