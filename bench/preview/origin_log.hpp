#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

namespace fennex::bench {

// What the origin saw of one tagged sequence, from its access log, whose lines read
// "<connection serial> <$ssl_session_reused> <$server_protocol> <status> <tag>".
struct OriginSide {
  int requests = 0;
  std::set<long long> connections;
  int fullHandshakes = 0;     // connections whose TLS session was new
  int resumedHandshakes = 0;  // connections that resumed an earlier session
  std::set<std::string> protocols;
};

// Every tagged sequence in the log by its tag; lines without a tag are skipped.
std::map<std::string, OriginSide> readOriginLog(const std::filesystem::path& log);

}  // namespace fennex::bench
