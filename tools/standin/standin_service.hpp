#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "net/http_server.hpp"
#include "tools/standin/parse_recorder.hpp"
#include "tools/standin/work_catalogue.hpp"

// The stand-in parsing service and media host: the routes of the loopback server.
//   GET /                  200 and a short text (the client's readiness check)
//   POST /v3/p?link=...    the canned answer for the query's link, from the catalogue
//   GET /media/<file>      the sample media, with byte ranges
//   GET /media/slow/<file> the same, 16 KiB every half second
//   GET /media/flaky/<file> 404 to its first two requests, then the same
namespace fennex::standin {

struct ServiceSettings {
  // The host name written into the media addresses handed out.
  std::string hostName = "127.0.0.1";
  // Where parse requests are recorded; null: nowhere. Not owned; must outlive the service.
  ParseRecorder* recorder = nullptr;
};

class StandinService {
 public:
  StandinService(WorkCatalogue works, ServiceSettings settings);

  // The port that media addresses name, known once the listener is bound. Any thread.
  void setPort(std::uint16_t port);
  // "http://<host-name>:<port>/media".
  std::string mediaBase() const;

  // The routes; their handlers refer to this object, which must outlive the server.
  net::Router router();

 private:
  void answerParse(const net::ServerRequest& request, net::ResponseWriter& writer);

  const WorkCatalogue works_;
  const ServiceSettings settings_;
  std::atomic<std::uint16_t> port_{0};  // written by setPort, read by every request
};

}  // namespace fennex::standin
