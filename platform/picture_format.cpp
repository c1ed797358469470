#include <optional>
#include <string_view>

#include "platform/picture_thumbnail.hpp"

namespace fennex::platform {

namespace {

bool startsWith(std::string_view bytes, std::string_view signature) {
  return bytes.substr(0, signature.size()) == signature;
}

// ISO base media files name their kind in the "ftyp" box that opens them: the major brand, then
// the compatible brands. Pictures (HEIF and its AV1 variant AVIF) and videos (MP4) share the
// container, so only picture brands count.
std::optional<PictureFormat> isoPictureFormat(std::string_view bytes) {
  if (bytes.size() < 16 || bytes.substr(4, 4) != "ftyp") return std::nullopt;
  const auto boxSize = static_cast<std::size_t>(static_cast<unsigned char>(bytes[0])) << 24 |
                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[1])) << 16 |
                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[2])) << 8 |
                       static_cast<std::size_t>(static_cast<unsigned char>(bytes[3]));
  if (boxSize < 16) return std::nullopt;
  const std::string_view box = bytes.substr(0, boxSize);
  bool avif = false;
  bool heif = false;
  // The major brand at 8, the minor version at 12, the compatible brands from 16 on.
  for (std::size_t at = 8; at + 4 <= box.size(); at += (at == 8 ? 8 : 4)) {
    const std::string_view brand = box.substr(at, 4);
    if (brand == "avif" || brand == "avis") avif = true;
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" ||
        brand == "hevc" || brand == "hevx" || brand == "mif1" || brand == "msf1") {
      heif = true;
    }
  }
  if (avif) return PictureFormat::avif;
  if (heif) return PictureFormat::heif;
  return std::nullopt;
}

}  // namespace

std::optional<PictureFormat> sniffPictureFormat(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (startsWith(bytes, "\xFF\xD8\xFF"sv)) return PictureFormat::jpeg;
  if (startsWith(bytes, "\x89PNG\r\n\x1A\n"sv)) return PictureFormat::png;
  if (startsWith(bytes, "GIF87a"sv) || startsWith(bytes, "GIF89a"sv)) return PictureFormat::gif;
  if (bytes.size() >= 12 && startsWith(bytes, "RIFF"sv) && bytes.substr(8, 4) == "WEBP"sv) {
    return PictureFormat::webp;
  }
  return isoPictureFormat(bytes);
}

}  // namespace fennex::platform
