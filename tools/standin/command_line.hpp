#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

// The stand-in service's command line:
//   fennex-standin [--port N] [--host-name NAME] [--record FILE]
// Each option also takes the form --option=value.
namespace fennex::standin {

struct CommandLine {
  std::uint16_t port = 18321;          // 0: any free port
  std::string hostName = "127.0.0.1";  // written into the media addresses handed out
  std::string recordPath;              // empty: parse requests are not recorded
  bool help = false;
};

inline constexpr std::string_view kUsage =
    "usage: fennex-standin [--port N] [--host-name NAME] [--record FILE]\n"
    "  --port N          port on 127.0.0.1 (default 18321; 0: any free port)\n"
    "  --host-name NAME  host named in the media addresses (default 127.0.0.1)\n"
    "  --record FILE     append one JSON line per parse request (the key only as SHA-256)\n";

// The options after the program's name, or what is wrong with them.
std::expected<CommandLine, std::string> parseCommandLine(std::span<const std::string_view> args);

}  // namespace fennex::standin
