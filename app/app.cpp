#include "app/app.hpp"

#include <utility>

#include "app/video_proxy.hpp"
#include "net/available_port.hpp"
#include "net/http_server.hpp"

namespace fennex {

namespace {

constexpr std::chrono::seconds kProxyStopLimit{3};

}  // namespace

App::App(AppSettings settings) : settings_(std::move(settings)) {}

App::~App() = default;

void App::startup(shell::Context& ctx) {
  ctx_.store(&ctx);
  std::string key = GetApikey();
  {
    std::lock_guard lock(apikeyMutex_);
    apikey_ = std::move(key);
  }
  {
    std::lock_guard lock(serverAddrMutex_);
    serverAddr_ = settings_.serviceUrl;
  }
  // The port is free only now; serving starts on a thread of its own without being waited for.
  const std::int64_t port = net::getAvailablePort();
  port_.store(port);
  server_.store(startVideoProxyServer({.port = port, .timeLimit = settings_.mediaTimeLimit}));
}

void App::shutdown() {
  // Streams still running after the limit end with the process.
  if (auto server = server_.load()) {
    (void)server->shutdown(std::chrono::steady_clock::now() + kProxyStopLimit);
  }
}

void App::emit(std::string_view event, nlohmann::ordered_json value) {
  // An event raised before startup has stored the context has nowhere to go.
  if (shell::Context* ctx = ctx_.load()) ctx->emit(event, std::move(value));
}

std::string App::serverAddr() const {
  std::lock_guard lock(serverAddrMutex_);
  return serverAddr_;
}

std::int64_t App::GetAvailablePort() {
  return port_.load();
}

}  // namespace fennex
