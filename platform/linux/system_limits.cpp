/*
 * Names no longest path, and ignores SIGXFSZ so that an oversized write fails with EFBIG instead
 * of ending the process.
 */
#include "platform/system_limits.hpp"

#include <csignal>

namespace fennex::platform {

std::optional<std::size_t> longestPathUnits() {
  return std::nullopt;
}

void failWritesPastFileSizeLimit() {
  std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace fennex::platform
