/*
 * Feeds sniffPictureFormat the opening bytes of pictures and of lookalikes, and compares the
 * answer with the expected format, or with std::nullopt where none should be recognised.
 * Containers that several formats share appear with both outcomes: RIFF with and without the WEBP
 * tag, and ftyp boxes whose brands decide between AVIF, HEIF and a refused video.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/picture_thumbnail.hpp"

namespace fennex::platform {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::string ftyp(std::string_view major, std::string_view compatible) {
  // The size byte counts the whole box: four bytes each for size, type, major brand and minor
  // version make 16, so two compatible brands of four bytes give 24. The s suffix keeps the three
  // leading nulls, which a plain C string would lose.
  std::string box = "\0\0\0"s + static_cast<char>(16 + compatible.size()) + "ftyp";
  box += major;
  box += "\0\0\0\0"sv;
  box += compatible;
  return box + "more bytes";
}

TEST(PictureFormatTest, TellsAllowedFormatsFromTheirLeadingBytesOnly) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<PictureFormat> format;
  };
  const Case cases[] = {
      {"jpeg", "\xFF\xD8\xFF\xE0\0\x10JFIF"s, PictureFormat::jpeg},
      {"png", "\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, PictureFormat::png},
      {"gif87", "GIF87a\x01\0\x01\0"s, PictureFormat::gif},
      {"gif89", "GIF89a\x01\0\x01\0"s, PictureFormat::gif},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, PictureFormat::webp},
      {"avif", ftyp("avif", "mif1miaf"), PictureFormat::avif},
      {"avif as a compatible brand", ftyp("mif1", "avifmiaf"), PictureFormat::avif},
      {"heic", ftyp("heic", "mif1heic"), PictureFormat::heif},
      {"mp4 video", ftyp("isom", "isomiso2avc1mp41"), std::nullopt},
      {"ftyp box too short", "\0\0\0\x08ftypavif"s, std::nullopt},
      {"riff that is not webp", "RIFF\x24\0\0\0WAVEfmt "s, std::nullopt},
      {"svg", "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>"s, std::nullopt},
      {"html", "<!DOCTYPE html><html></html>"s, std::nullopt},
      {"bmp", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s, std::nullopt},
      {"xpm", "/* XPM */\nstatic char *x[] = {"s, std::nullopt},
      {"truncated signature", "\x89PNG"s, std::nullopt},
      {"empty", ""s, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniffPictureFormat(c.bytes), c.format) << c.name;
  }
}

}  // namespace
}  // namespace fennex::platform
