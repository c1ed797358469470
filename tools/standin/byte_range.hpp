#pragma once

#include <cstdint>
#include <string_view>

// What a media host does with a request's Range header, for one file of a known size.
namespace fennex::standin {

enum class RangeOutcome {
  whole,          // no usable Range: answer 200 with the whole file
  partial,        // answer 206 with bytes first..last
  unsatisfiable,  // answer 416
};

struct RangeAnswer {
  RangeOutcome outcome = RangeOutcome::whole;
  std::uint64_t first = 0;  // inclusive, for partial
  std::uint64_t last = 0;   // inclusive, for partial
};

// One byte range of the forms "bytes=a-b", "bytes=a-" and "bytes=-n". A last position past the end
// is cut to the end, a suffix longer than the file gives the whole file as a range. A range that
// starts at or past the end, or the suffix "-0", cannot be satisfied. A header that is empty,
// malformed, names another unit or asks for several ranges is ignored, as HTTP allows a server to.
RangeAnswer resolveRange(std::string_view header, std::uint64_t size);

}  // namespace fennex::standin
