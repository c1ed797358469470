#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "app/records.hpp"

namespace fennex {

inline constexpr std::size_t kHistoryHashLength = 16;

// A fresh history hash: 16 characters drawn uniformly from [a-zA-Z0-9], drawn again until no entry
// in `taken` has it. The source is seeded unpredictably once per process.
std::string newHistoryHash(const std::vector<HistoryItem>& taken);

// The same with a scripted source: draw(n) returns an index below n.
std::string newHistoryHash(const std::vector<HistoryItem>& taken,
                           const std::function<std::size_t(std::size_t)>& draw);

}  // namespace fennex
