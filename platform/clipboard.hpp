#pragma once

#include <expected>
#include <string>

// The Windows clipboard's text. On Linux the GTK shell reads the clipboard itself: GTK answers
// only on its main loop, which the shell owns.
namespace fennex::platform {

#ifdef _WIN32
// The clipboard's text (CF_UNICODETEXT) as UTF-8; empty when it holds no text. Another program
// may hold the clipboard open for a moment, so opening it is retried briefly before this fails.
// Any thread; never keeps the clipboard open past its return.
std::expected<std::string, std::string> readClipboardText();
#endif

}  // namespace fennex::platform
