/*
 * Reads the arguments from left to right into a CommandLine whose defaults stand for options not
 * given. The first mistake ends the parse with a message for the user, and a repeated option keeps
 * its last value.
 */
#include "tools/standin/command_line.hpp"

#include <charconv>
#include <optional>
#include <system_error>

namespace fennex::standin {

namespace {

std::optional<std::uint16_t> parsePort(std::string_view text) {
  std::uint16_t port = 0;
  // The 16-bit target sets the range: 65536 is reported as out of range, and the end check rejects
  // "80x".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return port;
}

}  // namespace

std::expected<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> args) {
  CommandLine line;
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto option = args[i];
    if (option == "--help" || option == "-h") {
      // Parsing goes on, so a later mistake is still reported instead of the help.
      line.help = true;
      continue;
    }
    std::optional<std::string_view> value;
    // "--port=80" is split at the first equals sign, so a value may contain further ones.
    if (auto equals = option.find('='); option.starts_with("--") && equals != option.npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    if (option != "--port" && option != "--host-name" && option != "--record")
      return std::unexpected("unknown option " + std::string(args[i]));
    if (!value) {
      if (i + 1 == args.size()) return std::unexpected(std::string(option) + " needs a value");
      // Takes the next argument whatever it looks like, even one starting with "--".
      value = args[++i];
    }
    if (option == "--port") {
      auto port = parsePort(*value);
      if (!port) return std::unexpected("--port needs a number from 0 to 65535");
      line.port = *port;
    } else if (option == "--host-name") {
      if (value->empty()) return std::unexpected("--host-name needs a name");
      line.hostName = *value;
    } else {
      if (value->empty()) return std::unexpected("--record needs a file");
      line.recordPath = *value;
    }
  }
  return line;
}

}  // namespace fennex::standin
