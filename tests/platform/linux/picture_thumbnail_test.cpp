#include "platform/picture_thumbnail.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/glib_handles.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Kind = ThumbnailFailure::Kind;
using Rgba = std::array<int, 4>;

std::string fixture(const std::string& name) {
  std::string bytes = test::contentsOf(std::string(FENNEX_PICTURE_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

struct Decoded {
  int width = 0;
  int height = 0;
  std::string type;  // gdk-pixbuf's name of the format it found
  Rgba colour{};     // at the sampled point
};

// The thumbnail read back by gdk-pixbuf, which guesses the format from the bytes alone.
std::optional<Decoded> decodeBack(const std::string& bytes, double atX, double atY) {
  glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  GError* error = nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  glib::Error failed(error);
  if (!written || !closed) return std::nullopt;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  const glib::Memory<gchar> type(
      gdk_pixbuf_format_get_name(gdk_pixbuf_loader_get_format(loader.get())));
  Decoded decoded{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), type.get(), {}};
  const int x = std::min(decoded.width - 1, static_cast<int>(atX * decoded.width));
  const int y = std::min(decoded.height - 1, static_cast<int>(atY * decoded.height));
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const guint8* pixel =
      gdk_pixbuf_read_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) + x * channels;
  decoded.colour = {pixel[0], pixel[1], pixel[2], channels == 4 ? pixel[3] : 255};
  return decoded;
}

// The start of a lossless WebP: its RIFF header and the chunk that names the size, then zeros.
std::string webpHeader(std::uint32_t width, std::uint32_t height) {
  std::string chunk = "\x2F"s;  // the signature, then 14-bit sizes less one, little-endian
  const std::uint32_t packed = (width - 1) | (height - 1) << 14;
  for (int i = 0; i < 4; ++i) chunk += static_cast<char>(packed >> (8 * i) & 0xFF);
  chunk += std::string(4000, '\0');
  const auto size32 = [](std::size_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i) & 0xFF);
    return bytes;
  };
  const std::string riff = "WEBPVP8L" + size32(chunk.size()) + chunk;
  return "RIFF" + size32(riff.size()) + riff;
}

TEST(PictureThumbnailTest, JpegPngGifAndTheInstalledWebpLoaderAreDecodable) {
  for (PictureFormat format :
       {PictureFormat::jpeg, PictureFormat::png, PictureFormat::gif, PictureFormat::webp}) {
    EXPECT_TRUE(canDecode(format)) << static_cast<int>(format);
  }
}

TEST(PictureThumbnailTest, FixturesGiveThumbnailsOfTheirSizeAndColourOrTheRightFailure) {
  struct Case {
    std::string name;  // a fixture's, or what the bytes are
    ThumbnailLimits limits{};
    // On success: the thumbnail's size and type, and the colour at a point given as fractions of
    // its width and height.
    int width = 0;
    int height = 0;
    std::string mediaType{};
    Rgba colour{};
    double atX = 0.5;
    double atY = 0.5;
    // On failure: its kind and a part of its reason.
    std::optional<Kind> failure{};
    std::string reasonNames{};
    std::string bytes{};  // empty: the fixture's
  };
  const auto refused = [](std::string name, ThumbnailLimits limits, Kind kind,
                          std::string reasonNames = "", std::string bytes = "") {
    return Case{std::move(name),        limits,          0, 0, "", {}, 0, 0, kind,
                std::move(reasonNames), std::move(bytes)};
  };
  constexpr Rgba kRed = {255, 0, 0, 255};
  const Case cases[] = {
      {"red-320x200.jpg", {}, 160, 100, "image/jpeg", kRed},
      {"red-320x200.jpg", {.longestSide = 16}, 16, 10, "image/jpeg", kRed},
      {"red-320x200.jpg", {.longestSide = 400}, 320, 200, "image/jpeg", kRed},
      {"red-320x200.jpg", {.maxPixels = 320 * 200}, 160, 100, "image/jpeg", kRed},
      refused("red-320x200.jpg", {.maxPixels = 320 * 200 - 1}, Kind::tooLarge, "320 x 200"),
      {"magenta-300x300.webp", {}, 160, 160, "image/jpeg", {255, 0, 255, 255}},
      // Left half transparent: PNG, with the transparent and the blue half where they were.
      {"alpha-200x320.png", {}, 100, 160, "image/png", {0, 0, 0, 0}, .2},
      {"alpha-200x320.png", {}, 100, 160, "image/png", {0, 0, 255, 255}, .8},
      // An alpha channel with nothing transparent in it makes a JPEG; smaller than the limit, it
      // keeps its size.
      {"opaque-alpha-100x50.png", {}, 100, 50, "image/jpeg", {0, 255, 0, 255}},
      // The first frame is green, the second blue.
      {"two-frames-64x48.gif", {}, 64, 48, "image/jpeg", {0, 255, 0, 255}},
      {"white-1x1.png", {}, 1, 1, "image/jpeg", {255, 255, 255, 255}},
      refused("huge-header-20000x20000.png", {}, Kind::tooLarge, "20000 x 20000"),
      // Its size is in its first chunk; its data is no picture at all.
      refused("a lossless WebP header of 12000 x 12000", {}, Kind::tooLarge, "12000 x 12000",
              webpHeader(12000, 12000)),
      refused("truncated-256x256.jpg", {}, Kind::undecodable),
      refused("picture.svg", {}, Kind::undecodable),
      refused("page.html", {}, Kind::undecodable),
  };
  constexpr int kTolerance = 12;  // JPEG's colour rounding
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " fitted to " + std::to_string(c.limits.longestSide) + ", at most " +
                 std::to_string(c.limits.maxPixels) + " pixels");
    const std::string bytes = c.bytes.empty() ? fixture(c.name) : c.bytes;
    const auto began = std::chrono::steady_clock::now();
    const auto made = makeThumbnail(bytes, c.limits);
    // Fast, the refused ones above all: a picture over the limit is never decoded.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 3s);
    if (c.failure) {
      ASSERT_FALSE(made.has_value());
      EXPECT_EQ(made.error().kind, *c.failure) << made.error().reason;
      EXPECT_FALSE(made.error().reason.empty());
      EXPECT_NE(made.error().reason.find(c.reasonNames), std::string::npos) << made.error().reason;
      EXPECT_EQ(made.error().reason.find('\n'), std::string::npos);
      continue;
    }
    ASSERT_TRUE(made.has_value()) << made.error().reason;
    EXPECT_EQ(made->width, c.width);
    EXPECT_EQ(made->height, c.height);
    EXPECT_EQ(made->mediaType, c.mediaType);
    const auto decoded = decodeBack(made->bytes, c.atX, c.atY);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    EXPECT_EQ("image/" + decoded->type, c.mediaType);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_NEAR(decoded->colour[i], c.colour[i], kTolerance) << "channel " << i;
    }
  }
}

TEST(PictureThumbnailTest, ThreadsMakingThumbnailsAtOnceEachGetTheirOwn) {
  const std::vector<std::string> files = {"red-320x200.jpg",       "magenta-300x300.webp",
                                          "alpha-200x320.png",     "two-frames-64x48.gif",
                                          "truncated-256x256.jpg", "huge-header-20000x20000.png"};
  std::vector<std::string> inputs;
  std::vector<std::expected<Thumbnail, ThumbnailFailure>> alone;
  for (const auto& file : files) {
    inputs.push_back(fixture(file));
    alone.push_back(makeThumbnail(inputs.back()));
  }
  std::vector<std::future<std::expected<Thumbnail, ThumbnailFailure>>> together;
  for (int round = 0; round < 3; ++round) {
    for (const auto& input : inputs) {
      together.push_back(std::async(std::launch::async, [&input] { return makeThumbnail(input); }));
    }
  }
  for (std::size_t i = 0; i < together.size(); ++i) {
    SCOPED_TRACE(files[i % files.size()]);
    const auto made = together[i].get();
    const auto& expected = alone[i % files.size()];
    ASSERT_EQ(made.has_value(), expected.has_value());
    if (made) {
      EXPECT_EQ(made->bytes, expected->bytes);
    } else {
      EXPECT_EQ(made.error().kind, expected.error().kind);
    }
  }
}

}  // namespace
}  // namespace fennex::platform
