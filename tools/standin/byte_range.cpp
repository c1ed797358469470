/*
 * Turns a Range header and a file size into one of three outcomes without touching the file's
 * bytes. Syntax is judged before size: text that does not parse ends as whole, and only a
 * well-formed range can be unsatisfiable. In a partial answer first <= last < size holds, so the
 * caller can cut the bytes without further checks.
 */
#include "tools/standin/byte_range.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <system_error>

#include "base/ascii.hpp"

namespace fennex::standin {

namespace {

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Plain decimal digits only: no sign, no blank, nothing too large.
std::optional<std::uint64_t> parsePosition(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars reports overflow through error, and stops quietly at the first non-digit, so "12x"
  // is caught only by comparing end.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

RangeAnswer resolveRange(std::string_view header, std::uint64_t size) {
  constexpr RangeAnswer kWhole{};
  constexpr RangeAnswer kUnsatisfiable{RangeOutcome::unsatisfiable};
  header = trimBlanks(header);
  if (!base::startsWithIgnoringCase(header, "bytes=")) return kWhole;
  auto rangeText = trimBlanks(header.substr(6));
  if (rangeText.find(',') != std::string_view::npos) return kWhole;
  auto dash = rangeText.find('-');
  if (dash == std::string_view::npos) return kWhole;
  auto firstText = rangeText.substr(0, dash);
  auto lastText = rangeText.substr(dash + 1);

  if (firstText.empty()) {
    auto suffix = parsePosition(lastText);
    if (!suffix) return kWhole;
    if (*suffix == 0 || size == 0) return kUnsatisfiable;
    // With size 1000, a suffix of 300 gives 700 to 999. The min keeps a longer suffix from
    // wrapping below zero.
    return {RangeOutcome::partial, size - std::min(*suffix, size), size - 1};
  }
  auto first = parsePosition(firstText);
  if (!first) return kWhole;
  std::optional<std::uint64_t> last;
  if (!lastText.empty()) {
    last = parsePosition(lastText);
    if (!last || *last < *first) return kWhole;
  }
  // Also catches an empty file, for which size - 1 below would wrap.
  if (*first >= size) return kUnsatisfiable;
  return {RangeOutcome::partial, *first, last ? std::min(*last, size - 1) : size - 1};
}

}  // namespace fennex::standin
