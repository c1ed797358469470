/*
 * Remembers the rows of the last batch under a mutex: start stores them, settle notes an outcome
 * by list number, and rowsToRetry hands out copies for a rerun without changing the record.
 */
#include "app/batch_record.hpp"

#include <algorithm>

namespace fennex {

void BatchRecord::start(const BatchPlan& plan) {
  std::lock_guard lock(mutex_);
  plan_ = plan;
  started_ = true;
}

void BatchRecord::settle(std::int64_t number, FileState state) {
  std::lock_guard lock(mutex_);
  for (auto& row : plan_.rows) {
    if (row.number == number) row.state = state;
  }
}

std::optional<BatchPlan> BatchRecord::rowsToRetry(const std::vector<std::int64_t>& numbers) const {
  std::lock_guard lock(mutex_);
  if (!started_) return std::nullopt;
  BatchPlan chosen{.folder = plan_.folder, .rows = {}};
  for (const auto& row : plan_.rows) {
    const bool asked = numbers.empty() ? row.state == FileState::failed
                                       : std::ranges::find(numbers, row.number) != numbers.end();
    // The state is left out, so a copy starts as waiting while the recorded row keeps its old
    // state until settle is called.
    if (asked)
      chosen.rows.push_back({.address = row.address,
                             .number = row.number,
                             .work = row.work,
                             .place = row.place,
                             .workFolder = row.workFolder});
  }
  if (chosen.rows.empty()) return std::nullopt;
  return chosen;
}

}  // namespace fennex
