#include "platform/picture_thumbnail.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <wincodec.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/com.hpp"
#include "support/test_files.hpp"

namespace fennex::platform {
namespace {

using win32::ComPtr;
using Kind = ThumbnailFailure::Kind;

std::string fixture(const char* name) {
  const std::string bytes = test::contentsOf(std::string(FENNEX_PICTURE_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name << " is missing";
  return bytes;
}

ComPtr<IWICImagingFactory> imagingFactory() {
  ComPtr<IWICImagingFactory> factory;
  EXPECT_HRESULT_SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                            __uuidof(IWICImagingFactory), factory.putVoid()));
  return factory;
}

struct Bgra {
  int b, g, r, a;
};

// A thumbnail read back with WIC: its size and its pixels as BGRA, top down.
struct Decoded {
  UINT width = 0;
  UINT height = 0;
  std::vector<BYTE> pixels;

  Bgra at(UINT x, UINT y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {pixels[i], pixels[i + 1], pixels[i + 2], pixels[i + 3]};
  }
};

Decoded decodeBack(const Thumbnail& thumbnail) {
  const win32::ComOnThisThread com;
  ComPtr<IWICImagingFactory> factory = imagingFactory();
  Decoded decoded;
  if (!factory) return decoded;
  const GUID& container =
      thumbnail.mediaType == "image/png" ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg;
  std::string bytes = thumbnail.bytes;
  ComPtr<IWICStream> stream;
  ComPtr<IWICBitmapDecoder> decoder;
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  HRESULT result = factory->CreateStream(stream.put());
  if (SUCCEEDED(result)) {
    result = stream->InitializeFromMemory(reinterpret_cast<BYTE*>(bytes.data()),
                                          static_cast<DWORD>(bytes.size()));
  }
  if (SUCCEEDED(result)) result = factory->CreateDecoder(container, nullptr, decoder.put());
  if (SUCCEEDED(result)) result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.put());
  if (SUCCEEDED(result)) result = frame->GetSize(&decoded.width, &decoded.height);
  if (SUCCEEDED(result)) result = factory->CreateFormatConverter(converter.put());
  if (SUCCEEDED(result)) {
    result =
        converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  if (SUCCEEDED(result)) {
    decoded.pixels.resize(std::size_t{decoded.width} * decoded.height * 4);
    result = converter->CopyPixels(nullptr, decoded.width * 4,
                                   static_cast<UINT>(decoded.pixels.size()), decoded.pixels.data());
  }
  EXPECT_HRESULT_SUCCEEDED(result) << "the thumbnail does not decode as " << thumbnail.mediaType;
  if (FAILED(result)) decoded = {};
  return decoded;
}

// A lossy encoder keeps a flat colour within a few steps; the filter is not judged. A transparent
// pixel's colour is not seen, so only its alpha counts.
void expectColour(const Bgra& seen, const Bgra& expected, const std::string& where) {
  constexpr int tolerance = 12;
  EXPECT_LE(std::abs(seen.a - expected.a), tolerance) << where << ": alpha " << seen.a;
  if (expected.a == 0) return;
  EXPECT_LE(std::abs(seen.b - expected.b), tolerance) << where << ": blue " << seen.b;
  EXPECT_LE(std::abs(seen.g - expected.g), tolerance) << where << ": green " << seen.g;
  EXPECT_LE(std::abs(seen.r - expected.r), tolerance) << where << ": red " << seen.r;
}

// A 32-bit PNG of one colour, made here for sizes no fixture has.
std::string flatPng(UINT width, UINT height) {
  const win32::ComOnThisThread com;
  ComPtr<IWICImagingFactory> factory = imagingFactory();
  if (!factory) return {};
  std::vector<BYTE> pixels(std::size_t{width} * height * 4, 0xFF);
  ComPtr<IWICBitmap> bitmap;
  ComPtr<IStream> stream;
  ComPtr<IWICBitmapEncoder> encoder;
  ComPtr<IWICBitmapFrameEncode> frame;
  HRESULT result = factory->CreateBitmapFromMemory(width, height, GUID_WICPixelFormat32bppBGRA,
                                                   width * 4, static_cast<UINT>(pixels.size()),
                                                   pixels.data(), bitmap.put());
  if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
  if (SUCCEEDED(result))
    result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.put());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream.get(), WICBitmapEncoderNoCache);
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.put(), nullptr);
  if (SUCCEEDED(result)) result = frame->Initialize(nullptr);
  if (SUCCEEDED(result)) result = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (SUCCEEDED(result)) result = frame->WriteSource(bitmap.get(), nullptr);
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  STATSTG status{};
  if (SUCCEEDED(result)) result = stream->Stat(&status, STATFLAG_NONAME);
  std::string bytes(static_cast<std::size_t>(status.cbSize.QuadPart), '\0');
  if (SUCCEEDED(result)) result = stream->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, nullptr);
  if (SUCCEEDED(result)) {
    result = stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
  }
  EXPECT_HRESULT_SUCCEEDED(result) << "making a " << width << " x " << height << " PNG";
  return bytes;
}

constexpr Bgra red{0, 0, 255, 255};
constexpr Bgra green{0, 255, 0, 255};
constexpr Bgra blue{255, 0, 0, 255};
constexpr Bgra magenta{255, 0, 255, 255};
constexpr Bgra orange{0, 128, 255, 255};
constexpr Bgra white{255, 255, 255, 255};
constexpr Bgra clear{0, 0, 0, 0};

// A point of the thumbnail as a fraction of its size, and the colour it must have there.
struct Probe {
  double x;
  double y;
  Bgra colour;
};

TEST(PictureThumbnail, ScalesEachFormatToFitAndKeepsItsColours) {
  const char* const jpeg = "image/jpeg";
  const char* const png = "image/png";
  struct Case {
    const char* fixture;
    int width;
    int height;
    const char* mediaType;
    std::vector<Probe> probes;
    ThumbnailLimits limits = {};
    std::string bytes = {};  // instead of the fixture's
  };
  const Case cases[] = {
      {"red-320x200.jpg", 160, 100, jpeg, {{0.5, 0.5, red}}},
      // Wine's WIC has no WebP decoder: libwebp's path.
      {"magenta-300x300.webp", 160, 160, jpeg, {{0.5, 0.5, magenta}}},
      // Transparent pixels keep their alpha: PNG. Probed away from the halves' border.
      {"alpha-200x320.png", 100, 160, png, {{0.25, 0.5, clear}, {0.75, 0.5, blue}}},
      // So do a WebP's, and its red stays red: lossless, through libwebp.
      {"alpha-orange-120x80.webp", 120, 80, png, {{0.25, 0.5, clear}, {0.75, 0.5, orange}}},
      // An alpha channel alone does not make a PNG; smaller than the box: never scaled up.
      {"opaque-alpha-100x50.png", 100, 50, jpeg, {{0.5, 0.5, green}}},
      // The first frame only, which is green.
      {"two-frames-64x48.gif", 64, 48, jpeg, {{0.5, 0.5, green}}},
      {"white-1x1.png", 1, 1, jpeg, {{0, 0, white}}},
      {"red-320x200.jpg", 40, 25, jpeg, {{0.5, 0.5, red}}, {.longestSide = 40}},
      // The pixel limit itself is allowed.
      {"red-320x200.jpg", 160, 100, jpeg, {{0.5, 0.5, red}}, {.maxPixels = 320 * 200}},
      // 400 x 1 in 160 px would round the short side to 0.
      {"a 400 x 1 PNG", 160, 1, jpeg, {{0.5, 0, white}}, {}, flatPng(400, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " in " + std::to_string(c.limits.longestSide) +
                 " px, at most " + std::to_string(c.limits.maxPixels) + " pixels");
    const std::string bytes = c.bytes.empty() ? fixture(c.fixture) : c.bytes;
    const auto thumbnail = makeThumbnail(bytes, c.limits);
    ASSERT_TRUE(thumbnail.has_value()) << thumbnail.error().reason;
    EXPECT_EQ(thumbnail->width, c.width);
    EXPECT_EQ(thumbnail->height, c.height);
    EXPECT_EQ(thumbnail->mediaType, c.mediaType);
    const PictureFormat written =
        thumbnail->mediaType == "image/png" ? PictureFormat::png : PictureFormat::jpeg;
    EXPECT_EQ(sniffPictureFormat(thumbnail->bytes), written) << "the bytes are not the media type";

    const Decoded decoded = decodeBack(*thumbnail);
    ASSERT_EQ(decoded.width, static_cast<UINT>(c.width));
    ASSERT_EQ(decoded.height, static_cast<UINT>(c.height));
    for (const Probe& probe : c.probes) {
      const auto x = static_cast<UINT>(probe.x * (decoded.width - 1) + 0.5);
      const auto y = static_cast<UINT>(probe.y * (decoded.height - 1) + 0.5);
      expectColour(decoded.at(x, y), probe.colour,
                   "pixel " + std::to_string(x) + ", " + std::to_string(y));
    }
  }
}

TEST(PictureThumbnail, RefusesWhatIsTooLargeOrNoPictureItCanRead) {
  using namespace std::string_literals;
  // The GIF's logical screen, right after its signature, said to be 20000 x 20000.
  std::string hugeGif = fixture("two-frames-64x48.gif");
  hugeGif.replace(6, 4, "\x20\x4E\x20\x4E");
  // Every pixel is there, only the container's end is missing: Wine's decoders make a picture of
  // these.
  const auto withoutLast = [](const char* name, std::size_t count) {
    const std::string bytes = fixture(name);
    return bytes.substr(0, bytes.size() - std::min(count, bytes.size()));
  };
  const Kind tooLarge = Kind::tooLarge;
  const Kind undecodable = Kind::undecodable;
  const std::string noise(200, '\x5A');
  struct Case {
    const char* fixture;
    Kind kind;
    ThumbnailLimits limits = {};
    std::string bytes = {};  // instead of the fixture's
  };
  const Case cases[] = {
      // Refused from the header: 1.6 GB of pixels are never asked for.
      {"huge-header-20000x20000.png", tooLarge},
      {"a GIF whose screen is 20000 x 20000", tooLarge, {}, hugeGif},
      {"red-320x200.jpg", tooLarge, {.maxPixels = 320 * 200 - 1}},
      {"magenta-300x300.webp", tooLarge, {.maxPixels = 300 * 300 - 1}},
      {"truncated-256x256.jpg", undecodable},
      {"a PNG without IEND", undecodable, {}, withoutLast("alpha-200x320.png", 12)},
      {"a GIF without its trailer", undecodable, {}, withoutLast("two-frames-64x48.gif", 1)},
      {"picture.svg", undecodable},
      {"page.html", undecodable},
      {"a PNG signature before noise", undecodable, {}, "\x89PNG\r\n\x1A\n"s + noise},
      {"a WebP header before noise", undecodable, {}, "RIFF\x24\0\0\0WEBPVP8 "s + noise},
      {"a GIF cut after its signature", undecodable, {}, "GIF89a"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ", at most " + std::to_string(c.limits.maxPixels) +
                 " pixels");
    const std::string bytes = c.bytes.empty() ? fixture(c.fixture) : c.bytes;
    const auto thumbnail = makeThumbnail(bytes, c.limits);
    ASSERT_FALSE(thumbnail.has_value()) << thumbnail->width << " x " << thumbnail->height;
    EXPECT_EQ(thumbnail.error().kind, c.kind) << thumbnail.error().reason;
    EXPECT_FALSE(thumbnail.error().reason.empty());
    EXPECT_EQ(thumbnail.error().reason.find('\n'), std::string::npos);
  }
  EXPECT_NE(
      makeThumbnail(fixture("huge-header-20000x20000.png")).error().reason.find("20000 x 20000"),
      std::string::npos);
}

const bool underWine =
    GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;

TEST(PictureThumbnail, CanDecodeNamesTheFormatsThatDecode) {
  using namespace std::string_literals;
  for (const PictureFormat format :
       {PictureFormat::jpeg, PictureFormat::png, PictureFormat::gif, PictureFormat::webp}) {
    EXPECT_TRUE(canDecode(format)) << static_cast<int>(format);
  }
  // Wine has no HEIF codec; Windows has one only with the Store's extension.
  if (underWine) {
    EXPECT_FALSE(canDecode(PictureFormat::heif));
    EXPECT_FALSE(canDecode(PictureFormat::avif));
    // An ftyp box of 24 (octal 030) bytes: HEIC, then the rest of a file.
    const std::string heic = "\0\0\0\030ftypheic\0\0\0\0mif1heicrest"s;
    const auto thumbnail = makeThumbnail(heic);
    ASSERT_FALSE(thumbnail.has_value());
    EXPECT_EQ(thumbnail.error().kind, Kind::undecodable);
  }
}

// A thread COM already runs on keeps its apartment; one it did not is left as it was found, so a
// later caller may still choose its own apartment there.
TEST(PictureThumbnail, LeavesTheCallingThreadsComAsItFoundIt) {
  const std::string picture = fixture("red-320x200.jpg");
  std::thread([&] {
    EXPECT_TRUE(makeThumbnail(picture).has_value());
    const HRESULT singleThreaded = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(singleThreaded, S_OK) << "COM was left started on this thread";
    const auto inApartment = makeThumbnail(picture);
    EXPECT_TRUE(inApartment.has_value()) << inApartment.error().reason;
    if (SUCCEEDED(singleThreaded)) CoUninitialize();
  }).join();
}

}  // namespace
}  // namespace fennex::platform
