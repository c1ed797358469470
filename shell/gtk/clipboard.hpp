#pragma once

#include <chrono>
#include <expected>
#include <string>

namespace fennex::shell::gtk {

// The text on the desktop's clipboard (GDK_SELECTION_CLIPBOARD), empty when it holds none. Asked
// on the GTK main thread while the calling worker waits, at most `limit`: the clipboard's owner is
// another program, which may never answer. Never call it on the main thread.
std::expected<std::string, std::string> readClipboardText(std::chrono::milliseconds limit);

}  // namespace fennex::shell::gtk
