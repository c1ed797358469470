#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/picture_thumbnail.hpp"

namespace fennex::platform {

namespace {

std::uint8_t byteAt(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]);
}

std::uint32_t bigEndian32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(byteAt(bytes, at)) << 24 |
         static_cast<std::uint32_t>(byteAt(bytes, at + 1)) << 16 |
         static_cast<std::uint32_t>(byteAt(bytes, at + 2)) << 8 | byteAt(bytes, at + 3);
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(byteAt(bytes, at + 3)) << 24 |
         static_cast<std::uint32_t>(byteAt(bytes, at + 2)) << 16 |
         static_cast<std::uint32_t>(byteAt(bytes, at + 1)) << 8 | byteAt(bytes, at);
}

// Segments from the start-of-image marker on: each marker with its length, and after a
// start-of-scan the coded data, which holds no 0xFF but as 0xFF00 or a restart marker. The
// end-of-image marker ends the picture; what follows it (some cameras append data) does not count.
bool jpegIsWhole(std::string_view bytes) {
  std::size_t at = 2;
  bool inScan = false;
  while (at + 1 < bytes.size()) {
    if (byteAt(bytes, at) != 0xFF) {
      if (!inScan) return false;
      at = bytes.find('\xFF', at);
      if (at == std::string_view::npos) return false;
      continue;
    }
    const std::uint8_t marker = byteAt(bytes, at + 1);
    if (marker == 0xD9) return true;
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      if (!inScan && marker == 0x00) return false;
      at += 2;  // stuffed byte or a marker without a length
      continue;
    }
    if (at + 3 >= bytes.size()) return false;
    const std::size_t length =
        static_cast<std::size_t>(byteAt(bytes, at + 2)) << 8 | byteAt(bytes, at + 3);
    if (length < 2) return false;
    at += 2 + length;
    inScan = marker == 0xDA;
  }
  return false;
}

// Chunks from the signature on, each a length, a type, its data and a check sum, up to a whole
// IEND.
bool pngIsWhole(std::string_view bytes) {
  std::size_t at = 8;
  while (at + 12 <= bytes.size()) {
    const std::uint32_t length = bigEndian32(bytes, at);
    if (bytes.substr(at + 4, 4) == "IEND") return true;
    at += std::size_t{12} + length;
  }
  return false;
}

// Skips a run of data sub-blocks (a length byte, then that many bytes) up to its empty block;
// false when the bytes end first.
bool skipSubBlocks(std::string_view bytes, std::size_t& at) {
  while (at < bytes.size()) {
    const std::uint8_t length = byteAt(bytes, at);
    ++at;
    if (length == 0) return true;
    at += length;
  }
  return false;
}

std::size_t colourTableBytes(std::uint8_t flags) {
  return (flags & 0x80U) != 0 ? std::size_t{3} << ((flags & 0x07U) + 1) : 0;
}

// The screen descriptor, then extensions and frames up to the trailer byte.
bool gifIsWhole(std::string_view bytes) {
  if (bytes.size() < 13) return false;
  std::size_t at = 13 + colourTableBytes(byteAt(bytes, 10));
  while (at < bytes.size()) {
    switch (byteAt(bytes, at)) {
      case 0x3B:
        return true;
      case 0x21:  // an extension: its label, then sub-blocks
        at += 2;
        if (!skipSubBlocks(bytes, at)) return false;
        break;
      case 0x2C:  // a frame: its descriptor, colour table, code size, then sub-blocks
        if (at + 10 > bytes.size()) return false;
        at += 10 + colourTableBytes(byteAt(bytes, at + 9)) + 1;
        if (!skipSubBlocks(bytes, at)) return false;
        break;
      default:
        return false;
    }
  }
  return false;
}

// The RIFF header counts the bytes that follow its first eight.
bool webpIsWhole(std::string_view bytes) {
  return bytes.size() >= 12 && bytes.size() - 8 >= littleEndian32(bytes, 4);
}

}  // namespace

bool pictureIsWhole(std::string_view bytes, PictureFormat format) {
  switch (format) {
    case PictureFormat::jpeg:
      return jpegIsWhole(bytes);
    case PictureFormat::png:
      return pngIsWhole(bytes);
    case PictureFormat::gif:
      return gifIsWhole(bytes);
    case PictureFormat::webp:
      return webpIsWhole(bytes);
    case PictureFormat::avif:
    case PictureFormat::heif:
      break;
  }
  return true;
}

}  // namespace fennex::platform
