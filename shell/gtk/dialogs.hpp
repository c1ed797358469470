#pragma once

#include <expected>
#include <string>

#include <gtk/gtk.h>

#include "base/shell_context.hpp"

namespace fennex::shell::gtk {

// Both block the calling worker thread while the dialog runs on the main thread, without a nested
// main loop (which would re-enter the bridge). Never call them on the main thread.
std::expected<std::string, std::string> runSaveDialog(GtkWindow* parent,
                                                      const SaveDialogOptions& options);
std::expected<std::string, std::string> runFolderDialog(GtkWindow* parent,
                                                        const FolderDialogOptions& options);

// A modal message box; main thread only, before or outside the bridge's work.
void showMessageBox(GtkWindow* parent, const std::string& title, const std::string& text,
                    GtkMessageType type, GtkButtonsType buttons);

}  // namespace fennex::shell::gtk
