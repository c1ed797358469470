/*
 * Walks a file's top-level boxes from header to header, without reading their contents, and notes
 * where the index and the media data lie. Each box's size gives the offset of the next one. A
 * failed read, a box size under 8 or a missing box gives no layout at all.
 */
#include "bench/preview/mp4_layout.hpp"

#include <array>
#include <fstream>
#include <string_view>

namespace fennex::bench {
namespace {

// Most significant byte first: 00 00 01 02 gives 258.
std::uint64_t bigEndian(const unsigned char* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

std::optional<Mp4Layout> readMp4Layout(const std::filesystem::path& file) {
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(file, error);
  std::ifstream in(file, std::ios::binary);
  if (error || !in) return std::nullopt;
  Mp4Layout layout{.size = size};
  bool moov = false;
  bool mdat = false;
  std::uint64_t offset = 0;
  // Fewer than 8 bytes left at the end cannot hold a header and are ignored.
  while (offset + 8 <= size) {
    std::array<unsigned char, 16> header{};
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(header.data()), 8)) return std::nullopt;
    std::uint64_t boxSize = bigEndian(header.data(), 4);
    const std::string_view type(reinterpret_cast<const char*>(header.data() + 4), 4);
    if (boxSize == 1) {  // a 64-bit size follows the type
      if (!in.read(reinterpret_cast<char*>(header.data() + 8), 8)) return std::nullopt;
      boxSize = bigEndian(header.data() + 8, 8);
    } else if (boxSize == 0) {  // up to the end of the file
      boxSize = size - offset;
    }
    if (boxSize < 8 || offset + boxSize > size) return std::nullopt;
    // If a type occurs more than once, the last box wins.
    if (type == "moov") {
      layout.moovOffset = offset;
      layout.moovSize = boxSize;
      moov = true;
    } else if (type == "mdat") {
      layout.mdatOffset = offset;
      layout.mdatSize = boxSize;
      mdat = true;
    }
    offset += boxSize;
  }
  if (!moov || !mdat) return std::nullopt;
  return layout;
}

}  // namespace fennex::bench
