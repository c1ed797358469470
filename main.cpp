#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>

#include "app/app.hpp"
#include "app/build_config.hpp"
#include "app/operations.hpp"
#include "app/proxy_token.hpp"
#include "platform/data_folder.hpp"
#include "platform/single_instance.hpp"
#include "platform/standard_error.hpp"
#include "platform/system_limits.hpp"
#include "platform/window_lookup.hpp"
#include "resources/app_icon.hpp"
#include "shell/desktop_shell.hpp"

namespace {

constexpr const char* kMutexName = "Fennex_SingleInstance_Mutex";
constexpr const char* kWindowTitle = "Fennex";

[[noreturn]] void endProcess() {
  // Workers may still be running (streams, transfers, a call waiting on a dialog): end without
  // running static destructors under them.
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(0);
}

fennex::AppSettings settingsFromBuild() {
  fennex::AppSettings settings;
  settings.serviceUrl = fennex::build::kServiceUrl;
  settings.dataFolder = fennex::platform::dataFolder();
  if constexpr (fennex::build::kDeveloperBuild) {
    if (const char* url = std::getenv("FENNEX_SERVICE_URL"); url && *url) settings.serviceUrl = url;
  }
  while (settings.serviceUrl.ends_with('/')) settings.serviceUrl.pop_back();
  return settings;
}

// Developer builds may fetch the WebView2 runtime's installer from elsewhere (the tests serve one
// on 127.0.0.1).
std::string runtimeInstallerUrl() {
  if constexpr (fennex::build::kDeveloperBuild) {
    if (const char* url = std::getenv("FENNEX_WEBVIEW2_BOOTSTRAPPER_URL")) return url;
  }
  return {};
}

bool automationRequested() {
  if constexpr (fennex::build::kDeveloperBuild) {
    const char* value = std::getenv("FENNEX_AUTOMATION");
    return value && std::string(value) == "1";
  }
  return false;
}

}  // namespace

int main() {
  fennex::platform::connectStandardError();
  auto guard = fennex::platform::createMutex(kMutexName);
  if (!guard.mutex) {
    std::cerr << "Error creating mutex: " << guard.error.message() << "\n";
    endProcess();
  }
  if (guard.error == fennex::platform::MutexError::alreadyExists) {
    // Another instance runs: bring its window to the front and end. Its class tells it apart from
    // other programs' windows with the same title (a folder named Fennex in a file manager).
    auto found =
        fennex::platform::findWindowWithRetry(fennex::shell::windowClassName(), kWindowTitle);
    if (found)
      fennex::platform::focusWindow(*found);
    else
      std::cerr << "Found existing instance but failed to focus window: " << found.error() << "\n";
    guard.mutex.reset();
    endProcess();
  }

  // A file-size limit must fail a download's write, not kill the program.
  fennex::platform::failWritesPastFileSizeLimit();

  // Drawn once per run: the proxy serves only the page that knows it, and nothing logs it.
  const std::string proxyToken = fennex::newProxyToken();
  fennex::AppSettings settings = settingsFromBuild();
  settings.proxyToken = proxyToken;
  // One App for the whole process: worker threads may use it until the very end.
  static fennex::App app(std::move(settings));

  fennex::shell::ShellOptions options;
  options.pageFiles = fennex::shell::pageFiles();
  options.iconPng = fennex::resources::appIconPng();
  options.operations = fennex::operationsOf(app);
  options.startup = [](fennex::Context& ctx) { app.startup(ctx); };
  options.shutdown = [] { app.shutdown(); };
  options.pageSubscribed = [](std::string_view event) { app.pageSubscribed(event); };
  options.window.title = kWindowTitle;
  options.automation = automationRequested();
  options.proxyToken = proxyToken;
  options.runtimeInstallerUrl = runtimeInstallerUrl();

  if (auto result = fennex::shell::runShell(std::move(options)); !result)
    std::cerr << "Error: " << result.error() << "\n";

  guard.mutex.reset();
  endProcess();
}
