// Runs the application's back-end as the program does, without a window, and makes the calls a
// preview makes on the benchmark's behalf. Prints "port <n>" (the loopback proxy's) first, then
// answers one command per line read on standard input:
//   probe <address>   App::IsVideoLink, as the click does: "probe <0|1> <microseconds>"
//   image <address>   App::ImageProxy: "image <length of the data URL> <microseconds>"
// and runs the shut-down hook at the end of its input.
// Developer setting of the benchmark alone: FENNEX_CA_FILE names the certificate authority to
// trust (the benchmark's own), handed to the one HTTP client as AppSettings.http.caFile.
// Set APPDATA to a scratch folder and FENNEX_KEY_STORE=file so that no keyring is touched.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "app/app.hpp"
#include "app/build_config.hpp"
#include "bench/proxy/silent_context.hpp"
#include "platform/data_folder.hpp"

namespace {

const char* environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

template <typename Call>
long long microsecondsOf(Call call) {
  const auto started = std::chrono::steady_clock::now();
  call();
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               started)
      .count();
}

}  // namespace

int main() {
  fennex::AppSettings settings{.serviceUrl = fennex::build::kServiceUrl,
                               .dataFolder = fennex::platform::dataFolder(),
                               .proxyToken = environment("FENNEX_PROXY_TOKEN")};
  settings.http.caFile = environment("FENNEX_CA_FILE");
  settings.http.noProxy = "127.0.0.1,localhost";
  fennex::App app(std::move(settings));
  fennex::bench::SilentContext context;
  app.startup(context);
  std::cout << "port " << app.GetAvailablePort() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("probe ")) {
      bool video = false;
      const long long took = microsecondsOf([&] { video = app.IsVideoLink(line.substr(6)); });
      std::cout << "probe " << (video ? 1 : 0) << ' ' << took << std::endl;
    } else if (line.starts_with("image ")) {
      std::string inlined;
      const long long took = microsecondsOf([&] { inlined = app.ImageProxy(line.substr(6)); });
      std::cout << "image " << inlined.size() << ' ' << took << std::endl;
    } else {
      std::cout << "unknown" << std::endl;
    }
  }
  app.shutdown();
  return 0;
}
