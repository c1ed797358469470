/*
 * Parses the text files under /proc afresh on each call: memory from status, CPU time and
 * parentage from stat. A process whose files cannot be read gives an empty optional or zero. The
 * sampler repeats the resident reading on its own thread, sharing an atomic peak and a stop flag
 * with its owner.
 */
#include "bench/proxy/process_memory.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fennex::bench {
namespace {

std::optional<std::uint64_t> statusField(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon must follow at once, so a field that is only a prefix of a longer name does not
    // match.
    if (!line.starts_with(field) || line.size() <= field.size() || line[field.size()] != ':')
      continue;
    std::istringstream value(line.substr(field.size() + 1));
    std::uint64_t kibibytes = 0;
    // The figure is in kB, so 2048 becomes 2097152 bytes.
    if (value >> kibibytes) return kibibytes * 1024;
  }
  return std::nullopt;
}

// Fields of /proc/<pid>/stat after the command name, which may itself hold blanks.
std::vector<std::string> statFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::vector<std::string> fields;
  // The name may contain parentheses too, so only the last one surely ends it.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(text.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// State is field 3 of stat; after the name it is index 0, so field n is index n - 3.
double ownCpuSeconds(pid_t pid) {
  const auto fields = statFields(pid);
  if (fields.size() < 13) return 0;
  const double ticks = std::stod(fields[11]) + std::stod(fields[12]);  // utime, stime
  // At 100 ticks a second, 250 ticks are 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t parentOf(pid_t pid) {
  const auto fields = statFields(pid);
  return fields.size() < 2 ? 0 : static_cast<pid_t>(std::stol(fields[1]));
}

}  // namespace

std::optional<std::uint64_t> residentBytes(pid_t pid) {
  return statusField(pid, "VmRSS");
}

std::optional<std::uint64_t> peakResidentBytes(pid_t pid) {
  return statusField(pid, "VmHWM");
}

bool resetPeakResident(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5\n";
  // Flushing forces the write now, so a refusal by the kernel shows in the stream state returned
  // below.
  clear.flush();
  return static_cast<bool>(clear);
}

double cpuSeconds(pid_t pid, bool withChildren) {
  double total = ownCpuSeconds(pid);
  if (!withChildren) return total;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto child = static_cast<pid_t>(std::stol(name));
    // Only direct children still listed count; one that exits before its second read adds zero.
    if (parentOf(child) == pid) total += ownCpuSeconds(child);
  }
  return total;
}

// The thread starts here, after both atomics, because poller_ is declared last.
ResidentPeakSampler::ResidentPeakSampler(pid_t pid, std::chrono::milliseconds interval)
    : poller_([this, pid, interval] {
        while (!stopping_.load()) {
          if (auto rss = residentBytes(pid); rss && *rss > peak_.load()) peak_.store(*rss);
          std::this_thread::sleep_for(interval);
        }
      }) {}

ResidentPeakSampler::~ResidentPeakSampler() {
  stop();
}

std::uint64_t ResidentPeakSampler::stop() {
  // The flag must precede the join, which may wait out one interval. A repeated call, as from the
  // destructor, skips the join.
  stopping_.store(true);
  if (poller_.joinable()) poller_.join();
  return peak_.load();
}

}  // namespace fennex::bench
