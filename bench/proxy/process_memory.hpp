#pragma once

// Memory and CPU figures of another process, read from /proc (Linux).

#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace fennex::bench {

// VmRSS and VmHWM of /proc/<pid>/status, in bytes; empty when the process cannot be read.
std::optional<std::uint64_t> residentBytes(pid_t pid);
std::optional<std::uint64_t> peakResidentBytes(pid_t pid);
// Lowers the process's VmHWM to its present RSS, so that the next peak is this run's own.
bool resetPeakResident(pid_t pid);

// User plus system CPU time of a process and of its direct children (nginx's workers), seconds.
double cpuSeconds(pid_t pid, bool withChildren);

// Polls a process's RSS on a thread of its own until stopped, keeping the highest value: a check
// on VmHWM that also works where the peak cannot be reset.
class ResidentPeakSampler {
 public:
  explicit ResidentPeakSampler(pid_t pid,
                               std::chrono::milliseconds interval = std::chrono::milliseconds(2));
  ~ResidentPeakSampler();
  ResidentPeakSampler(const ResidentPeakSampler&) = delete;
  ResidentPeakSampler& operator=(const ResidentPeakSampler&) = delete;

  // Stops polling; the highest RSS seen.
  std::uint64_t stop();

 private:
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint64_t> peak_{0};  // written by the polling thread, read after the join
  std::thread poller_;
};

}  // namespace fennex::bench
