/*
 * Fixes the longest path at 259 units and sets up nothing for file-size limits.
 */
#include "platform/system_limits.hpp"

namespace fennex::platform {

std::optional<std::size_t> longestPathUnits() {
  return 259;
}

void failWritesPastFileSizeLimit() {}

}  // namespace fennex::platform
