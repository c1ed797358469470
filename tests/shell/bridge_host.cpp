// A stand-in program for the bridge's tests in the real web view: the real shell and page, with
// operations made to show the bridge's behaviour instead of the App's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "shell/desktop_shell.hpp"

namespace {

class Probe {
 public:
  std::string Echo(const std::string& text) { return text; }
  std::int64_t Add(std::int64_t a, std::int64_t b) { return a + b; }
  std::string Sleep(std::int64_t ms, const std::string& value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return value;
  }
  std::expected<void, std::string> Fail(const std::string& text) { return std::unexpected(text); }
  std::string EmitThenReturn(const std::string& event, const std::string& value) {
    ctx->emit(event, value);
    return "returned";
  }
  std::string Throw() { throw std::runtime_error("deliberate"); }
  // "text:" and the clipboard's text, or "error:" and why it could not be read.
  std::string ReadClipboard() {
    const auto text = ctx->readClipboardText();
    return text ? "text:" + *text : "error:" + text.error();
  }

  fennex::Context* ctx = nullptr;
};

}  // namespace

int main() {
  static Probe probe;
  using fennex::operation;
  fennex::shell::ShellOptions options;
  options.pageFiles = fennex::shell::pageFiles();
  options.operations = {
      operation("Echo", probe, &Probe::Echo),
      operation("Add", probe, &Probe::Add),
      operation("Sleep", probe, &Probe::Sleep),
      operation("Fail", probe, &Probe::Fail),
      operation("EmitThenReturn", probe, &Probe::EmitThenReturn),
      operation("Throw", probe, &Probe::Throw),
      operation("ReadClipboard", probe, &Probe::ReadClipboard),
  };
  // The first subscription to "Notice" is answered with one, as the program tells a damaged record.
  options.pageSubscribed = [](std::string_view event) {
    if (event == "Notice") probe.ctx->emit("Notice", "told once the page listens");
  };
  options.startup = [](fennex::Context& ctx) {
    probe.ctx = &ctx;
    // Calls made while the hook runs must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  };
  options.automation = true;
  options.proxyToken = "0123456789abcdef0123456789abcdef";  // tests/e2e/bridge.test.mjs reads it
  if (auto result = fennex::shell::runShell(std::move(options)); !result)
    std::cerr << "Error: " << result.error() << "\n";
  std::fflush(nullptr);
  _exit(0);
}
