/*
 * Shows the native save and folder choosers and plain message boxes. The two choosers share one
 * path: a worker thread queues the dialog's creation onto the main thread, then sleeps on a future
 * until the user's response, or a failed creation, fulfils the promise. The message box takes no
 * part in that: it runs directly on the main thread and returns once it is answered.
 */
#include "shell/gtk/dialogs.hpp"

#include <future>

#include "shell/gtk/main_thread.hpp"

namespace fennex::shell::gtk {

namespace {

using Answer = std::expected<std::string, std::string>;

// Lives on the waiting worker's stack, so the main thread may use it only until the answer is set.
struct PendingDialog {
  std::promise<Answer> answer;
};

void onResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  // Stays empty when the user cancels or the choice has no local path: a success with an empty
  // string, not an error.
  std::string path;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr file(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (file) path = file.get();
  }
  g_object_unref(dialog);  // the reference taken when the dialog was created
  // Comes last, as it wakes the worker, whose return ends the life of pending.
  pending->answer.set_value(path);
}

Answer runChooser(GtkWindow* parent, GtkFileChooserAction action, const std::string& title,
                  const std::function<void(GtkFileChooser*)>& configure) {
  PendingDialog pending;
  auto future = pending.answer.get_future();
  // The captures by reference hold because this function does not return before the promise is
  // fulfilled.
  runOnMain([&] {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), parent, action, nullptr, nullptr);
    if (dialog == nullptr) {
      pending.answer.set_value(
          std::unexpected(std::string("the file dialog could not be created")));
      return;
    }
    configure(GTK_FILE_CHOOSER(dialog));
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &pending);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // On the main thread this would wait for ever: the queued work needs that thread's loop.
  return future.get();
}

}  // namespace

Answer runSaveDialog(GtkWindow* parent, const SaveDialogOptions& options) {
  return runChooser(
      parent, GTK_FILE_CHOOSER_ACTION_SAVE, options.title, [&](GtkFileChooser* chooser) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, options.confirmOverwrite);
        if (!options.defaultFolder.empty())
          gtk_file_chooser_set_current_folder(chooser, options.defaultFolder.c_str());
        if (!options.defaultFileName.empty())
          gtk_file_chooser_set_current_name(chooser, options.defaultFileName.c_str());
        for (const auto& f : options.filters) {
          GtkFileFilter* filter = gtk_file_filter_new();
          gtk_file_filter_set_name(filter, f.displayName.c_str());
          gtk_file_filter_add_pattern(filter, f.pattern.c_str());
          gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
        }
      });
}

Answer runFolderDialog(GtkWindow* parent, const FolderDialogOptions& options) {
  return runChooser(parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options.title,
                    [&](GtkFileChooser* chooser) {
                      if (!options.defaultFolder.empty())
                        gtk_file_chooser_set_current_folder(chooser, options.defaultFolder.c_str());
                    });
}

void showMessageBox(GtkWindow* parent, const std::string& title, const std::string& text,
                    GtkMessageType type, GtkButtonsType buttons) {
  // Passing the text through "%s" keeps a percent sign in it from being read as a format.
  GtkWidget* dialog =
      gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, buttons, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace fennex::shell::gtk
