// Runs the application's back-end as the program does, without a window, so that its loopback
// media proxy can be measured: App::startup picks the port and starts the proxy, the port is
// printed as "port <n>" on standard output, and SIGTERM or SIGINT runs the shut-down hook.
// Set APPDATA to a scratch folder and FENNEX_KEY_STORE=file so that no keyring is touched.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/app.hpp"
#include "app/build_config.hpp"
#include "bench/proxy/silent_context.hpp"
#include "platform/data_folder.hpp"

int main() {
  // Blocked before App starts any thread, so every thread inherits the mask and sigwait alone
  // receives the stop request.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The secret the benchmark adds to its proxy addresses, as the page does.
  const char* token = std::getenv("FENNEX_PROXY_TOKEN");
  fennex::App app(fennex::AppSettings{.serviceUrl = fennex::build::kServiceUrl,
                                      .dataFolder = fennex::platform::dataFolder(),
                                      .proxyToken = token != nullptr ? token : ""});
  fennex::bench::SilentContext context;
  app.startup(context);
  std::cout << "port " << app.GetAvailablePort() << std::endl;

  int received = 0;
  sigwait(&stopSignals, &received);
  const auto started = std::chrono::steady_clock::now();
  app.shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  std::cerr << "proxy driver: shut-down hook returned in " << took.count() << " ms\n";
  return 0;
}
