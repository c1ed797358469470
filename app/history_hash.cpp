/*
 * Draws random identifiers for history entries and redraws any that an entry already uses. The
 * one-argument form passes a process-wide engine as the draw function to the two-argument form,
 * which builds the hash, so a scripted source makes the result predictable. The engine is shared
 * between threads behind its own mutex.
 */
#include "app/history_hash.hpp"

#include <algorithm>
#include <mutex>
#include <random>
#include <string_view>

namespace fennex {
namespace {

constexpr std::string_view kAlphabet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The process's source for hashes; it needs no cryptographic strength.
struct HashSource {
  std::mutex mutex;  // guards engine
  std::mt19937_64 engine;

  HashSource() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device(), device(), device()};
    engine.seed(seed);
  }
};

HashSource& hashSource() {
  static HashSource source;
  return source;
}

// Seeded as the process starts rather than at the first save.
[[maybe_unused]] HashSource& seededAtStart = hashSource();

}  // namespace

std::string newHistoryHash(const std::vector<HistoryItem>& taken) {
  HashSource& source = hashSource();
  return newHistoryHash(taken, [&source](std::size_t bound) {
    // The lock covers one draw, not a whole hash. The distribution's upper bound is inclusive,
    // hence bound - 1: 62 characters give indexes 0 to 61.
    std::lock_guard lock(source.mutex);
    return std::uniform_int_distribution<std::size_t>(0, bound - 1)(source.engine);
  });
}

std::string newHistoryHash(const std::vector<HistoryItem>& taken,
                           const std::function<std::size_t(std::size_t)>& draw) {
  std::string hash(kHistoryHashLength, ' ');
  do {
    for (char& c : hash) c = kAlphabet[draw(kAlphabet.size())];
  } while (std::ranges::any_of(taken, [&](const HistoryItem& item) { return item.hash == hash; }));
  return hash;
}

}  // namespace fennex
