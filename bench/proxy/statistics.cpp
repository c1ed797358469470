/*
 * Computes percentiles by sorting its own copy of the samples, so the caller's order is untouched.
 */
#include "bench/proxy/statistics.hpp"

#include <algorithm>
#include <cmath>

namespace fennex::bench {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Ranks count from 0: four values at p 50 give rank 1.5, halfway between values[1] and
  // values[2].
  const double rank = std::clamp(p, 0.0, 100.0) / 100.0 * static_cast<double>(values.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(rank));
  const auto above = static_cast<std::size_t>(std::ceil(rank));
  const double weight = rank - static_cast<double>(below);
  return values[below] + (values[above] - values[below]) * weight;
}

}  // namespace fennex::bench
