#include "shell/gtk/clipboard.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <gtk/gtk.h>

#include "shell/gtk/main_thread.hpp"

namespace fennex::shell::gtk {

namespace {

// Shared by the waiting worker and GTK's answer, which may come after the worker gave up.
struct PendingText {
  std::mutex mutex;  // guards text
  std::condition_variable answered;
  std::optional<std::string> text;
};

using Shared = std::shared_ptr<PendingText>;

void onText(GtkClipboard*, const gchar* text, gpointer data) {
  // Handed over in readClipboardText; GTK calls this exactly once, with null when there is no text.
  const std::unique_ptr<Shared> pending(static_cast<Shared*>(data));
  {
    std::lock_guard lock((*pending)->mutex);
    (*pending)->text = text ? std::string(text) : std::string();
  }
  (*pending)->answered.notify_all();
}

}  // namespace

std::expected<std::string, std::string> readClipboardText(std::chrono::milliseconds limit) {
  const Shared pending = std::make_shared<PendingText>();
  runOnMain([pending] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_request_text(clipboard, onText, std::make_unique<Shared>(pending).release());
  });
  std::unique_lock lock(pending->mutex);
  if (!pending->answered.wait_for(lock, limit, [&] { return pending->text.has_value(); }))
    return std::unexpected(std::string("the clipboard's owner did not answer in time"));
  return std::move(*pending->text);
}

}  // namespace fennex::shell::gtk
