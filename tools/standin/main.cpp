// fennex-standin: a local stand-in for the parsing service and the media hosts, for the demo and
// the tests. Listens on 127.0.0.1 until SIGINT or SIGTERM.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <expected>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/http_server.hpp"
#include "tools/standin/command_line.hpp"
#include "tools/standin/embedded_files.hpp"
#include "tools/standin/parse_recorder.hpp"
#include "tools/standin/standin_service.hpp"
#include "tools/standin/work_catalogue.hpp"

namespace {

using namespace fennex::standin;

int run(const CommandLine& options) {
  auto works = WorkCatalogue::fromJson(embeddedWorks());
  if (!works) {
    std::cerr << "fennex-standin: " << works.error() << std::endl;
    return 1;
  }
  std::unique_ptr<ParseRecorder> recorder;
  if (!options.recordPath.empty()) {
    auto opened = ParseRecorder::open(options.recordPath);
    if (!opened) {
      std::cerr << "fennex-standin: cannot open the record file " << opened.error() << std::endl;
      return 1;
    }
    recorder = std::move(*opened);
  }

  // Signals are taken by sigwait below; every thread started from here on inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  StandinService service(std::move(*works), {options.hostName, recorder.get()});
  fennex::net::HttpServer server("127.0.0.1:" + std::to_string(options.port), service.router());
  if (auto listening = server.listen(); !listening) {
    std::cerr << "fennex-standin: cannot listen on port " << options.port << ": "
              << listening.error() << std::endl;
    return 1;
  }
  service.setPort(server.port());
  std::cout << "stand-in parsing service listening on http://127.0.0.1:" << server.port()
            << std::endl;

  std::expected<void, std::string> result;
  std::thread serving([&] {
    result = server.serve();
    // A listener failure ends the wait below as a stop signal would.
    if (!result) kill(getpid(), SIGTERM);
  });
  int received = 0;
  sigwait(&stopSignals, &received);
  server.shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  serving.join();
  if (!result) {
    std::cerr << "fennex-standin: " << result.error() << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parseCommandLine(args);
  if (!options) {
    std::cerr << "fennex-standin: " << options.error() << "\n" << kUsage;
    return 2;
  }
  if (options->help) {
    std::cout << kUsage;
    return 0;
  }
  return run(*options);
}
