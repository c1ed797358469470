// Runs App's start-up hook without a window, so that a browser can be pointed at the real
// loopback proxy. The hook writes "video proxy server port: <port>" to standard error; the
// shut-down hook runs once standard input closes. Set APPDATA to a scratch folder and
// FENNEX_KEY_STORE=file so that no keyring is asked for the key, and FENNEX_PROXY_TOKEN to the
// secret the proxy addresses carry.
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>

#include "app/app.hpp"
#include "base/shell_context.hpp"
#include "platform/data_folder.hpp"

namespace {

// Nothing listens for events and no dialog can be shown.
class HeadlessContext final : public fennex::Context {
 public:
  void emit(std::string_view, nlohmann::ordered_json) override {}
  std::expected<std::string, std::string> saveFileDialog(
      const fennex::SaveDialogOptions&) override {
    return std::unexpected("no window");
  }
  std::expected<std::string, std::string> chooseFolderDialog(
      const fennex::FolderDialogOptions&) override {
    return std::unexpected("no window");
  }
  std::expected<std::string, std::string> readClipboardText() override {
    return std::unexpected("no window");
  }
};

}  // namespace

int main() {
  HeadlessContext context;
  // Media hosts of the tests are local: proxies named by the environment must not take them. The
  // test chooses the proxy's secret, as the program's page learns it.
  const char* token = std::getenv("FENNEX_PROXY_TOKEN");
  fennex::App app(fennex::AppSettings{.serviceUrl = "http://127.0.0.1:9",
                                      .dataFolder = fennex::platform::dataFolder(),
                                      .http = {.noProxy = "127.0.0.1,localhost"},
                                      .proxyToken = token != nullptr ? token : ""});
  app.startup(context);
  std::fflush(stderr);
  while (std::fgetc(stdin) != EOF) {
  }
  app.shutdown();
  return 0;
}
