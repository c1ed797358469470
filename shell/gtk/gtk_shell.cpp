/*
 * Runs the desktop window: a frameless GTK window around one WebKit view that shows the app's own
 * page. Text messages from the page go to the bridge, and the scripts the bridge queues in return
 * are evaluated in the view on the main thread. Signal handlers keep the view on the page's origin
 * and turn fatal events into a single recorded outcome, which ends the main loop. The start-up
 * order matters: GTK first, then the version check, the bridge, the window and the page load, with
 * the start-up hook on a thread of its own.
 */
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "base/detached_thread.hpp"
#include "base/unique_handle.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/gtk/clipboard.hpp"
#include "shell/gtk/dialogs.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/window_chrome.hpp"

namespace fennex::shell {

namespace {

using gtk::runOnMain;

using UserScriptPtr = base::UniqueHandle<WebKitUserScript, webkit_user_script_unref>;
using ApplicationInfoPtr = base::UniqueHandle<WebKitApplicationInfo, webkit_application_info_unref>;

// Oldest WebKitGTK whose features the page and the shell rely on (custom scheme responses with
// headers, evaluate_javascript, module scripts from a custom scheme).
constexpr unsigned kMinWebKitMajor = 2;
constexpr unsigned kMinWebKitMinor = 40;

// How long a page call waits for the clipboard's owner, another program that may hang.
constexpr std::chrono::milliseconds kClipboardTimeLimit{2000};

// Compares major before minor: 2.38 fails because 38 is below 40, while 3.0 passes on its major
// number alone. A failure shows a message box, so GTK must already be initialised, and then
// returns the same finding as an error for the caller.
std::expected<void, std::string> checkRuntime() {
  const unsigned major = webkit_get_major_version(), minor = webkit_get_minor_version();
  if (major > kMinWebKitMajor || (major == kMinWebKitMajor && minor >= kMinWebKitMinor)) return {};
  const std::string have = std::to_string(major) + "." + std::to_string(minor) + "." +
                           std::to_string(webkit_get_micro_version());
  const std::string need = std::to_string(kMinWebKitMajor) + "." + std::to_string(kMinWebKitMinor);
  gtk::showMessageBox(nullptr, "Missing Requirements",
                      "The WebKitGTK runtime needs updating (installed " + have + ", needed " +
                          need + " or later). Please update it with your package manager.",
                      GTK_MESSAGE_WARNING, GTK_BUTTONS_OK);
  return std::unexpected("WebKitGTK runtime " + have + " is older than " + need);
}

// Serves the bridge and the start-up hook as their context and carries out the page's window
// commands. The window, the view and the plain flags belong to the main thread; work from other
// threads has to reach them through runOnMain.
class GtkShell final : public Context, public WindowControl {
 public:
  explicit GtkShell(ShellOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> run();

  // Context
  void emit(std::string_view event, nlohmann::ordered_json value) override {
    bridge_->emit(event, std::move(value));
  }
  std::expected<std::string, std::string> saveFileDialog(const SaveDialogOptions& o) override {
    return gtk::runSaveDialog(window_, o);
  }
  std::expected<std::string, std::string> chooseFolderDialog(
      const FolderDialogOptions& o) override {
    return gtk::runFolderDialog(window_, o);
  }
  std::expected<std::string, std::string> readClipboardText() override {
    return gtk::readClipboardText(kClipboardTimeLimit);
  }

  // WindowControl: asked from the UI thread by the bridge, carried out on a later turn of the loop.
  void minimise() override {
    runOnMain([this] { gtk_window_iconify(window_); });
  }
  void toggleMaximise() override {
    runOnMain([this] {
      if (gtk_window_is_maximized(window_))
        gtk_window_unmaximize(window_);
      else
        gtk_window_maximize(window_);
    });
  }
  void queryMaximised(std::function<void(bool)> answer) override {
    // The answer is called on the main thread, after this method has returned.
    runOnMain([this, answer = std::move(answer)] { answer(gtk_window_is_maximized(window_)); });
  }
  void quit() override {
    // No error text means a normal end, so run() reports success.
    runOnMain([this] { finish(std::nullopt); });
  }
  void beginMove() override {
    // Unlike the commands above this acts at once, so the caller must already be on the main
    // thread. There is no chrome until createWindow() has built it.
    if (chrome_) chrome_->beginMove();
  }

 private:
  void createWindow();
  void scheduleDrain();
  void finish(std::optional<std::string> error);

  static void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                              GtkShell* self);
  static void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, GtkShell* self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                               GtkShell* self);
  static void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                     GtkShell* self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, GtkShell*);
  static gboolean onDelete(GtkWidget*, GdkEvent*, GtkShell* self);

  // run() moves the operations and the subscription callback out into the bridge; the other
  // options stay readable here.
  ShellOptions options_;
  GtkWindow* window_ = nullptr;  // owned by GTK until finish() destroys it
  // Held by the window as its child, so it goes when the window is destroyed.
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<gtk::WindowChrome> chrome_;
  std::unique_ptr<Bridge> bridge_;
  // True while a drain is queued but has not started; atomic because the bridge may be woken from
  // a worker thread.
  std::atomic<bool> drainScheduled_{false};
  // Set by the first finished load; until then a failed load ends the program.
  bool shown_ = false;
  bool finished_ = false;
  std::optional<std::string> error_;
};

void GtkShell::scheduleDrain() {
  // Only the caller that flips the flag from false queues work: three wake-ups before the loop's
  // next turn give one drain, which takes all the scripts.
  if (drainScheduled_.exchange(true)) return;
  runOnMain([this] {
    // Cleared before the queue is emptied, not after: a script added just after the last
    // drainScript() then schedules a new drain instead of being left behind.
    drainScheduled_ = false;
    if (finished_) return;
    // One script per drain keeps answers and events in the order they were queued.
    while (auto script = bridge_->drainScript())
      webkit_web_view_evaluate_javascript(view_, script->c_str(),
                                          static_cast<gssize>(script->size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
  });
}

// The first call wins, so closing the window after a crash cannot replace the crash's error. It
// only records the outcome and stops the loop; the teardown follows in run(), once gtk_main()
// returns. Main thread only, since finished_ and error_ have no lock.
void GtkShell::finish(std::optional<std::string> error) {
  if (finished_) return;
  finished_ = true;
  error_ = std::move(error);
  gtk_main_quit();
}

void GtkShell::onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result,
                               GtkShell* self) {
  // The check uses the address the view shows at this moment; a view without one is refused as
  // well.
  const char* uri = webkit_web_view_get_uri(self->view_);
  if (!uri || !isPageOrigin(uri)) {
    std::cerr << "bridge: refused a message from a page outside the app's origin\n";
    return;
  }
  // The value is borrowed from the result, whereas the string made from it below is ours to free.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) {
    std::cerr << "bridge: ignoring a message that is not text\n";
    return;
  }
  gtk::GCharPtr text(jsc_value_to_string(value));
  self->bridge_->receive(text.get());
}

void GtkShell::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, GtkShell* self) {
  // The window stays hidden until the first load ends, so the user does not watch an empty frame
  // fill in. Later loads leave its visibility alone.
  if (event == WEBKIT_LOAD_FINISHED && !self->shown_) {
    self->shown_ = true;
    gtk_widget_show_all(GTK_WIDGET(self->window_));
    gtk_window_present(self->window_);
  }
}

gboolean GtkShell::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                GtkShell* self) {
  // A cancelled load is a navigation we refused, not a broken page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
    return FALSE;
  // Before the window has appeared there is nothing for the user to see or close, so the failure
  // ends the program with an error. Afterwards it is only logged.
  if (!self->shown_)
    self->finish(std::string("the page failed to load (") + (uri ? uri : "") +
                 "): " + error->message);
  else
    std::cerr << "shell: a page load failed: " << error->message << "\n";
  return FALSE;
}

void GtkShell::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                      GtkShell* self) {
  // Without its web process the view has no page left to talk to, so every reason ends the
  // program; only the memory limit gets a message of its own.
  self->finish(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                   ? "the web process ran out of memory"
                   : "the web process ended unexpectedly");
}

// TRUE tells WebKit that the decision has been made here, FALSE leaves it to WebKit's default. New
// windows are refused whatever their address, navigations only when they leave the page's origin,
// and other decision types fall through to the default.
gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, GtkShell*) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !isPageOrigin(uri)) {
      std::cerr << "shell: refused navigation away from the app\n";
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

gboolean GtkShell::onDelete(GtkWidget*, GdkEvent*, GtkShell* self) {
  self->finish(std::nullopt);  // closing the window quits the program
  // Stops GTK's default handler, which would destroy the window while the loop and the handlers
  // still use it; run() destroys it later.
  return TRUE;
}

// Builds the view, then the window around it, then connects the signals. It needs bridge_ to
// exist, since the handlers connected here pass messages to it, and it leaves the window hidden.
void GtkShell::createWindow() {
  WebKitWebContext* context = webkit_web_context_get_default();
  // Must come before the first load, which uses this scheme.
  gtk::registerPageScheme(context, options_.pageFiles);
  if (options_.automation) webkit_web_context_set_automation_allowed(context, TRUE);

  // The view takes its own references to the content manager and the settings.
  const gtk::GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // Connected before the handler is registered, so no early message is missed. The signal's detail
  // and the registered name have to match.
  g_signal_connect(content.get(), "script-message-received::fennex", G_CALLBACK(onScriptMessage),
                   this);
  webkit_user_content_manager_register_script_message_handler(content.get(), "fennex");
  // Injected at document start so that the bridge is there before the page's own scripts run, and
  // in the top frame only, so embedded frames do not get it.
  const UserScriptPtr script(webkit_user_script_new(
      bridgeScript(options_.proxyToken).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content.get(), script.get());

  const gtk::GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings.get(), TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), FALSE);
  webkit_settings_set_enable_site_specific_quirks(settings.get(), FALSE);

  // The context, the content manager and the automation flag can be set only at construction,
  // hence g_object_new with all of them together.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "user-content-manager", content.get(), "settings",
                                       settings.get(), "is-controlled-by-automation",
                                       options_.automation ? TRUE : FALSE, nullptr));
  // Alpha 0 lets the window's backdrop show through the page. WindowChrome puts an opaque colour
  // in its place when there is no compositor, so this has to come before it is built.
  GdkRGBA transparent{1, 1, 1, 0};
  webkit_web_view_set_background_color(view_, &transparent);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, options_.window.title.c_str());
  gtk_window_set_default_size(window_, options_.window.width, options_.window.height);
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_resizable(window_, TRUE);
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (!options_.iconPng.empty()) {
    // The stream borrows the icon's bytes, which is enough because the picture is decoded within
    // this block. Data that cannot be decoded gives null and leaves the window without this icon.
    gtk::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
        options_.iconPng.data(), static_cast<gssize>(options_.iconPng.size()), nullptr));
    if (gtk::GObjectPtr<GdkPixbuf> icon{gdk_pixbuf_new_from_stream(stream.get(), nullptr, nullptr)})
      gtk_window_set_icon(window_, icon.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Built while the window is still unrealised, because it may change the window's visual, which
  // GTK allows only before then.
  chrome_ = std::make_unique<gtk::WindowChrome>(window_, view_);

  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  // Returning TRUE suppresses WebKit's context menu.
  g_signal_connect(view_, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) { return TRUE; }),
                   nullptr);
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     // No new view: a request from the page to open a window comes to nothing.
                     return nullptr;
                   }),
                   nullptr);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChanged), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(onLoadFailed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
  if (options_.automation) {
    // An automation session gets the existing view when it asks for one, so it drives the same
    // page and bridge as a user would.
    g_signal_connect(
        context, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, GtkShell* self) {
          const ApplicationInfoPtr info(webkit_application_info_new());
          webkit_application_info_set_name(info.get(), "Fennex");
          webkit_application_info_set_version(info.get(), 1, 0, 0);
          webkit_automation_session_set_application_info(session, info.get());
          g_signal_connect(
              session, "create-web-view",
              G_CALLBACK(+[](WebKitAutomationSession*, GtkShell* s) { return s->view_; }), self);
        }),
        this);
  }
}

// Rendering settings that keep WebKit from showing a blank window under Xvfb and on some GPUs;
// only where the user has not chosen otherwise, and before GTK and WebKit start.
void defaultRenderingEnvironment() {
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // The single-instance lookup and the window chrome speak X11; XWayland serves Wayland desktops.
  setenv("GDK_BACKEND", "x11", 0);
}

// Returns early, before any window exists, if the display cannot be opened or WebKitGTK is too
// old. Otherwise it blocks in the main loop until finish() and returns the error recorded there,
// if any.
std::expected<void, std::string> GtkShell::run() {
  defaultRenderingEnvironment();
  if (!gtk_init_check(nullptr, nullptr))
    return std::unexpected(std::string("cannot open the display"));
  // GDK names the class after the executable's file name unless told; a second start and the
  // .desktop file's StartupWMClass look for this one. After gtk_init, which sets its own.
  gdk_set_program_class(windowClassName());
  if (auto ready = checkRuntime(); !ready) return ready;

  // Comes before createWindow() and the hook's thread, as both rely on bridge_. The callback lets
  // the bridge ask for a drain whenever it has scripts waiting.
  bridge_ = std::make_unique<Bridge>(
      std::move(options_.operations), *this, [this] { scheduleDrain(); },
      std::move(options_.pageSubscribed));
  createWindow();
  // Only starts the load; its signals arrive once the main loop runs.
  webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/index.html").c_str());

  // The start-up hook runs beside the page's first load; calls wait for it at the bridge's gate.
  base::startDetachedThread([this] {
    runStartupHook(options_.startup, *this);
    // Opened only after the hook has returned, so no page call is carried out against a
    // half-finished start.
    bridge_->openGate();
  });

  gtk_main();

  // The window goes first, since its signals and the view's carry pointers to chrome_. bridge_ is
  // deliberately left alone, as call threads may still reach it.
  gtk_widget_destroy(GTK_WIDGET(window_));
  chrome_.reset();
  if (options_.shutdown) options_.shutdown();
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace

std::expected<void, std::string> runShell(ShellOptions options) {
  // Lives until the process ends: call threads still running after the window has gone may
  // reach it, and the process ends without tearing anything down.
  static GtkShell* shell = std::make_unique<GtkShell>(std::move(options)).release();
  return shell->run();
}

}  // namespace fennex::shell
