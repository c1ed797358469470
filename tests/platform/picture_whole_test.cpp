/*
 * Checks that pictureIsWhole accepts a complete picture and refuses one that stops early or whose
 * blocks do not follow each other properly. Complete samples come from fixture files, plus one
 * JPEG built by hand, and are then cut at each possible length. A second table holds data that
 * must be refused as it stands.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/picture_thumbnail.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

using namespace std::string_literals;

// A value-returning function cannot use ASSERT, so a missing or empty fixture is recorded as a
// failure here and the empty string still goes back to the caller.
std::string fixture(const std::string& name) {
  std::string bytes = test::contentsOf(std::string(FENNEX_PICTURE_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// A progressive JPEG's shape: tables between its scans, one of them holding the bytes of an
// end-of-image marker; coded data with a stuffed 0xFF and a restart marker.
const std::string kProgressiveJpeg = "\xFF\xD8"s + "\xFF\xDB\x00\x04\x01\x02"s +
                                     "\xFF\xC2\x00\x03\x08"s + "\xFF\xDA\x00\x03\x01"s +
                                     "\x12\xFF\x00\x34\xFF\xD0\x56"s +  // a scan
                                     "\xFF\xC4\x00\x05\xFF\xD9\x00"s +  // a table between scans
                                     "\xFF\xDA\x00\x03\x01"s + "\x78\x9A"s +  // the last scan
                                     "\xFF\xD9"s;

TEST(PictureWholeTest, AWholePictureIsToldFromEveryCutOfIt) {
  struct Case {
    std::string what;
    std::string bytes;
    PictureFormat format;
  };
  const Case cases[] = {
      {"baseline jpeg", fixture("red-320x200.jpg"), PictureFormat::jpeg},
      {"progressive jpeg", kProgressiveJpeg, PictureFormat::jpeg},
      {"png", fixture("alpha-200x320.png"), PictureFormat::png},
      {"1x1 png", fixture("white-1x1.png"), PictureFormat::png},
      {"gif of two frames", fixture("two-frames-64x48.gif"), PictureFormat::gif},
      {"webp", fixture("magenta-300x300.webp"), PictureFormat::webp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(pictureIsWhole(c.bytes, c.format));
    // Bytes after the end, as some cameras and hosts append, do not count.
    EXPECT_TRUE(pictureIsWhole(c.bytes + "appended\xFF\xD8"s, c.format));
    // Lengths run from 0 to one byte short of the end, so even losing the last byte must be
    // noticed. The first wrongly accepted prefix ends the loop, which keeps a broken check from
    // reporting thousands of failures.
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      if (pictureIsWhole(std::string_view(c.bytes).substr(0, length), c.format)) {
        ADD_FAILURE() << "the first " << length << " of " << c.bytes.size()
                      << " bytes count as whole";
        break;
      }
    }
  }
}

TEST(PictureWholeTest, TheFixtureCutInHalfAndBrokenFramingAreNotWhole) {
  struct Case {
    std::string what;
    std::string bytes;
    PictureFormat format;
  };
  // A JPEG segment's length includes its own two bytes. A length of 2 therefore ends the segment
  // at once and leaves "junk" where a marker must stand, while a length of 1 is impossible. Both
  // samples still end in FF D9, so finding that marker at the end is not enough.
  const Case cases[] = {
      {"truncated jpeg fixture", fixture("truncated-256x256.jpg"), PictureFormat::jpeg},
      {"jpeg with bytes between segments", "\xFF\xD8\xFF\xDB\x00\x02junk\xFF\xD9"s,
       PictureFormat::jpeg},
      {"jpeg segment shorter than its length field", "\xFF\xD8\xFF\xDB\x00\x01\xFF\xD9"s,
       PictureFormat::jpeg},
      {"gif with an unknown block", "GIF89a\x01\x00\x01\x00\x00\x00\x00"s + "\x99;",
       PictureFormat::gif},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(pictureIsWhole(c.bytes, c.format)) << c.what;
  }
}

}  // namespace
}  // namespace fennex::platform
