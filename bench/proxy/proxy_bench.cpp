// Measures Fennex's loopback media proxy against nginx relaying the same local media origin, in one
// run, and prints the figures with their ratios and a PASS or FAIL per target. The targets compare
// with the best general relay: nginx with proxy_buffering off and proxy_buffer_size 64k ("vs-64k");
// nginx as shipped (4 KiB buffer, "ratio") and the direct download are shown for context:
//   - throughput of a large body: at least nginx-64k's, with relay CPU per GiB at most 1.1 times;
//   - median time to first byte of small ranged requests, on a kept-alive connection and on a new
//     connection per request: no more than nginx-64k's;
//   - the driver's peak RSS while streaming the large body: no more than 8 MiB above idle;
//   - concurrent ranged streams: no errors, total throughput at least nginx-64k's.
// For context, the CPU one kept-alive exchange costs each relay, and what the proxy's upstream
// client (HttpClient on libcurl) costs alone for the same exchange with the origin.
// Every side is measured by the same client, in interleaved rounds, and reported as the median of
// its rounds, since the load generator, both relays and the origin share the same few cores.
//
// run.sh starts the origin, the two nginx relays and the proxy driver and passes their ports and
// process ids here.
// `fennex_proxy_bench --free-ports N` prints N free loopback ports for it.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/proxy/process_memory.hpp"
#include "bench/proxy/statistics.hpp"
#include "bench/proxy/transfer.hpp"
#include "net/http_client.hpp"

namespace fennex::bench {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kGiB = 1024.0 * kMiB;

struct Options {
  int originPort = 0;
  int relayPort = 0;
  int proxyPort = 0;
  std::string proxyToken;  // the driver's secret, from FENNEX_PROXY_TOKEN
  pid_t driverPid = 0;
  pid_t relayPid = 0;  // the nginx relay's master; its workers are its children
  int largeBufferRelayPort = 0;
  pid_t largeBufferRelayPid = 0;
  std::uint64_t largeBytes = 0;
  std::uint64_t smallBytes = 0;
  int repeats = 5;
  int firstByteRequests = 400;
  std::uint64_t firstByteRangeBytes = 16 * 1024;
  int streams = 64;
};

// The ways to the same file: straight from the origin; through nginx as configured for the
// targets (proxy_buffering off, its default 4 KiB proxy_buffer_size); through nginx with a 64 KiB
// proxy_buffer_size, the size of the proxy's copy buffer, for context; through Fennex's proxy.
enum class Side { direct, nginx, nginxLargeBuffer, fennex };
constexpr std::array kSides{Side::direct, Side::nginx, Side::nginxLargeBuffer, Side::fennex};

std::string sideName(Side side) {
  switch (side) {
    case Side::direct:
      return "direct";
    case Side::nginx:
      return "nginx";
    case Side::nginxLargeBuffer:
      return "nginx-64k";
    case Side::fennex:
      return "fennex";
  }
  return "?";
}

class Addresses {
 public:
  explicit Addresses(const Options& options) : options_(options) {}

  std::string of(Side side, const std::string& path) const {
    const std::string origin = "http://127.0.0.1:" + std::to_string(options_.originPort) + path;
    switch (side) {
      case Side::direct:
        return origin;
      case Side::nginx:
        return "http://127.0.0.1:" + std::to_string(options_.relayPort) + path;
      case Side::nginxLargeBuffer:
        return "http://127.0.0.1:" + std::to_string(options_.largeBufferRelayPort) + path;
      case Side::fennex:
        return "http://127.0.0.1:" + std::to_string(options_.proxyPort) +
               "/videoProxy?link=" + encodeUriComponent(origin) + "&token=" + options_.proxyToken;
    }
    return origin;
  }

 private:
  const Options& options_;
};

std::string rangeOf(std::uint64_t first, std::uint64_t length) {
  return std::to_string(first) + "-" + std::to_string(first + length - 1);
}

// How a result differs from the expected answer, for the report; empty when it does not.
std::string describeFailure(Side side, const TransferResult& result, long status,
                            std::uint64_t bytes) {
  if (result.ok(status, bytes)) return {};
  return sideName(side) + ": status " + std::to_string(result.status) + ", " +
         std::to_string(result.bytes) + " of " + std::to_string(bytes) + " bytes" +
         (result.error.empty() ? "" : ", " + result.error);
}

// CPU seconds used by the relay process of a side so far (0 for the direct download).
double relayCpu(const Options& options, Side side) {
  switch (side) {
    case Side::direct:
      return 0;
    case Side::nginx:
      return cpuSeconds(options.relayPid, true);
    case Side::nginxLargeBuffer:
      return cpuSeconds(options.largeBufferRelayPid, true);
    case Side::fennex:
      return cpuSeconds(options.driverPid, false);
  }
  return 0;
}

// The driver's memory around one measured stretch: the highest RSS it reached.
class DriverPeak {
 public:
  explicit DriverPeak(pid_t pid) : pid_(pid), sampler_(pid) { resetPeakResident(pid); }
  std::uint64_t finish() {
    const std::uint64_t sampled = sampler_.stop();
    return std::max(sampled, peakResidentBytes(pid_).value_or(0));
  }

 private:
  pid_t pid_;
  ResidentPeakSampler sampler_;
};

struct PerSide {
  std::map<Side, std::vector<double>> values;
  std::map<Side, std::vector<double>> cpuPerGiB;
  std::vector<std::string> failures;           // the first few, described
  std::map<Side, std::size_t> failed;          // exchanges that did not answer as expected
  std::map<Side, std::size_t> newConnections;  // exchanges that could not reuse a connection
  std::uint64_t fennexPeakRss = 0;

  void fail(Side side, std::string failure) {
    if (failures.size() < 8) failures.push_back(std::move(failure));
    ++failed[side];
  }
  std::size_t failedCount(Side side) const {
    auto found = failed.find(side);
    return found == failed.end() ? 0 : found->second;
  }

  double medianOf(Side side) const {
    auto found = values.find(side);
    return found == values.end() ? 0 : median(found->second);
  }
  double medianCpu(Side side) const {
    auto found = cpuPerGiB.find(side);
    return found == cpuPerGiB.end() ? 0 : median(found->second);
  }
};

// Rounds rotate the order of the sides, so that a drift in the machine's load falls on each.
template <typename Measure>
void inRotatingRounds(int rounds, Measure measure) {
  for (int round = 0; round < rounds; ++round)
    for (std::size_t k = 0; k < kSides.size(); ++k)
      measure(kSides[(static_cast<std::size_t>(round) + k) % kSides.size()]);
}

PerSide measureLargeBody(const Options& options, const Addresses& addresses) {
  PerSide outcome;
  inRotatingRounds(options.repeats, [&](Side side) {
    Client client;
    const double cpuBefore = relayCpu(options, side);
    std::optional<DriverPeak> peak;
    if (side == Side::fennex) peak.emplace(options.driverPid);
    const TransferResult result = client.get({addresses.of(side, "/large.bin"), ""});
    if (peak) outcome.fennexPeakRss = std::max(outcome.fennexPeakRss, peak->finish());
    const double cpu = relayCpu(options, side) - cpuBefore;
    if (auto failure = describeFailure(side, result, 200, options.largeBytes); !failure.empty()) {
      outcome.fail(side, std::move(failure));
      return;
    }
    outcome.values[side].push_back(static_cast<double>(result.bytes) / kMiB / result.seconds);
    outcome.cpuPerGiB[side].push_back(cpu / (static_cast<double>(result.bytes) / kGiB));
  });
  return outcome;
}

// Time to first byte of small ranged requests at scattered offsets, each side on one kept-alive
// connection of its own (a media element's way), or on a new connection each time.
PerSide measureFirstByte(const Options& options, const Addresses& addresses, int requests,
                         bool freshConnections) {
  PerSide outcome;
  std::map<Side, Client> clients;
  for (Side side : kSides) clients.try_emplace(side);
  const std::uint64_t length = options.firstByteRangeBytes;
  const std::uint64_t slots = (options.smallBytes - length) / 4096 + 1;
  for (int i = 0; i < requests; ++i) {
    // A fixed scatter, the same for every side.
    const std::uint64_t first = (static_cast<std::uint64_t>(i) * 7919 % slots) * 4096;
    for (std::size_t k = 0; k < kSides.size(); ++k) {
      const Side side = kSides[(static_cast<std::size_t>(i) + k) % kSides.size()];
      const TransferResult result = clients.at(side).get(
          {addresses.of(side, "/small.bin"), rangeOf(first, length)}, freshConnections);
      if (auto failure = describeFailure(side, result, 206, length); !failure.empty()) {
        outcome.fail(side, std::move(failure));
        continue;
      }
      outcome.values[side].push_back(result.firstByteSeconds * 1e6);
      if (!result.reusedConnection) ++outcome.newConnections[side];
    }
  }
  return outcome;
}

PerSide measureConcurrentStreams(const Options& options, const Addresses& addresses) {
  PerSide outcome;
  const auto streams = static_cast<std::uint64_t>(options.streams);
  const std::uint64_t length = options.largeBytes / streams;
  inRotatingRounds(options.repeats, [&](Side side) {
    std::vector<TransferRequest> requests;
    for (std::uint64_t k = 0; k < streams; ++k)
      requests.push_back({addresses.of(side, "/large.bin"), rangeOf(k * length, length)});
    const double cpuBefore = relayCpu(options, side);
    std::optional<DriverPeak> peak;
    if (side == Side::fennex) peak.emplace(options.driverPid);
    const ConcurrentResult result = getConcurrently(requests);
    if (peak) outcome.fennexPeakRss = std::max(outcome.fennexPeakRss, peak->finish());
    const double cpu = relayCpu(options, side) - cpuBefore;
    std::uint64_t bytes = 0;
    const std::size_t failedBefore = outcome.failedCount(side);
    for (const auto& transfer : result.transfers) {
      bytes += transfer.bytes;
      if (auto failure = describeFailure(side, transfer, 206, length); !failure.empty())
        outcome.fail(side, std::move(failure));
    }
    // A round with a failed stream moved fewer bytes: it is no throughput figure.
    if (outcome.failedCount(side) > failedBefore) return;
    outcome.values[side].push_back(static_cast<double>(bytes) / kMiB / result.seconds);
    outcome.cpuPerGiB[side].push_back(cpu / (static_cast<double>(bytes) / kGiB));
  });
  return outcome;
}

// CPU microseconds per kept-alive exchange of a 16 KiB range: for each relay (its process, from
// /proc, so enough exchanges for the clock ticks to average out); for the proxy's upstream client
// alone, run here against the origin (this thread's CPU clock); and for the proxy's server alone,
// answering a path it has no route for.
struct ExchangeCpu {
  std::map<Side, double> relay;
  std::optional<double> upstreamClient;
  std::optional<double> serverAlone;
  std::vector<std::string> failures;
};

double threadCpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

ExchangeCpu measureExchangeCpu(const Options& options, const Addresses& addresses) {
  constexpr int kExchanges = 5000;
  const std::uint64_t length = options.firstByteRangeBytes;
  const std::uint64_t slots = (options.smallBytes - length) / 4096 + 1;
  const auto rangeAt = [&](int i) {
    return rangeOf((static_cast<std::uint64_t>(i) * 7919 % slots) * 4096, length);
  };
  ExchangeCpu outcome;
  for (Side side : {Side::nginxLargeBuffer, Side::fennex}) {
    Client client;
    const double before = relayCpu(options, side);
    bool failed = false;
    for (int i = 0; i < kExchanges && !failed; ++i) {
      const TransferResult result = client.get({addresses.of(side, "/small.bin"), rangeAt(i)});
      if (auto failure = describeFailure(side, result, 206, length); !failure.empty()) {
        outcome.failures.push_back(std::move(failure));
        failed = true;
      }
    }
    if (!failed) outcome.relay[side] = (relayCpu(options, side) - before) / kExchanges * 1e6;
  }
  {
    Client client;
    const std::string unrouted = "http://127.0.0.1:" + std::to_string(options.proxyPort) + "/none";
    constexpr std::uint64_t kNotFoundBytes = sizeof "404 page not found\n" - 1;
    const double before = relayCpu(options, Side::fennex);
    bool failed = false;
    for (int i = 0; i < kExchanges && !failed; ++i) {
      const TransferResult result = client.get({unrouted, ""});
      if (auto failure = describeFailure(Side::fennex, result, 404, kNotFoundBytes);
          !failure.empty()) {
        outcome.failures.push_back("unrouted path: " + failure);
        failed = true;
      }
    }
    if (!failed)
      outcome.serverAlone = (relayCpu(options, Side::fennex) - before) / kExchanges * 1e6;
  }

  net::HttpClient upstream;
  const std::string origin = addresses.of(Side::direct, "/small.bin");
  const double before = threadCpuSeconds();
  for (int i = 0; i < kExchanges; ++i) {
    net::HttpRequest request;
    request.url = origin;
    request.redirects = net::RedirectMode::manual;
    request.headers.set("Range", "bytes=" + rangeAt(i));
    auto answer = upstream.send(request);
    auto body = answer ? answer->readAll() : std::expected<std::string, std::string>{};
    if (!answer || !body || answer->status() != 206 || body->size() != length) {
      outcome.failures.push_back(
          "upstream client alone: " +
          (answer ? (body ? "status " + std::to_string(answer->status()) : body.error())
                  : answer.error()));
      return outcome;
    }
  }
  outcome.upstreamClient = (threadCpuSeconds() - before) / kExchanges * 1e6;
  return outcome;
}

// Waits until the proxy answers a ranged request through to the origin (start-up does not wait
// for the listener), at most `limit`.
bool waitForProxy(const Addresses& addresses, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  TransferLimits quick;
  quick.timeLimit = std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    Client client(quick);
    if (client.get({addresses.of(Side::fennex, "/small.bin"), "0-1023"}).ok(206, 1024)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// The report.

struct Row {
  std::string measure{};
  std::map<Side, std::string> figures{};
  std::string ratio{};         // fennex against nginx
  std::string contextRatio{};  // fennex against nginx-64k
  std::string target{};
  std::string result{};  // PASS, FAIL or empty for context rows
};

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string verdict(bool pass) {
  return pass ? "PASS" : "FAIL";
}

void printTable(const std::vector<Row>& rows) {
  const char* format = "%-56s %9s %9s %9s %9s %7s %7s %9s %6s\n";
  std::printf(format, "measure", "direct", "nginx", "nginx-64k", "fennex", "ratio", "vs-64k",
              "target", "result");
  std::printf("%s\n", std::string(130, '-').c_str());
  for (const Row& row : rows) {
    auto figure = [&](Side side) {
      auto found = row.figures.find(side);
      return found == row.figures.end() ? std::string("-") : found->second;
    };
    auto text = [](const std::string& value) { return value.empty() ? "-" : value.c_str(); };
    std::printf(format, row.measure.c_str(), figure(Side::direct).c_str(),
                figure(Side::nginx).c_str(), figure(Side::nginxLargeBuffer).c_str(),
                figure(Side::fennex).c_str(), text(row.ratio), text(row.contextRatio),
                text(row.target), row.result.c_str());
  }
}

// fennex's median over another side's, as text; empty when either is missing.
std::string ratioText(const std::map<Side, std::vector<double>>& values, Side reference) {
  if (!values.contains(Side::fennex) || !values.contains(reference)) return {};
  const double denominator = median(values.at(reference));
  return denominator > 0 ? fixed(median(values.at(Side::fennex)) / denominator, 2) : "";
}

Row figuresRow(std::string measure, const PerSide& measured, int decimals) {
  Row row{.measure = std::move(measure)};
  for (Side side : kSides)
    if (measured.values.contains(side))
      row.figures[side] = fixed(measured.medianOf(side), decimals);
  row.ratio = ratioText(measured.values, Side::nginx);
  row.contextRatio = ratioText(measured.values, Side::nginxLargeBuffer);
  return row;
}

Row cpuRow(std::string measure, const PerSide& measured) {
  Row row{.measure = std::move(measure)};
  for (Side side : kSides)
    if (measured.cpuPerGiB.contains(side) && side != Side::direct)
      row.figures[side] = fixed(measured.medianCpu(side), 2);
  row.ratio = ratioText(measured.cpuPerGiB, Side::nginx);
  row.contextRatio = ratioText(measured.cpuPerGiB, Side::nginxLargeBuffer);
  return row;
}

// Gives a row the target of fennex's figure against nginx-64k's: at least `atLeast` times, or at
// most `atMost` times when atLeast is 0. Missing figures fail it.
void setTarget(Row& row, const std::map<Side, std::vector<double>>& values, bool complete,
               double atLeast, double atMost) {
  complete = complete && values.contains(Side::nginxLargeBuffer) && values.contains(Side::fennex);
  const double reference = complete ? median(values.at(Side::nginxLargeBuffer)) : 0;
  const double ratio = reference > 0 ? median(values.at(Side::fennex)) / reference : 0;
  row.target = atLeast > 0 ? ">= " + fixed(atLeast, 2) : "<= " + fixed(atMost, 2);
  row.result = verdict(reference > 0 && (atLeast > 0 ? ratio >= atLeast : ratio <= atMost));
}

Row ratioRow(std::string measure, const PerSide& measured, int decimals, double atLeast,
             double atMost) {
  Row row = figuresRow(std::move(measure), measured, decimals);
  setTarget(row, measured.values, measured.failedCount(Side::fennex) == 0, atLeast, atMost);
  return row;
}

Row cpuRow(std::string measure, const PerSide& measured, double atMost) {
  Row row = cpuRow(std::move(measure), measured);
  setTarget(row, measured.cpuPerGiB, measured.failedCount(Side::fennex) == 0, 0, atMost);
  return row;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

std::optional<long long> numberArgument(const std::string& text) {
  try {
    std::size_t used = 0;
    const long long value = std::stoll(text, &used);
    if (used == text.size()) return value;
  } catch (...) {
  }
  return std::nullopt;
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

int printFreePorts(int count) {
  // All held open at once, so the ports differ; the usual race with whoever binds next applies.
  std::vector<Socket> sockets;
  for (int i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) break;
    sockets.emplace_back(fd);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      break;
    std::printf("%s%u", i == 0 ? "" : " ", ntohs(address.sin_port));
  }
  std::printf("\n");
  return static_cast<int>(sockets.size()) == count ? 0 : 2;
}

std::optional<Options> parseOptions(int argc, char** argv) {
  Options options;
  const std::map<std::string, std::function<bool(long long)>> setters{
      {"--origin-port",
       [&](long long v) { return (options.originPort = static_cast<int>(v)) > 0; }},
      {"--relay-port", [&](long long v) { return (options.relayPort = static_cast<int>(v)) > 0; }},
      {"--proxy-port", [&](long long v) { return (options.proxyPort = static_cast<int>(v)) > 0; }},
      {"--driver-pid",
       [&](long long v) { return (options.driverPid = static_cast<pid_t>(v)) > 0; }},
      {"--relay-pid", [&](long long v) { return (options.relayPid = static_cast<pid_t>(v)) > 0; }},
      {"--large-buffer-relay-port",
       [&](long long v) { return (options.largeBufferRelayPort = static_cast<int>(v)) > 0; }},
      {"--large-buffer-relay-pid",
       [&](long long v) { return (options.largeBufferRelayPid = static_cast<pid_t>(v)) > 0; }},
      {"--large-bytes",
       [&](long long v) { return (options.largeBytes = static_cast<std::uint64_t>(v)) > 0; }},
      {"--small-bytes",
       [&](long long v) { return (options.smallBytes = static_cast<std::uint64_t>(v)) > 0; }},
      {"--repeats", [&](long long v) { return (options.repeats = static_cast<int>(v)) > 0; }},
      {"--first-byte-requests",
       [&](long long v) { return (options.firstByteRequests = static_cast<int>(v)) > 0; }},
      {"--streams", [&](long long v) { return (options.streams = static_cast<int>(v)) > 0; }},
  };
  for (int i = 1; i < argc; i += 2) {
    if (i + 1 >= argc) {
      std::cerr << "proxy bench: " << argv[i] << " needs a value\n";
      return std::nullopt;
    }
    auto setter = setters.find(argv[i]);
    auto value = numberArgument(argv[i + 1]);
    if (setter == setters.end() || !value || !setter->second(*value)) {
      std::cerr << "proxy bench: bad argument " << argv[i] << " " << argv[i + 1] << "\n";
      return std::nullopt;
    }
  }
  if (const char* token = std::getenv("FENNEX_PROXY_TOKEN")) options.proxyToken = token;
  if (!options.originPort || !options.relayPort || !options.proxyPort || !options.driverPid ||
      !options.relayPid || !options.largeBufferRelayPort || !options.largeBufferRelayPid ||
      !options.largeBytes || !options.smallBytes) {
    std::cerr << "proxy bench: needs --origin-port --relay-port --relay-pid "
                 "--large-buffer-relay-port --large-buffer-relay-pid --proxy-port --driver-pid "
                 "--large-bytes --small-bytes\n";
    return std::nullopt;
  }
  if (options.smallBytes < options.firstByteRangeBytes ||
      options.largeBytes < static_cast<std::uint64_t>(options.streams)) {
    std::cerr << "proxy bench: the files are too small for the ranges\n";
    return std::nullopt;
  }
  return options;
}

int run(const Options& options) {
  const Addresses addresses(options);
  std::cerr << "proxy bench: load average at start " << loadAverage() << "\n";
  if (!waitForProxy(addresses, std::chrono::seconds(10))) {
    std::cerr << "proxy bench: the proxy did not answer within 10 s\n";
    return 2;
  }

  // Warm-up: every path once (connection pools, page cache, lazily loaded code), then the
  // driver's idle level.
  for (Side side : kSides) {
    Client client;
    client.get({addresses.of(side, "/small.bin"), "0-65535"});
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t idleRss = residentBytes(options.driverPid).value_or(0);

  std::cerr << "proxy bench: large body, " << options.repeats << " rounds\n";
  const PerSide large = measureLargeBody(options, addresses);
  std::cerr << "proxy bench: time to first byte, " << options.firstByteRequests << " requests\n";
  const PerSide firstByte = measureFirstByte(options, addresses, options.firstByteRequests, false);
  const PerSide firstByteFresh =
      measureFirstByte(options, addresses, options.firstByteRequests / 2, true);
  std::cerr << "proxy bench: " << options.streams << " concurrent streams, " << options.repeats
            << " rounds\n";
  const PerSide concurrent = measureConcurrentStreams(options, addresses);
  std::cerr << "proxy bench: CPU per kept-alive exchange\n";
  const ExchangeCpu exchangeCpu = measureExchangeCpu(options, addresses);
  std::cerr << "proxy bench: load average at end " << loadAverage() << "\n";

  const std::string largeName = fixed(static_cast<double>(options.largeBytes) / kMiB, 0) + " MiB";
  const std::string rangeName = std::to_string(options.firstByteRangeBytes / 1024) + " KiB ranges";
  const std::string streamName =
      std::to_string(options.streams) + " concurrent " +
      fixed(static_cast<double>(options.largeBytes) / static_cast<double>(options.streams) / kMiB,
            0) +
      " MiB ranged streams";

  std::vector<Row> rows;
  rows.push_back(ratioRow(largeName + " body, MiB/s", large, 0, 1.0, 0));
  rows.push_back(cpuRow("  relay CPU seconds per GiB", large, 1.1));
  rows.push_back(
      ratioRow("first byte, " + rangeName + ", kept-alive, median us", firstByte, 0, 0, 1.0));
  {
    Row p90{.measure = "  90th percentile, us"};
    for (Side side : kSides)
      if (firstByte.values.contains(side))
        p90.figures[side] = fixed(percentile(firstByte.values.at(side), 90), 0);
    rows.push_back(p90);
  }
  rows.push_back(ratioRow("  new connection per request, median us", firstByteFresh, 0, 0, 1.0));
  {
    Row relay{.measure = "  relay CPU per kept-alive exchange, us"};
    for (const auto& [side, micros] : exchangeCpu.relay) relay.figures[side] = fixed(micros, 1);
    const auto reference = exchangeCpu.relay.find(Side::nginxLargeBuffer);
    const auto ours = exchangeCpu.relay.find(Side::fennex);
    if (reference != exchangeCpu.relay.end() && ours != exchangeCpu.relay.end() &&
        reference->second > 0)
      relay.contextRatio = fixed(ours->second / reference->second, 2);
    rows.push_back(relay);
    Row upstream{.measure = "    of which its upstream client alone (libcurl), us"};
    if (exchangeCpu.upstreamClient) {
      upstream.figures[Side::fennex] = fixed(*exchangeCpu.upstreamClient, 1);
      if (reference != exchangeCpu.relay.end() && reference->second > 0)
        upstream.contextRatio = fixed(*exchangeCpu.upstreamClient / reference->second, 2);
    }
    rows.push_back(upstream);
    Row server{.measure = "    its server alone (a 404 for an unrouted path), us"};
    if (exchangeCpu.serverAlone) server.figures[Side::fennex] = fixed(*exchangeCpu.serverAlone, 1);
    rows.push_back(server);
  }
  {
    const double growth =
        (static_cast<double>(large.fennexPeakRss) - static_cast<double>(idleRss)) / kMiB;
    Row memory{.measure = "driver peak RSS above idle, streaming " + largeName + ", MiB"};
    memory.figures[Side::fennex] = fixed(growth, 2);
    memory.target = "<= 8 MiB";
    memory.result = verdict(large.fennexPeakRss > 0 && growth <= 8.0);
    rows.push_back(memory);
    Row idle{.measure = "  driver idle RSS, MiB"};
    idle.figures[Side::fennex] = fixed(static_cast<double>(idleRss) / kMiB, 1);
    rows.push_back(idle);
  }
  rows.push_back(ratioRow(streamName + ", total MiB/s", concurrent, 0, 1.0, 0));
  {
    Row errors{.measure = "  streams failed, all rounds"};
    for (Side side : kSides) errors.figures[side] = std::to_string(concurrent.failedCount(side));
    errors.target = "0";
    errors.result = verdict(concurrent.failedCount(Side::fennex) == 0 &&
                            concurrent.values.contains(Side::fennex));
    rows.push_back(errors);
  }
  rows.push_back(cpuRow("  relay CPU seconds per GiB", concurrent));
  {
    const double growth =
        (static_cast<double>(concurrent.fennexPeakRss) - static_cast<double>(idleRss)) / kMiB;
    Row memory{.measure = "  driver peak RSS above idle, MiB"};
    memory.figures[Side::fennex] = fixed(growth, 2);
    rows.push_back(memory);
  }

  std::printf("\n");
  printTable(rows);
  std::printf("\nrounds: %d per throughput figure; first-byte requests: %d kept-alive, %d new\n",
              options.repeats, options.firstByteRequests, options.firstByteRequests / 2);
  std::printf("load average at end: %s (2 cores shared with the load generator and nginx)\n",
              loadAverage().c_str());

  std::printf("new connections in the kept-alive first-byte series:");
  for (Side side : kSides) {
    auto opened = firstByte.newConnections.find(side);
    auto measured = firstByte.values.find(side);
    std::printf(" %s %zu of %zu;", sideName(side).c_str(),
                opened == firstByte.newConnections.end() ? 0 : opened->second,
                measured == firstByte.values.end() ? 0 : measured->second.size());
  }
  std::printf("\n");

  bool allPass = true;
  for (const Row& row : rows) allPass = allPass && row.result != "FAIL";
  for (const auto* measured : {&large, &firstByte, &firstByteFresh, &concurrent})
    for (const auto& failure : measured->failures) std::printf("failure: %s\n", failure.c_str());
  for (const auto& failure : exchangeCpu.failures) std::printf("failure: %s\n", failure.c_str());
  return allPass ? 0 : 1;
}

}  // namespace
}  // namespace fennex::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--free-ports") {
    auto count = fennex::bench::numberArgument(argv[2]);
    return count && *count > 0 ? fennex::bench::printFreePorts(static_cast<int>(*count)) : 2;
  }
  auto options = fennex::bench::parseOptions(argc, argv);
  if (!options) return 2;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const int status = fennex::bench::run(*options);
  curl_global_cleanup();
  return status;
}
