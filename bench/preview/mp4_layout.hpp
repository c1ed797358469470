#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace fennex::bench {

// Where an MP4 file keeps its index (the "moov" box) and its media data ("mdat"), from the
// top-level boxes: what a video element learns from the first bytes and then asks for.
struct Mp4Layout {
  std::uint64_t size = 0;
  std::uint64_t moovOffset = 0;
  std::uint64_t moovSize = 0;
  std::uint64_t mdatOffset = 0;
  std::uint64_t mdatSize = 0;
  bool indexAtStart() const { return moovOffset < mdatOffset; }
};

// nullopt when the file cannot be read or lacks either box.
std::optional<Mp4Layout> readMp4Layout(const std::filesystem::path& file);

}  // namespace fennex::bench
