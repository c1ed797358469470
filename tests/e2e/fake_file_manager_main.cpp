// A stand-in desktop file manager for the end-to-end tests: owns org.freedesktop.FileManager1 on
// the session bus, prints "ready", then one JSON line per call, and ends when its input closes.

#include <cstdlib>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/fake_file_manager.hpp"

int main() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr) {
    std::cerr << "fennex_fake_file_manager: DBUS_SESSION_BUS_ADDRESS is not set" << std::endl;
    return 1;
  }
  fennex::test::FakeFileManager manager(bus, [](const fennex::test::FileManagerCall& call) {
    nlohmann::json line = {{"method", call.method}, {"uris", call.uris}};
    std::cout << line.dump() << std::endl;
  });
  if (!manager.serving()) {
    std::cerr << "fennex_fake_file_manager: cannot own org.freedesktop.FileManager1" << std::endl;
    return 1;
  }
  std::cout << "ready" << std::endl;
  for (std::string ignored; std::getline(std::cin, ignored);) {
  }
  return 0;
}
