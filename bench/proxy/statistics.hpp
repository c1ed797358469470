#pragma once

#include <utility>
#include <vector>

namespace fennex::bench {

// The p-th percentile (0..100) by linear interpolation between the nearest ranks; 0 when empty.
double percentile(std::vector<double> values, double p);
inline double median(std::vector<double> values) {
  return percentile(std::move(values), 50);
}

}  // namespace fennex::bench
