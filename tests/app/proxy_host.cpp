// Runs App's start-up hook without a window, so that a browser can be pointed at the real
// loopback proxy. The hook writes "video proxy server port: <port>" to standard error; the
// shut-down hook runs once standard input closes. Set APPDATA to a scratch folder and
// FENNEX_KEY_STORE=file so that no keyring is asked for the key.
#include <cstdio>
#include <expected>
#include <string>

#include "app/app.hpp"
#include "net/http_client.hpp"
#include "shell/shell.hpp"

namespace {

// Nothing listens for events and no dialog can be shown.
class HeadlessContext final : public fennex::shell::Context {
 public:
  void emit(std::string_view, nlohmann::ordered_json) override {}
  std::expected<std::string, std::string> saveFileDialog(
      const fennex::shell::SaveDialogOptions&) override {
    return std::unexpected("no window");
  }
  std::expected<std::string, std::string> chooseFolderDialog(
      const fennex::shell::FolderDialogOptions&) override {
    return std::unexpected("no window");
  }
};

}  // namespace

int main() {
  // Media hosts of the tests are local: proxies named by the environment must not take them.
  fennex::net::HttpClient::shared().configure({.noProxy = "127.0.0.1,localhost"});
  HeadlessContext context;
  fennex::App app(fennex::AppSettings{.serviceUrl = "http://127.0.0.1:9"});
  app.startup(context);
  std::fflush(stderr);
  while (std::fgetc(stdin) != EOF) {
  }
  app.shutdown();
  return 0;
}
