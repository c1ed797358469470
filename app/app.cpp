#include "app/app.hpp"

#include <utility>

namespace fennex {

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
}

void App::shutdown() {}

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
