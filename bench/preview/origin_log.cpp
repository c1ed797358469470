/*
 * Sums up the access log per tag, line by line; a line with fewer than five fields is skipped, and
 * a log that cannot be opened gives an empty map.
 */
#include "bench/preview/origin_log.hpp"

#include <fstream>
#include <sstream>

namespace fennex::bench {

std::map<std::string, OriginSide> readOriginLog(const std::filesystem::path& log) {
  std::map<std::string, OriginSide> sides;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    long long connection = 0;
    std::string reused, protocol, status, tag;
    if (!(fields >> connection >> reused >> protocol >> status >> tag) || tag == "-") continue;
    // Connections are remembered per tag, so one that serves two tags counts in both.
    OriginSide& side = sides[tag];
    ++side.requests;
    side.protocols.insert(protocol);
    // A connection's handshake is counted once, at its first request.
    if (side.connections.insert(connection).second)
      ++(reused == "r" ? side.resumedHandshakes : side.fullHandshakes);
  }
  return sides;
}

}  // namespace fennex::bench
