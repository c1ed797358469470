// Measures what a preview costs against a media host one round trip (50 ms) away over TLS, through
// three relays in the same run: Fennex's loopback proxy (the back-end in a driver process), nginx
// as a plain reverse proxy, and nginx tuned for upstream reuse. Each relay fronts the same delay
// relay, which fronts the origin nginx.
//
// One sequence is what a click and a video element make of two videos and a picture of one host:
// the probe, the open range, the index at the end of a file whose index is at its end, five seeks
// (each abandoning the running body), the second video's probe and open range, and the picture.
// Each round runs the sequence once per relay, from cold: the delay relay drops every connection
// before each sequence. TLS sessions may still be resumed, as after any earlier visit: every relay
// fetched the picture once before the first round.
//
// Figures per relay, medians of the rounds: time to first byte of each request, the whole
// sequence, TCP connections accepted by the delay relay, TLS handshakes and the protocol seen by
// the origin. The floor: one round trip per request on an open connection, three for the first
// (TCP, TLS 1.3, the request). Targets for Fennex, printed with PASS or FAIL: every request after
// the first within 1.15 round trips; the sequence within 0.6 times nginx plain and 0.9 times nginx
// tuned; one TCP connection, one TLS handshake and HTTP/2 to the origin.
//
// run.sh starts everything and passes the ports, the driver's pipes and the files here.
// `fennex_preview_bench --free-ports N` prints N free loopback ports.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/preview/mp4_layout.hpp"
#include "bench/preview/origin_log.hpp"
#include "bench/preview/range_client.hpp"
#include "bench/proxy/statistics.hpp"
#include "bench/proxy/transfer.hpp"

namespace fennex::bench {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIndexAtEnd = "index-at-end.mp4";
constexpr const char* kIndexAtStart = "index-at-start.mp4";
constexpr const char* kPicture = "picture.jpg";
constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

struct Options {
  int delayPort = 0;
  int delayControlPort = 0;
  int nginxPlainPort = 0;
  int nginxTunedPort = 0;
  fs::path driverCommands;
  fs::path driverAnswers;
  std::string token;  // the proxy's secret, from FENNEX_PROXY_TOKEN
  fs::path media;
  fs::path originLog;
  int rounds = 5;
  double roundTripMs = 50;
};

enum class Relay { fennex, nginxPlain, nginxTuned };
constexpr std::array kRelays{Relay::fennex, Relay::nginxPlain, Relay::nginxTuned};

std::string relayName(Relay relay) {
  switch (relay) {
    case Relay::fennex:
      return "fennex";
    case Relay::nginxPlain:
      return "nginx";
    case Relay::nginxTuned:
      return "nginx-tuned";
  }
  return "?";
}

enum class StepKind { probe, range, picture };

struct Step {
  std::string name;
  StepKind kind;
  std::string file;
  std::uint64_t first = 0;      // the range's first byte
  std::uint64_t readLimit = 0;  // abandon after this many bytes; 0: read the rest
};

// The requests of one preview, in order.
std::vector<Step> previewSteps(const Mp4Layout& atEnd) {
  constexpr std::uint64_t kKiB = 1024;
  std::vector<Step> steps{
      {"probe, video 1", StepKind::probe, kIndexAtEnd},
      {"open range 0-, abandoned", StepKind::range, kIndexAtEnd, 0, 64 * kKiB},
      {"index range " + std::to_string(atEnd.moovOffset) + "-", StepKind::range, kIndexAtEnd,
       atEnd.moovOffset, 0},
  };
  // Five seeks spread over the media data, each abandoned by the next.
  const std::uint64_t data = atEnd.mdatOffset + 8;
  for (std::uint64_t k = 1; k <= 5; ++k)
    steps.push_back({"seek " + std::to_string(k), StepKind::range, kIndexAtEnd,
                     data + (atEnd.mdatSize - 8) * k / 6, 256 * kKiB});
  steps.push_back({"probe, video 2", StepKind::probe, kIndexAtStart});
  steps.push_back({"open range 0-, video 2", StepKind::range, kIndexAtStart, 0, 256 * kKiB});
  steps.push_back({"picture", StepKind::picture, kPicture});
  return steps;
}

// The driver process's calls, over the two pipes run.sh made.
class Driver {
 public:
  Driver(const fs::path& commands, const fs::path& answers)
      : commands_(commands), answers_(answers) {}

  std::optional<int> port() {
    std::string word;
    int port = 0;
    if (!(answers_ >> word >> port) || word != "port") return std::nullopt;
    return port;
  }
  // The call's answer (0/1 for a probe, the data URL's length for a picture) and its duration.
  std::optional<std::pair<std::uint64_t, double>> call(const std::string& command,
                                                       const std::string& address) {
    commands_ << command << ' ' << address << std::endl;
    std::string word;
    std::uint64_t answer = 0;
    long long micros = 0;
    if (!(answers_ >> word >> answer >> micros) || word != command) return std::nullopt;
    return std::pair{answer, static_cast<double>(micros) / 1e3};
  }

 private:
  std::ofstream commands_;  // opened first, as the driver opens its input first
  std::ifstream answers_;
};

// One line to the delay relay's control port; its answer, the connections accepted so far.
std::optional<std::uint64_t> delayControl(int port, std::string_view command) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  std::optional<std::uint64_t> count;
  char answer[32] = {};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, command.data(), command.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(command.size())) {
    const ssize_t got = ::recv(fd, answer, sizeof answer - 1, MSG_WAITALL);
    std::uint64_t value = 0;
    if (got > 0 && std::from_chars(answer, answer + got, value).ec == std::errc()) count = value;
  }
  ::close(fd);
  return count;
}

struct SequenceResult {
  std::vector<double> firstByteMs;  // per step
  double totalMs = 0;
  std::uint64_t connections = 0;
};

class Bench {
 public:
  Bench(const Options& options, Driver& driver, int proxyPort)
      : options_(options), driver_(driver), proxyPort_(proxyPort) {}

  bool load() {
    const auto atEnd = readMp4Layout(options_.media / kIndexAtEnd);
    const auto atStart = readMp4Layout(options_.media / kIndexAtStart);
    if (!atEnd || atEnd->indexAtStart() || !atStart || !atStart->indexAtStart()) {
      std::cerr << "preview bench: the two videos do not have their index at the end and at the "
                   "start\n";
      return false;
    }
    steps_ = previewSteps(*atEnd);
    for (const char* name : {kIndexAtEnd, kIndexAtStart, kPicture}) {
      std::ifstream in(options_.media / name, std::ios::binary);
      files_[name].assign(std::istreambuf_iterator<char>(in), {});
      if (files_[name].empty()) return false;
    }
    return true;
  }

  const std::vector<Step>& steps() const { return steps_; }

  // Every relay fetches the picture once before the rounds, so that each starts the first round
  // as the later ones, with a TLS session of the origin's to resume.
  bool warmUp() {
    const Step& picture = steps_.back();
    for (Relay relay : kRelays) {
      RangeClient client;
      if (!request(relay, "warm-up", picture, client)) return false;
    }
    return true;
  }

  // One sequence through one relay; nullopt (with the reason on stderr) when an answer is wrong.
  std::optional<SequenceResult> run(Relay relay, const std::string& tag) {
    const auto before = delayControl(options_.delayControlPort, "reset\n");
    // Relays notice the dropped connections before the sequence starts.
    std::this_thread::sleep_for(200ms);
    SequenceResult result;
    RangeClient client;
    const auto started = std::chrono::steady_clock::now();
    for (const Step& step : steps_) {
      const auto firstByte = request(relay, tag, step, client);
      if (!firstByte) return std::nullopt;
      result.firstByteMs.push_back(*firstByte);
    }
    result.totalMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
            .count();
    // Connections opened late, for a body already abandoned, still belong to this sequence.
    std::this_thread::sleep_for(300ms);
    const auto after = delayControl(options_.delayControlPort, "count\n");
    if (!before || !after) {
      std::cerr << "preview bench: the delay relay's control port does not answer\n";
      return std::nullopt;
    }
    result.connections = *after - *before;
    return result;
  }

 private:
  std::string originAddress(const std::string& file, const std::string& tag) const {
    return "https://127.0.0.1:" + std::to_string(options_.delayPort) + "/" + file + "?r=" + tag;
  }

  std::string relayAddress(Relay relay, const std::string& file, const std::string& tag) const {
    switch (relay) {
      case Relay::fennex:
        return "http://127.0.0.1:" + std::to_string(proxyPort_) +
               "/videoProxy?link=" + encodeUriComponent(originAddress(file, tag)) +
               "&token=" + options_.token;
      case Relay::nginxPlain:
        return "http://127.0.0.1:" + std::to_string(options_.nginxPlainPort) + "/" + file +
               "?r=" + tag;
      case Relay::nginxTuned:
        return "http://127.0.0.1:" + std::to_string(options_.nginxTunedPort) + "/" + file +
               "?r=" + tag;
    }
    return {};
  }

  bool wrong(Relay relay, const Step& step, const std::string& what) const {
    std::cerr << "preview bench: " << relayName(relay) << ", " << step.name << ": " << what << "\n";
    return false;
  }

  // Whether an answer carries the file's bytes from `first` on, as many as were asked for.
  bool rightBody(Relay relay, const Step& step, const RangeResult& result, long status,
                 std::uint64_t first, std::uint64_t wanted) const {
    const std::string& file = files_.at(step.file);
    if (!result.error.empty()) return wrong(relay, step, result.error);
    if (result.status != status)
      return wrong(relay, step, "status " + std::to_string(result.status));
    const std::uint64_t rest = file.size() - first;
    const std::uint64_t least = wanted == 0 ? rest : std::min(wanted, rest);
    if (result.bytes < least || result.bytes > rest)
      return wrong(relay, step, std::to_string(result.bytes) + " body bytes");
    if (file.compare(first, result.head.size(), result.head) != 0)
      return wrong(relay, step, "the body is not the file's bytes at " + std::to_string(first));
    return true;
  }

  // The request's time to its first answer byte (the call's whole duration for the back-end's
  // own calls, which return once they have their answer).
  std::optional<double> request(Relay relay, const std::string& tag, const Step& step,
                                RangeClient& client) {
    if (relay == Relay::fennex && step.kind != StepKind::range) {
      const bool probe = step.kind == StepKind::probe;
      const auto answer = driver_.call(probe ? "probe" : "image", originAddress(step.file, tag));
      if (!answer) return wrong(relay, step, "the driver did not answer"), std::nullopt;
      const std::uint64_t size = files_.at(step.file).size();
      const std::uint64_t expected = probe ? 1 : kDataUrlPrefix.size() + (size + 2) / 3 * 4;
      if (answer->first != expected)
        return wrong(relay, step,
                     "answered " + std::to_string(answer->first) + ", expected " +
                         std::to_string(expected)),
               std::nullopt;
      return answer->second;
    }
    RangeRequest range{relayAddress(relay, step.file, tag), "", step.readLimit};
    if (step.kind == StepKind::probe) {
      range.range = "0-0";  // nginx's stand-in for the probe: the smallest ranged GET
    } else if (step.kind == StepKind::range) {
      range.range = std::to_string(step.first) + "-";
    }
    const RangeResult result = client.get(range);
    const bool ok = step.kind == StepKind::picture
                        ? rightBody(relay, step, result, 200, 0, 0)
                        : rightBody(relay, step, result, 206, step.first,
                                    step.kind == StepKind::probe ? 1 : step.readLimit);
    if (!ok) return std::nullopt;
    if (step.kind == StepKind::probe && result.bytes != 1)
      return wrong(relay, step, "more than the one byte asked for"), std::nullopt;
    return result.firstByteMs;
  }

  const Options& options_;
  Driver& driver_;
  const int proxyPort_;
  std::vector<Step> steps_;
  std::map<std::string, std::string> files_;
};

// The report.

std::string fixed(double value, int decimals = 1) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

struct Row {
  std::string measure{};
  std::string floor{};
  std::map<Relay, std::string> figures{};
  std::string target{};
  std::string result{};  // PASS, FAIL or empty for context rows
};

void printRows(const std::vector<Row>& rows) {
  std::printf("%-44s %8s %12s %12s %12s  %-22s %s\n", "measure", "floor", "fennex", "nginx",
              "nginx-tuned", "target (fennex)", "result");
  for (const Row& row : rows) {
    const auto figure = [&](Relay relay) {
      auto found = row.figures.find(relay);
      return found == row.figures.end() ? std::string() : found->second;
    };
    std::printf("%-44s %8s %12s %12s %12s  %-22s %s\n", row.measure.c_str(), row.floor.c_str(),
                figure(Relay::fennex).c_str(), figure(Relay::nginxPlain).c_str(),
                figure(Relay::nginxTuned).c_str(), row.target.c_str(), row.result.c_str());
  }
}

std::string verdict(bool met) {
  return met ? "PASS" : "FAIL";
}

std::string joined(const std::set<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : ",") + word;
  return text.empty() ? "-" : text;
}

int report(const Options& options, const std::vector<Step>& steps,
           const std::map<Relay, std::vector<SequenceResult>>& results,
           const std::map<std::string, OriginSide>& origin) {
  const double rtt = options.roundTripMs;
  const double limit = 1.15 * rtt;
  std::vector<Row> rows;
  bool allMet = true;
  const auto medianOf = [&](Relay relay, auto pick) {
    std::vector<double> values;
    for (const SequenceResult& sequence : results.at(relay)) values.push_back(pick(sequence));
    return median(values);
  };

  for (std::size_t i = 0; i < steps.size(); ++i) {
    Row row{.measure = "first byte, " + steps[i].name + ", ms",
            .floor = fixed(i == 0 ? 3 * rtt : rtt, 0)};
    for (Relay relay : kRelays)
      row.figures[relay] =
          fixed(medianOf(relay, [&](const SequenceResult& s) { return s.firstByteMs[i]; }));
    if (i > 0) {
      const bool met = medianOf(Relay::fennex,
                                [&](const SequenceResult& s) { return s.firstByteMs[i]; }) <= limit;
      row.target = "<= " + fixed(limit) + " (1.15 RTT)";
      row.result = verdict(met);
      allMet = allMet && met;
    }
    rows.push_back(row);
  }

  std::map<Relay, double> total;
  for (Relay relay : kRelays)
    total[relay] = medianOf(relay, [](const SequenceResult& s) { return s.totalMs; });
  {
    Row row{.measure = "whole sequence, ms",
            .floor = fixed((3.0 + static_cast<double>(steps.size() - 1)) * rtt, 0)};
    for (Relay relay : kRelays) row.figures[relay] = fixed(total[relay]);
    rows.push_back(row);
    for (auto [reference, factor] : {std::pair{Relay::nginxPlain, 0.6}, {Relay::nginxTuned, 0.9}}) {
      const double ratio = total[Relay::fennex] / total[reference];
      Row against{.measure = "  fennex / " + relayName(reference)};
      against.figures[Relay::fennex] = fixed(ratio, 2);
      against.target = "<= " + fixed(factor, 2);
      against.result = verdict(ratio <= factor);
      allMet = allMet && ratio <= factor;
      rows.push_back(against);
    }
  }

  {
    Row row{.measure = "TCP connections at the delay relay", .floor = "1"};
    for (Relay relay : kRelays)
      row.figures[relay] =
          fixed(medianOf(relay, [](const SequenceResult& s) { return double(s.connections); }), 1);
    const double fennex =
        medianOf(Relay::fennex, [](const SequenceResult& s) { return double(s.connections); });
    row.target = "1";
    row.result = verdict(fennex == 1);
    allMet = allMet && fennex == 1;
    rows.push_back(row);
  }

  // The origin's view, per sequence, by the tag each address carried.
  const auto originMedian = [&](Relay relay, auto pick) {
    std::vector<double> values;
    for (int round = 1; round <= options.rounds; ++round) {
      auto found = origin.find(relayName(relay) + "-" + std::to_string(round));
      values.push_back(found == origin.end() ? 0 : pick(found->second));
    }
    return median(values);
  };
  {
    Row all{.measure = "TLS handshakes at the origin", .floor = "1"};
    Row full{.measure = "  of which full"};
    Row resumed{.measure = "  of which resumed"};
    Row requests{.measure = "requests seen by the origin"};
    Row protocol{.measure = "protocol at the origin (all rounds)"};
    for (Relay relay : kRelays) {
      all.figures[relay] = fixed(originMedian(relay, [](const OriginSide& s) {
        return double(s.fullHandshakes + s.resumedHandshakes);
      }));
      full.figures[relay] =
          fixed(originMedian(relay, [](const OriginSide& s) { return double(s.fullHandshakes); }));
      resumed.figures[relay] = fixed(
          originMedian(relay, [](const OriginSide& s) { return double(s.resumedHandshakes); }));
      requests.figures[relay] =
          fixed(originMedian(relay, [](const OriginSide& s) { return double(s.requests); }));
      std::set<std::string> seen;
      for (int round = 1; round <= options.rounds; ++round)
        if (auto found = origin.find(relayName(relay) + "-" + std::to_string(round));
            found != origin.end())
          seen.insert(found->second.protocols.begin(), found->second.protocols.end());
      protocol.figures[relay] = joined(seen);
    }
    // One handshake for the whole sequence, resumed or not.
    const double handshakes = originMedian(Relay::fennex, [](const OriginSide& s) {
      return double(s.fullHandshakes + s.resumedHandshakes);
    });
    all.target = "1";
    all.result = verdict(handshakes == 1);
    protocol.target = "HTTP/2.0";
    protocol.result = verdict(protocol.figures[Relay::fennex] == "HTTP/2.0");
    allMet = allMet && handshakes == 1 && protocol.result == "PASS";
    rows.push_back(all);
    rows.push_back(full);
    rows.push_back(resumed);
    rows.push_back(requests);
    rows.push_back(protocol);
  }

  std::printf("\n");
  printRows(rows);
  std::printf(
      "\nmedians of %d rounds, each relay from cold in every round (the delay relay drops every "
      "connection first); one round trip %.0f ms (%.0f ms each way); fennex's probe and picture "
      "are the back-end's calls, timed whole\n",
      options.rounds, rtt, rtt / 2);
  return allMet ? 0 : 1;
}

std::optional<long long> numberArgument(std::string_view text) {
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

int printFreePorts(int count) {
  std::vector<int> held;
  std::string ports;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return 2;
    held.push_back(fd);  // held until all are picked, so that none is picked twice
    ports += (ports.empty() ? "" : " ") + std::to_string(ntohs(address.sin_port));
  }
  for (int fd : held) ::close(fd);
  std::printf("%s\n", ports.c_str());
  return 0;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  const char* token = std::getenv("FENNEX_PROXY_TOKEN");
  options.token = token != nullptr ? token : "";
  const std::map<std::string_view, int*> ports{{"--delay-port", &options.delayPort},
                                               {"--delay-control-port", &options.delayControlPort},
                                               {"--nginx-plain-port", &options.nginxPlainPort},
                                               {"--nginx-tuned-port", &options.nginxTunedPort},
                                               {"--rounds", &options.rounds}};
  const std::map<std::string_view, fs::path*> paths{{"--driver-commands", &options.driverCommands},
                                                    {"--driver-answers", &options.driverAnswers},
                                                    {"--media", &options.media},
                                                    {"--origin-log", &options.originLog}};
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    if (auto port = ports.find(name); port != ports.end()) {
      const auto value = numberArgument(argv[i + 1]);
      if (!value || *value <= 0 || *value > 65535) {
        std::cerr << "preview bench: " << name << " takes a positive number\n";
        return std::nullopt;
      }
      *port->second = static_cast<int>(*value);
    } else if (auto path = paths.find(name); path != paths.end()) {
      *path->second = argv[i + 1];
    } else if (name == "--round-trip-ms") {
      const auto value = numberArgument(argv[i + 1]);
      if (!value || *value <= 0) return std::nullopt;
      options.roundTripMs = static_cast<double>(*value);
    } else {
      std::cerr << "preview bench: unknown option " << name << "\n";
      return std::nullopt;
    }
  }
  if (argc % 2 == 0 || options.delayPort == 0 || options.delayControlPort == 0 ||
      options.nginxPlainPort == 0 || options.nginxTunedPort == 0 ||
      options.driverCommands.empty() || options.driverAnswers.empty() || options.media.empty() ||
      options.originLog.empty() || options.token.empty()) {
    std::cerr << "preview bench: needs --delay-port --delay-control-port --nginx-plain-port "
                 "--nginx-tuned-port --driver-commands --driver-answers --media --origin-log and "
                 "FENNEX_PROXY_TOKEN\n";
    return std::nullopt;
  }
  return options;
}

int run(const Options& options) {
  Driver driver(options.driverCommands, options.driverAnswers);
  const auto proxyPort = driver.port();
  if (!proxyPort || *proxyPort == 0) {
    std::cerr << "preview bench: the driver gave no proxy port\n";
    return 2;
  }
  Bench bench(options, driver, *proxyPort);
  if (!bench.load() || !bench.warmUp()) return 2;

  std::map<Relay, std::vector<SequenceResult>> results;
  for (int round = 1; round <= options.rounds; ++round) {
    // Rounds rotate the order of the relays, so that a drift in the machine's load falls on each.
    for (std::size_t k = 0; k < kRelays.size(); ++k) {
      const Relay relay = kRelays[(static_cast<std::size_t>(round) + k) % kRelays.size()];
      auto sequence = bench.run(relay, relayName(relay) + "-" + std::to_string(round));
      if (!sequence) return 2;
      // A first byte sooner than one round trip means the delay line is not in the way.
      for (std::size_t i = 0; i < sequence->firstByteMs.size(); ++i)
        if (sequence->firstByteMs[i] < 0.95 * options.roundTripMs) {
          std::cerr << "preview bench: " << relayName(relay) << ", " << bench.steps()[i].name
                    << ": first byte after " << sequence->firstByteMs[i]
                    << " ms, under one round trip\n";
          return 2;
        }
      std::cerr << "round " << round << ", " << relayName(relay) << ": " << fixed(sequence->totalMs)
                << " ms, " << sequence->connections << " connections\n";
      results[relay].push_back(std::move(*sequence));
    }
  }
  // Every abandoned exchange has ended at the origin and is in its log once nothing is relayed.
  delayControl(options.delayControlPort, "reset\n");
  std::this_thread::sleep_for(500ms);
  return report(options, bench.steps(), results, readOriginLog(options.originLog));
}

}  // namespace
}  // namespace fennex::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--free-ports") {
    const auto count = fennex::bench::numberArgument(argv[2]);
    return count && *count > 0 ? fennex::bench::printFreePorts(static_cast<int>(*count)) : 2;
  }
  auto options = fennex::bench::parseOptions(argc, argv);
  if (!options) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = fennex::bench::run(*options);
  curl_global_cleanup();
  return status;
}
