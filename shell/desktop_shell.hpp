#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>

#include "base/operation_table.hpp"
#include "base/shell_context.hpp"
#include "shell/page_files.hpp"

// The desktop web-view shell: one frameless window showing the embedded page, bridged to the
// native operations. Runs on the calling (main) thread until the window closes.
namespace fennex::shell {

struct WindowSettings {
  std::string title = "Fennex";
  int width = 1300;  // device-independent pixels
  int height = 768;
};

struct ShellOptions {
  WindowSettings window;
  std::span<const PageFile> pageFiles;
  std::span<const unsigned char> iconPng;  // may be empty
  OperationTable operations;
  // Runs on a thread of its own while the page loads; page calls wait until it has returned.
  std::function<void(Context&)> startup;
  // Runs on the calling thread after the window has gone.
  std::function<void()> shutdown;
  // The page subscribed to an event name for the first time (each page load subscribes anew), so
  // that something raised before it listened can be told now. Runs on a worker thread of its own,
  // once the start-up hook has returned; may be empty.
  std::function<void(std::string_view event)> pageSubscribed;
  // Lets WebKitGTK's WebDriver drive the window (developer and test builds only).
  bool automation = false;
  // The run's secret for the loopback proxy, given to the page as window.fennex.proxyToken.
  // Lower-case hex; anything else gives the page an empty token.
  std::string proxyToken;
  // Windows: where the WebView2 runtime's installer is fetched when the runtime is missing; empty
  // means Microsoft's own address.
  std::string runtimeInstallerUrl;
};

// The class of the shell's main window, which a second start looks for beside its title: the
// registered window class on Windows, the class half of WM_CLASS under X11.
const char* windowClassName();

// Returns once the window has closed and the shut-down hook has returned; an error when the shell
// could not run (missing runtime, the page failed to load, the web process died).
std::expected<void, std::string> runShell(ShellOptions options);

// The origin the page is served from; messages from anything else are refused. WebView2 serves
// it under an https origin that it intercepts (a secure context, which the clipboard needs; its
// oldest supported runtime has no custom schemes). The .invalid name never resolves.
#ifdef _WIN32
inline constexpr const char* kPageOrigin = "https://fennex.invalid";
#else
inline constexpr const char* kPageOrigin = "app://localhost";
#endif

// Whether a document address belongs to the app's own origin.
bool isPageOrigin(std::string_view uri);

}  // namespace fennex::shell
