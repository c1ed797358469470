#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>
#include <wrl/client.h>

#include <dwmapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/detached_thread.hpp"
#include "base/wide_text.hpp"
#include "shell/bridge.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/page_serving.hpp"
#include "shell/webview2/backdrop.hpp"
#include "shell/webview2/clipboard.hpp"
#include "shell/webview2/com_handler.hpp"
#include "shell/webview2/dialogs.hpp"
#include "shell/webview2/dpi.hpp"
#include "shell/webview2/runtime_prerequisite.hpp"
#include "shell/webview2/ui_thread.hpp"
#include "shell/webview2/web_view_data_folder.hpp"
#include "shell/webview2/web_view_policy.hpp"
#include "shell/webview2/webview2_loader.hpp"
#include "shell/webview2/window_geometry.hpp"

namespace fennex::shell {

namespace {

using Microsoft::WRL::ComPtr;
using webview2::ComHandler;

constexpr int kIconGroup = 3;
constexpr DWORD kWindowCornerPreference = 33;  // DWMWA_WINDOW_CORNER_PREFERENCE
constexpr DWORD kRoundCorners = 2;             // DWMWCP_ROUND
constexpr DWORD kSquareCorners = 1;            // DWMWCP_DONOTROUND

// An icon this window loaded at its own size, destroyed with it.
struct OwnedIcon {
  HICON icon = nullptr;
  OwnedIcon() = default;
  OwnedIcon(const OwnedIcon&) = delete;
  OwnedIcon& operator=(const OwnedIcon&) = delete;
  ~OwnedIcon() { reset(nullptr); }
  void reset(HICON replacement) {
    if (icon) DestroyIcon(icon);
    icon = replacement;
  }
};

// A string the web view allocated, freed as it asks.
struct CoTaskText {
  LPWSTR text = nullptr;
  ~CoTaskText() { CoTaskMemFree(text); }
  std::string utf8() const { return text ? base::narrow(text) : std::string(); }
};

std::string describe(HRESULT result) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  std::string message = length ? base::narrow(std::wstring_view(text, length)) : std::string();
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  return message.empty() ? std::string(code) : message + " (" + code + ")";
}

class WebView2Shell final : public Context, public WindowControl {
 public:
  explicit WebView2Shell(ShellOptions options) : options_(std::move(options)) {}

  std::expected<void, std::string> run();

  // Context
  void emit(std::string_view event, nlohmann::ordered_json value) override {
    bridge_->emit(event, std::move(value));
  }
  std::expected<std::string, std::string> saveFileDialog(const SaveDialogOptions& o) override {
    using Answer = std::expected<std::string, std::string>;
    return webview2::runOnUiAndWait<Answer>(
        window_, [this, &o] { return webview2::showSaveDialog(window_, o); },
        std::unexpected(std::string("the window has closed")));
  }
  std::expected<std::string, std::string> chooseFolderDialog(
      const FolderDialogOptions& o) override {
    using Answer = std::expected<std::string, std::string>;
    return webview2::runOnUiAndWait<Answer>(
        window_, [this, &o] { return webview2::showFolderDialog(window_, o); },
        std::unexpected(std::string("the window has closed")));
  }
  std::expected<std::string, std::string> readClipboardText() override {
    // Windows lets any thread open the clipboard: read on the calling worker.
    return webview2::readClipboardText();
  }

  // WindowControl: asked by the bridge, carried out on a later turn of the message loop.
  void minimise() override {
    webview2::postToUi(window_, [this] { ShowWindow(window_, SW_MINIMIZE); });
  }
  void toggleMaximise() override {
    webview2::postToUi(
        window_, [this] { ShowWindow(window_, IsZoomed(window_) ? SW_RESTORE : SW_MAXIMIZE); });
  }
  void queryMaximised(std::function<void(bool)> answer) override {
    webview2::postToUi(window_,
                       [this, answer = std::move(answer)] { answer(IsZoomed(window_) != FALSE); });
  }
  void quit() override {
    webview2::postToUi(window_, [this] { finish(std::nullopt); });
  }
  void beginMove() override {
    // The system's own move, as if the press had been on a caption; it runs while the button
    // stays down.
    webview2::postToUi(window_, [this] {
      if ((GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000) ==
          0)
        return;
      ReleaseCapture();
      SendMessageW(window_, WM_NCLBUTTONDOWN, HTCAPTION, 0);
    });
  }

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l);
  LRESULT handle(UINT message, WPARAM w, LPARAM l);
  std::expected<void, std::string> createWindow();
  void createWebView(const webview2::WebView2Loader& loader);
  void onController(ComPtr<ICoreWebView2Controller> controller);
  void configure();
  void addPageHandlers();
  void addWindowHandlers();
  void navigateToPage();
  void layout();
  void loadIcons();
  void focusWebView();
  void setFullscreen(bool fullscreen);
  void offerReload();
  webview2::WindowMode mode() const;
  void scheduleDrain();
  // Ends the run. A failure before the window was shown is also told in a message box: without a
  // console the user would otherwise see nothing at all.
  void finish(std::optional<std::string> error);
  void failStart(std::string reason);
  // The fault handed to every handler: an exception in one ends the run rather than leaving a
  // hidden window that holds the single-instance guard.
  void handlerFailed(const std::string& what);
  template <class Interface, class... Args, class Function>
  ComPtr<Interface> handler(Function function) {
    return ComHandler<Interface, Args...>::make(
        std::move(function), [this](const std::string& what) { handlerFailed(what); });
  }

  ShellOptions options_;
  HWND window_ = nullptr;                         // UI thread; read by workers only to post to it
  ComPtr<ICoreWebView2Environment> environment_;  // UI thread only, as is the rest below
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::unique_ptr<Bridge> bridge_;
  std::atomic<bool> drainScheduled_{false};
  bool shown_ = false;
  bool finished_ = false;
  bool reloadOffered_ = false;  // a reload question is open: the renderer may fail repeatedly
  bool fullscreen_ = false;
  WINDOWPLACEMENT placementBeforeFullscreen_{};
  LONG_PTR styleBeforeFullscreen_ = 0;
  OwnedIcon bigIcon_;
  OwnedIcon smallIcon_;
  std::optional<std::string> error_;
  bool tellStartFailure_ = false;
};

LRESULT CALLBACK WebView2Shell::windowProcedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(l);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    static_cast<WebView2Shell*>(create->lpCreateParams)->window_ = window;
  }
  auto* self = reinterpret_cast<WebView2Shell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (!self) return DefWindowProcW(window, message, w, l);
  return self->handle(message, w, l);
}

LRESULT WebView2Shell::handle(UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case webview2::kRunWorkMessage:
      webview2::runPostedWork(l);
      return 0;
    case WM_NCCALCSIZE:
      if (w) {
        // Frameless: the client area is the whole window (inside the frame when maximised).
        auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(l);
        const UINT dpi = webview2::dpiForWindow(window_);
        const int padding = webview2::systemMetricForDpi(SM_CXPADDEDBORDER, dpi);
        const SIZE frame{webview2::systemMetricForDpi(SM_CXFRAME, dpi) + padding,
                         webview2::systemMetricForDpi(SM_CYFRAME, dpi) + padding};
        params->rgrc[0] = webview2::clientArea(params->rgrc[0], mode(), frame);
        return 0;
      }
      break;
    case WM_NCHITTEST: {
      POINT point{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
      ScreenToClient(window_, &point);
      RECT client{};
      GetClientRect(window_, &client);
      return webview2::hitTest(point, client.right, client.bottom, webview2::dpiForWindow(window_),
                               mode());
    }
    case WM_SIZE:
      layout();
      if (controller_) controller_->put_IsVisible(webview2::webViewVisibleAfterSize(w));
      return 0;
    case WM_MOVE:
      // Popups the web view places itself (a text field's suggestions) follow the window.
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      break;
    case WM_ACTIVATE: {
      // The default activation focuses this frameless parent; the keyboard belongs to the page.
      const LRESULT result = DefWindowProcW(window_, message, w, l);
      if (webview2::focusWebViewOnActivate(w)) focusWebView();
      return result;
    }
    case WM_SETFOCUS:
      focusWebView();
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(l);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      loadIcons();
      return 0;
    }
    case WM_GETMINMAXINFO:
      break;  // no limits of our own
    case WM_CLOSE:
      finish(std::nullopt);  // closing the window quits the program
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, w, l);
}

std::expected<void, std::string> WebView2Shell::createWindow() {
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // The class a second start looks for.
  const std::wstring className = base::widen(windowClassName());
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  // The window's own icons are set at its DPI once it exists (loadIcons).
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  // No background brush: the backdrop shows wherever the page paints nothing.
  windowClass.lpszClassName = className.c_str();
  if (!RegisterClassExW(&windowClass))
    return std::unexpected("cannot register the window class: " +
                           describe(HRESULT_FROM_WIN32(GetLastError())));

  // Centred on the monitor the user is working on, at its scale.
  POINT cursor{};
  GetCursorPos(&cursor);
  const HMONITOR monitor = MonitorFromPoint(cursor, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  GetMonitorInfoW(monitor, &info);
  const UINT dpiX = webview2::dpiForWindow(nullptr);  // the system's, before there is a window
  const RECT bounds =
      webview2::centredWindowRect(info.rcWork, options_.window.width, options_.window.height, dpiX);
  const std::wstring title = base::widen(options_.window.title);
  // The frame itself is removed in WM_NCCALCSIZE.
  CreateWindowExW(WS_EX_APPWINDOW, className.c_str(), title.c_str(), webview2::kWindowStyle,
                  bounds.left, bounds.top, bounds.right - bounds.left, bounds.bottom - bounds.top,
                  nullptr, nullptr, instance, this);
  if (!window_)
    return std::unexpected("cannot create the window: " +
                           describe(HRESULT_FROM_WIN32(GetLastError())));
  loadIcons();
  // The DPI of the monitor the window landed on, which may differ from the system's.
  const UINT dpi = webview2::dpiForWindow(window_);
  if (dpi != dpiX) {
    const RECT scaled = webview2::centredWindowRect(info.rcWork, options_.window.width,
                                                    options_.window.height, dpi);
    SetWindowPos(window_, nullptr, scaled.left, scaled.top, scaled.right - scaled.left,
                 scaled.bottom - scaled.top, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  webview2::applyBackdrop(window_);
  SetWindowPos(window_, nullptr, 0, 0, 0, 0,
               SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  return {};
}

webview2::WindowMode WebView2Shell::mode() const {
  if (fullscreen_) return webview2::WindowMode::fullscreen;
  return IsZoomed(window_) ? webview2::WindowMode::maximised : webview2::WindowMode::normal;
}

void WebView2Shell::layout() {
  if (!controller_) return;
  RECT client{};
  GetClientRect(window_, &client);
  controller_->put_Bounds(webview2::webViewBounds(client.right, client.bottom,
                                                  webview2::dpiForWindow(window_), mode()));
}

void WebView2Shell::loadIcons() {
  // At the sizes the system draws at this DPI, scaled down from the group's large image; a class
  // icon would be sized for the system's DPI and blurred on any other monitor.
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  const UINT dpi = webview2::dpiForWindow(window_);
  const auto load = [&](int width, int height, OwnedIcon& owned, WPARAM which) {
    auto* icon = static_cast<HICON>(
        LoadImageW(instance, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON, width, height, 0));
    if (!icon) return;
    SendMessageW(window_, WM_SETICON, which, reinterpret_cast<LPARAM>(icon));
    owned.reset(icon);  // the window no longer uses the one it replaces
  };
  load(webview2::systemMetricForDpi(SM_CXICON, dpi), webview2::systemMetricForDpi(SM_CYICON, dpi),
       bigIcon_, ICON_BIG);
  load(webview2::systemMetricForDpi(SM_CXSMICON, dpi),
       webview2::systemMetricForDpi(SM_CYSMICON, dpi), smallIcon_, ICON_SMALL);
}

void WebView2Shell::focusWebView() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebView2Shell::setFullscreen(bool fullscreen) {
  if (fullscreen == fullscreen_) return;
  if (fullscreen) {
    // Over the whole monitor the window is on, without the sizing frame (the system would keep
    // the taskbar above a window that still has one), square-cornered.
    placementBeforeFullscreen_.length = sizeof placementBeforeFullscreen_;
    GetWindowPlacement(window_, &placementBeforeFullscreen_);
    styleBeforeFullscreen_ = GetWindowLongPtrW(window_, GWL_STYLE);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    GetMonitorInfoW(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST), &info);
    fullscreen_ = true;
    SetWindowLongPtrW(window_, GWL_STYLE, styleBeforeFullscreen_ & ~(WS_CAPTION | WS_THICKFRAME));
    DwmSetWindowAttribute(window_, kWindowCornerPreference, &kSquareCorners, sizeof kSquareCorners);
    const RECT& monitor = info.rcMonitor;
    SetWindowPos(window_, HWND_TOP, monitor.left, monitor.top, monitor.right - monitor.left,
                 monitor.bottom - monitor.top, SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
  } else {
    // Back to where and how it was, maximised included.
    fullscreen_ = false;
    SetWindowLongPtrW(window_, GWL_STYLE, styleBeforeFullscreen_);
    DwmSetWindowAttribute(window_, kWindowCornerPreference, &kRoundCorners, sizeof kRoundCorners);
    SetWindowPlacement(window_, &placementBeforeFullscreen_);
    SetWindowPos(window_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
  }
  layout();
}

void WebView2Shell::offerReload() {
  // Asked on a later turn of the message loop, not inside the web view's own event.
  if (reloadOffered_) return;
  reloadOffered_ = true;
  webview2::postToUi(window_, [this] {
    const int answer = MessageBoxW(window_, L"页面已停止响应, 是否重新加载?", L"Fennex",
                                   MB_OKCANCEL | MB_ICONWARNING);
    reloadOffered_ = false;
    if (finished_ || !view_) return;
    // The new document's bridge drops answers to calls of the one that died (they carry its id).
    if (answer == IDOK)
      view_->Reload();
    else
      finish(std::nullopt);
  });
}

void WebView2Shell::scheduleDrain() {
  if (drainScheduled_.exchange(true)) return;
  webview2::postToUi(window_, [this] {
    drainScheduled_ = false;
    if (finished_ || !view_) return;
    // One script per drain keeps answers and events in the order they were queued.
    while (auto script = bridge_->drainScript())
      view_->ExecuteScript(base::widen(*script).c_str(), nullptr);
  });
}

void WebView2Shell::finish(std::optional<std::string> error) {
  if (finished_) return;
  finished_ = true;
  error_ = std::move(error);
  PostQuitMessage(0);
}

void WebView2Shell::failStart(std::string reason) {
  if (!finished_ && !shown_) tellStartFailure_ = true;
  finish(std::move(reason));
}

void WebView2Shell::handlerFailed(const std::string& what) {
  std::fprintf(stderr, "web view: a handler failed: %s\n", what.c_str());
  failStart("a web view handler failed: " + what);
}

void WebView2Shell::createWebView(const webview2::WebView2Loader& loader) {
  const std::wstring dataFolder = webview2::webViewDataFolder();
  const HRESULT started = loader.createEnvironment()(
      nullptr, dataFolder.empty() ? nullptr : dataFolder.c_str(), nullptr,
      handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
              ICoreWebView2Environment*>([this](HRESULT result,
                                                ICoreWebView2Environment* environment) {
        if (FAILED(result) || !environment) {
          failStart("cannot start the WebView2 runtime: " + describe(result));
          return S_OK;
        }
        environment_ = environment;
        const HRESULT creating = environment_->CreateCoreWebView2Controller(
            window_, handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                             ICoreWebView2Controller*>([this](HRESULT created,
                                                              ICoreWebView2Controller* controller) {
                       if (FAILED(created) || !controller) {
                         failStart("cannot create the web view: " + describe(created));
                         return S_OK;
                       }
                       onController(controller);
                       return S_OK;
                     }).Get());
        // A refusal here means the completion handler never runs.
        if (FAILED(creating)) failStart("cannot create the web view: " + describe(creating));
        return S_OK;
      }).Get());
  if (FAILED(started)) failStart("cannot start the WebView2 runtime: " + describe(started));
}

void WebView2Shell::configure() {
  ComPtr<ICoreWebView2Settings> settings;
  if (FAILED(view_->get_Settings(&settings))) return;
  settings->put_IsZoomControlEnabled(FALSE);
  settings->put_AreDefaultContextMenusEnabled(FALSE);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  settings->put_IsBuiltInErrorPageEnabled(FALSE);
  // Newer settings exist only in newer runtimes: each is skipped where the runtime lacks it.
  ComPtr<ICoreWebView2Settings3> settings3;
  if (SUCCEEDED(settings.As(&settings3))) settings3->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  ComPtr<ICoreWebView2Settings5> settings5;
  if (SUCCEEDED(settings.As(&settings5))) settings5->put_IsPinchZoomEnabled(FALSE);
  ComPtr<ICoreWebView2Settings6> settings6;
  if (SUCCEEDED(settings.As(&settings6))) settings6->put_IsSwipeNavigationEnabled(FALSE);
  ComPtr<ICoreWebView2Settings8> settings8;
  if (SUCCEEDED(settings.As(&settings8))) settings8->put_IsReputationCheckingRequired(FALSE);
}

void WebView2Shell::onController(ComPtr<ICoreWebView2Controller> controller) {
  controller_ = std::move(controller);
  if (FAILED(controller_->get_CoreWebView2(&view_)) || !view_) {
    failStart("the web view is not available");
    return;
  }
  ComPtr<ICoreWebView2Controller2> controller2;
  if (SUCCEEDED(controller_.As(&controller2)))
    controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 255, 255, 255});
  configure();
  layout();
  addPageHandlers();
  addWindowHandlers();

  // The bridge script must be in place before the first document: it is added asynchronously, so
  // the page is loaded only once the web view has confirmed it.
  const HRESULT adding = view_->AddScriptToExecuteOnDocumentCreated(
      base::widen(bridgeScript(options_.proxyToken)).c_str(),
      handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT,
              LPCWSTR>([this](HRESULT added, LPCWSTR) {
        if (FAILED(added)) {
          failStart("cannot add the bridge script: " + describe(added));
          return S_OK;
        }
        navigateToPage();
        return S_OK;
      }).Get());
  if (FAILED(adding)) failStart("cannot add the bridge script: " + describe(adding));
}

void WebView2Shell::addPageHandlers() {
  // The page's files, from the executable, under the app's own origin.
  const std::wstring filter = base::widen(std::string(kPageOrigin) + "/*");
  view_->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  EventRegistrationToken token{};
  view_->add_WebResourceRequested(
      handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            ComPtr<ICoreWebView2WebResourceRequest> request;
            CoTaskText uri;
            if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri.text)))
              return S_OK;
            const auto answer = webview2::answerResourceRequest(options_.pageFiles, uri.utf8());
            // The bytes are compiled in; the stream keeps a copy the web view may hold on to.
            ComPtr<IStream> stream;
            stream.Attach(
                SHCreateMemStream(answer.bytes.data(), static_cast<UINT>(answer.bytes.size())));
            ComPtr<ICoreWebView2WebResourceResponse> response;
            if (SUCCEEDED(environment_->CreateWebResourceResponse(
                    stream.Get(), answer.status, answer.reason.c_str(), answer.headers.c_str(),
                    &response)))
              args->put_Response(response.Get());
            return S_OK;
          })
          .Get(),
      &token);

  // Only the app's own pages, in this one window.
  view_->add_NavigationStarting(
      handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            CoTaskText uri;
            if (FAILED(args->get_Uri(&uri.text)) || !webview2::allowNavigation(uri.utf8())) {
              std::fprintf(stderr, "shell: refused navigation away from the app\n");
              args->put_Cancel(TRUE);
            }
            return S_OK;
          })
          .Get(),
      &token);
  view_->add_NewWindowRequested(
      handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
          [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            args->put_Handled(TRUE);  // handled by opening nothing
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_WebMessageReceived(
      handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            CoTaskText source;
            if (FAILED(args->get_Source(&source.text)) ||
                !webview2::acceptWebMessage(source.utf8())) {
              std::fprintf(stderr,
                           "bridge: refused a message from a page outside the app's origin\n");
              return S_OK;
            }
            CoTaskText message;
            if (FAILED(args->TryGetWebMessageAsString(&message.text))) {
              std::fprintf(stderr, "bridge: ignoring a message that is not text\n");
              return S_OK;
            }
            bridge_->receive(message.utf8());
            return S_OK;
          })
          .Get(),
      &token);
}

void WebView2Shell::addWindowHandlers() {
  EventRegistrationToken token{};
  view_->add_NavigationCompleted(
      handler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = FALSE;
            args->get_IsSuccess(&success);
            COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
            args->get_WebErrorStatus(&status);
            switch (webview2::loadOutcome(success != FALSE, status, shown_)) {
              case webview2::LoadOutcome::failStart:
                failStart("the page failed to load (error " +
                          std::to_string(static_cast<int>(status)) + ")");
                break;
              case webview2::LoadOutcome::showWindow:
                shown_ = true;
                ShowWindow(window_, SW_SHOWNORMAL);
                SetForegroundWindow(window_);
                focusWebView();
                break;
              case webview2::LoadOutcome::nothing:
                break;
            }
            return S_OK;
          })
          .Get(),
      &token);

  view_->add_ProcessFailed(
      handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*,
              ICoreWebView2ProcessFailedEventArgs*>([this](
                                                        ICoreWebView2*,
                                                        ICoreWebView2ProcessFailedEventArgs* args) {
        COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
        args->get_ProcessFailedKind(&kind);
        switch (webview2::processFailureAction(kind)) {
          case webview2::ProcessFailureAction::end:
            finish("the web process ended unexpectedly");
            break;
          case webview2::ProcessFailureAction::offerReload:
            if (shown_)
              offerReload();
            else
              failStart("the page's process ended while it loaded");
            break;
          case webview2::ProcessFailureAction::nothing:
            break;
        }
        return S_OK;
      }).Get(),
      &token);

  // The video's fullscreen button fills the monitor, and leaving it restores the window.
  view_->add_ContainsFullScreenElementChanged(
      handler<ICoreWebView2ContainsFullScreenElementChangedEventHandler, ICoreWebView2*,
              IUnknown*>([this](ICoreWebView2*, IUnknown*) {
        BOOL contains = FALSE;
        if (SUCCEEDED(view_->get_ContainsFullScreenElement(&contains)))
          setFullscreen(contains != FALSE);
        return S_OK;
      }).Get(),
      &token);
}

void WebView2Shell::navigateToPage() {
  const HRESULT navigating =
      view_->Navigate(base::widen(std::string(kPageOrigin) + "/index.html").c_str());
  if (FAILED(navigating)) {
    failStart("cannot load the page: " + describe(navigating));
    return;
  }
  // The start-up hook runs beside the page's first load; calls wait for it at the bridge's gate.
  base::startDetachedThread([this] {
    runStartupHook(options_.startup, *this);
    bridge_->openGate();
  });
}

std::expected<void, std::string> WebView2Shell::run() {
  auto loader = webview2::loadWebView2Loader();
  if (!loader) return std::unexpected(loader.error());
  if (auto ready = webview2::ensureWebView2Runtime(*loader, options_.runtimeInstallerUrl); !ready)
    return std::unexpected(ready.error());

  // The dialogs and the web view want a single-threaded apartment on the window's thread.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) {
    failStart("cannot start COM: " + describe(com));
  } else {
    bridge_ = std::make_unique<Bridge>(
        std::move(options_.operations), *this, [this] { scheduleDrain(); },
        std::move(options_.pageSubscribed));
    if (auto created = createWindow(); !created)
      failStart(created.error());
    else
      createWebView(*loader);
  }

  // Also after a failure above: the loop takes the quit message, which a message box would
  // otherwise take and close at once.
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  if (controller_) controller_->Close();
  view_.Reset();
  controller_.Reset();
  environment_.Reset();
  if (window_) DestroyWindow(window_);
  if (options_.shutdown) options_.shutdown();
  if (!error_) return {};
  if (tellStartFailure_)
    MessageBoxW(nullptr, webview2::startFailureText(*error_).c_str(), L"Fennex",
                MB_OK | MB_ICONERROR);
  return std::unexpected(*error_);
}

}  // namespace

std::expected<void, std::string> runShell(ShellOptions options) {
  // Lives until the process ends: call threads still running after the window has gone may
  // reach it, and the process ends without tearing anything down.
  static WebView2Shell* shell = std::make_unique<WebView2Shell>(std::move(options)).release();
  return shell->run();
}

}  // namespace fennex::shell
